#include "platform/net/internal/CurlEngine.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/Log.h"
#include "platform/net/internal/CurlLibrary.h"

namespace platform::net_internal {

namespace {

// Easy handles of ended transfers, reset and kept for the next ones: making
// a handle allocates and clears its buffers, and freeing them again after
// every request made the allocator give memory back to the system and take
// it again each time. Connections stay in the multi handle's cache either way.
class HandlePool {
 public:
  CURL* take() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_idle.empty()) {
        CURL* easy = m_idle.back();
        m_idle.pop_back();
        return easy;
      }
    }
    return curl().easyInit();
  }
  void giveBack(CURL* easy) {
    curl().easyReset(easy);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_idle.size() < kMaximumIdle) {
        m_idle.push_back(easy);
        return;
      }
    }
    curl().easyCleanup(easy);
  }

 private:
  static constexpr size_t kMaximumIdle = 16;
  std::mutex m_mutex;
  std::vector<CURL*> m_idle;
};

HandlePool& handlePool() {
  // Never destroyed, like the engine.
  static HandlePool* pool = new HandlePool();
  return *pool;
}

}  // namespace

CurlTransfer::CurlTransfer() : m_easy(handlePool().take()) {}

CurlTransfer::~CurlTransfer() {
  if (m_easy) handlePool().giveBack(m_easy);
}

CurlEngine& CurlEngine::shared() {
  // Deliberately never destroyed: the worker may be inside libcurl at exit.
  static CurlEngine* engine = new CurlEngine();
  return *engine;
}

CurlEngine::CurlEngine() {
  curl().globalInit(CURL_GLOBAL_DEFAULT);
  m_multi = curl().multiInit();
  // An eventfd is a counter: waking the worker allocates nothing, where
  // curl_multi_wakeup writes a byte to a socket pair (a socket buffer made
  // and freed) and its poll then reads until the pair is empty.
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    std::fprintf(stderr, "CurlEngine: no eventfd (%s)\n", std::strerror(errno));
    std::abort();
  }
  m_thread = std::thread([this] { run(); });
  m_thread.detach();
}

void CurlEngine::wake() {
  const uint64_t one = 1;
  // Fails only when the counter is full, and then the worker is woken anyway.
  (void)!::write(m_wakeFd, &one, sizeof one);
}

void CurlEngine::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(std::move(fn));
  }
  wake();
}

void CurlEngine::start(std::shared_ptr<CurlTransfer> transfer) {
  post([this, transfer] {
    CURL* easy = transfer->easy();
    if (!easy) {
      transfer->finished(CURLE_FAILED_INIT, false);
      return;
    }
    if (transfer->m_cancelRequested.load()) {
      transfer->finished(CURLE_ABORTED_BY_CALLBACK, true);
      return;
    }
    CURLMcode rc = curl().multiAddHandle(m_multi, easy);
    if (rc != CURLM_OK) {
      transfer->finished(CURLE_FAILED_INIT, false);
      return;
    }
    m_active.emplace(easy, transfer);
  });
}

void CurlEngine::cancel(std::shared_ptr<CurlTransfer> transfer) {
  // Commands run in order: a start posted after this one sees the flag.
  transfer->m_cancelRequested.store(true);
  post([this, transfer] {
    auto it = m_active.find(transfer->easy());
    if (it == m_active.end()) return;  // already finished
    curl().multiRemoveHandle(m_multi, it->first);
    auto keep = it->second;
    m_active.erase(it);
    keep->finished(CURLE_ABORTED_BY_CALLBACK, true);
  });
}

void CurlEngine::resume(std::shared_ptr<CurlTransfer> transfer) {
  post([this, transfer] {
    if (m_active.count(transfer->easy())) curl().easyPause(transfer->easy(), CURLPAUSE_CONT);
  });
}

void CurlEngine::drainCommands() {
  std::vector<std::function<void()>> commands;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    commands.swap(m_commands);
  }
  for (auto& command : commands) {
    try {
      command();
    } catch (const std::exception& e) {
      Log::handle("platform.net", "[HTTP]")
          .write(LogType::Error, std::string("exception on the transfer thread: ") + e.what());
    }
  }
}

void CurlEngine::run() {
  sched_param batch{};
  // Refused only by a policy that forbids it; the worker then keeps the default.
  (void)::sched_setscheduler(0, SCHED_BATCH, &batch);
  curl_waitfd wakeWait{};
  wakeWait.fd = m_wakeFd;
  wakeWait.events = CURL_WAIT_POLLIN;
  for (;;) {
    drainCommands();
    int running = 0;
    curl().multiPerform(m_multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl().multiInfoRead(m_multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      curl().multiRemoveHandle(m_multi, easy);
      auto it = m_active.find(easy);
      if (it == m_active.end()) continue;
      auto transfer = it->second;
      m_active.erase(it);
      try {
        transfer->finished(code, false);
      } catch (const std::exception& e) {
        Log::handle("platform.net", "[HTTP]")
            .write(LogType::Error, std::string("exception on the transfer thread: ") + e.what());
      }
    }
    // Sockets, libcurl's own timers and the wake-up counter end the wait;
    // with nothing in flight the thread sleeps until a command comes.
    wakeWait.revents = 0;
    curl().multiPoll(m_multi, &wakeWait, 1, m_active.empty() ? kIdleWaitMilliseconds : 1000, nullptr);
    if (wakeWait.revents != 0) {
      uint64_t count = 0;
      (void)!::read(m_wakeFd, &count, sizeof count);
    }
  }
}

}  // namespace platform::net_internal
