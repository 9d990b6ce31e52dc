#include "platform/net/internal/CurlEngine.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/log/Log.h"
#include "platform/net/internal/CurlLibrary.h"

namespace platform::net_internal {

namespace {

// Easy handles of ended transfers, kept for the next ones: making a handle
// allocates and clears its buffers, and freeing them again after every
// request made the allocator give memory back to the system and take it
// again each time. Connections stay in the multi handle's cache either way.
// A handle is kept with the options its transfer set when that transfer
// described them (CurlTransfer::setOptions), else reset.
class HandlePool {
 public:
  struct Handle {
    CURL* easy;
    uint32_t family;
    uint32_t options;  // what it holds in the family's terms, 0 when reset
  };
  Handle take() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_idle.empty()) {
        Handle handle = m_idle.back();
        m_idle.pop_back();
        return handle;
      }
    }
    return {curl().easyInit(), 0, 0};
  }
  void giveBack(Handle handle) {
    if (handle.options == 0) curl().easyReset(handle.easy);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_idle.size() < kMaximumIdle) {
        m_idle.push_back(handle);
        return;
      }
    }
    curl().easyCleanup(handle.easy);
  }

 private:
  static constexpr size_t kMaximumIdle = 16;
  std::mutex m_mutex;
  std::vector<Handle> m_idle;
};

HandlePool& handlePool() {
  // Never destroyed, like the engine.
  static HandlePool* pool = new HandlePool();
  return *pool;
}

// Whether this thread drives libcurl (holds the engine's lock): engine calls
// from libcurl's callbacks are then queued instead of run.
thread_local bool t_driving = false;

class Driving {
 public:
  Driving() { t_driving = true; }
  ~Driving() { t_driving = false; }
  Driving(const Driving&) = delete;
  Driving& operator=(const Driving&) = delete;
};

// Rounds of "run the timeout action at once" one drive makes before leaving
// the rest to the timer.
constexpr int kImmediateRounds = 16;
constexpr int kEventsPerWait = 32;

void logThrown(const std::exception& e) {
  Log::handle("platform.net", "[HTTP]")
      .write(LogType::Error, std::string("exception on the transfer thread: ") + e.what());
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "CurlEngine: no %s (%s)\n", what, std::strerror(errno));
  std::abort();
}

// Puts `fd` in the epoll set `set` for reading, for the process's life.
void watchForever(int set, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) fail("epoll entry");
}

// Milliseconds from now until `deadline`, rounded up (epoll's unit).
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, std::numeric_limits<int>::max()));
}

// A timer's value that fires once, `at` from now (or, set with
// TFD_TIMER_ABSTIME, at that time since the clock's epoch); never all zero,
// which would disarm it.
itimerspec firingOnce(std::chrono::nanoseconds at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
  itimerspec value{};
  value.it_value.tv_sec = static_cast<time_t>(seconds.count());
  value.it_value.tv_nsec = static_cast<long>((at - seconds).count());
  if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0) value.it_value.tv_nsec = 1;
  return value;
}

void addOne(int fd) {
  const uint64_t one = 1;
  // Fails only when the counter is full, and then it is readable anyway.
  (void)!::write(fd, &one, sizeof one);
}

void clear(int fd) {
  uint64_t counter = 0;
  (void)!::read(fd, &counter, sizeof counter);
}

}  // namespace

CurlTransfer::CurlTransfer(uint32_t optionFamily) : m_optionFamily(optionFamily) {
  const HandlePool::Handle handle = handlePool().take();
  m_easy = handle.easy;
  m_heldOptions = handle.options;
  if (m_heldOptions != 0 && (handle.family != optionFamily || optionFamily == 0)) resetOptions();
}

CurlTransfer::~CurlTransfer() {
  if (m_easy) handlePool().giveBack({m_easy, m_optionFamily, m_keepOptions ? m_options : 0});
}

void CurlTransfer::resetOptions() {
  curl().easyReset(m_easy);
  m_heldOptions = 0;
}

CurlEngine& CurlEngine::shared() {
  // Deliberately never destroyed: the worker may be inside libcurl at exit.
  static CurlEngine* engine = new CurlEngine();
  return *engine;
}

CurlEngine::CurlEngine() {
  curl().globalInit(CURL_GLOBAL_DEFAULT);
  m_multi = curl().multiInit();
  curl().multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
  curl().multiSetopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl().multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
  curl().multiSetopt(m_multi, CURLMOPT_TIMERDATA, this);
  // An eventfd is a counter: waking the worker allocates nothing.
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) fail("eventfd");
  m_interruptFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_callFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_interruptFd < 0 || m_callFd < 0) fail("eventfd");
  m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  m_watchdogFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_timerFd < 0 || m_watchdogFd < 0) fail("timerfd");
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_asideSet = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_epoll < 0 || m_asideSet < 0) fail("epoll");
  for (int fd : {m_wakeFd, m_timerFd, m_interruptFd}) watchForever(m_epoll, fd);
  for (int fd : {m_callFd, m_watchdogFd}) watchForever(m_asideSet, fd);
  m_thread = std::thread([this] { run(); });
  m_thread.detach();
  MainQueue::setWaitSource(this);
}

void CurlEngine::wake() {
  addOne(m_wakeFd);
  std::lock_guard<std::mutex> lock(m_leadMutex);
  if (m_leader == Leader::None) callWorker();
}

void CurlEngine::callWorker() {
  m_leftToPumper = false;
  if (m_called) return;
  m_called = true;
  addOne(m_callFd);
}

void CurlEngine::coverTransfers(bool forThisPumper) {
  if (m_leader != Leader::None) return;
  const bool commands = commandsQueued();
  const size_t active = m_activeCount.load();
  if (commands || (active > 0 && (!forThisPumper || m_forMainQueue.load() < active))) {
    callWorker();
  } else if (active > 0) {
    m_leftToPumper = true;
    if (!m_watchdogArmed) {
      m_watchdogSince = Clock::now();
      armWatchdog();
    }
  }
}

void CurlEngine::armWatchdog() {
  const itimerspec value = firingOnce((m_watchdogSince + m_watchdog).time_since_epoch());
  m_watchdogArmed = ::timerfd_settime(m_watchdogFd, TFD_TIMER_ABSTIME, &value, nullptr) == 0;
  if (!m_watchdogArmed) callWorker();
}

std::chrono::milliseconds CurlEngine::setWatchdog(std::chrono::milliseconds watchdog) {
  std::lock_guard<std::mutex> lock(m_leadMutex);
  const auto previous = std::exchange(m_watchdog, std::max(std::chrono::milliseconds(1), watchdog));
  // An armed watchdog takes the new time too, counted from when it was armed:
  // a lengthened one set back leaves no long timer behind.
  if (m_watchdogArmed) armWatchdog();
  return previous;
}

void CurlEngine::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_commands.push_back(std::move(fn));
  }
  wake();
}

void CurlEngine::start(std::shared_ptr<CurlTransfer> transfer) {
  if (startHere(transfer)) return;
  post([this, transfer = std::move(transfer)] { add(transfer); });
}

bool CurlEngine::startHere(const std::shared_ptr<CurlTransfer>& transfer) {
  if (t_driving) return false;
  std::unique_lock<std::mutex> lock(m_driveMutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // Queued commands go first, on the worker (which was woken for them).
  if (commandsQueued()) return false;
  std::vector<Ended> ended;
  {
    Driving driving;
    add(transfer);
    settle();
    ended = takeEnded();
  }
  if (m_activeCount.load() > 0) {
    // Its answer is for the leader; with none, for this thread's next wait
    // when that serves the main queue the transfer completes on (a hand pump,
    // or an event loop that serves the wait source); the worker, leading, is
    // asked to step aside for it once idle.
    const bool forThisThread = transfer->m_completesOnMainQueue && MainQueue::servesWaitSource();
    std::lock_guard<std::mutex> lead(m_leadMutex);
    if (forThisThread && m_leader == Leader::Worker) m_pumperAsked = true;
    coverTransfers(forThisThread);
  }
  lock.unlock();
  finish(ended);
  giveBackRoom(std::move(ended));
  return true;
}

void CurlEngine::cancel(std::shared_ptr<CurlTransfer> transfer) {
  // Commands run in order: a start queued after this one sees the flag, and
  // a start run before it is in the handle.
  transfer->m_cancelRequested.store(true);
  post([this, transfer] { remove(transfer); });
}

void CurlEngine::resume(std::shared_ptr<CurlTransfer> transfer) {
  post([this, transfer] {
    auto it = activeOf(transfer->easy());
    if (it == m_active.end()) return;
    // Resuming hands the bytes libcurl held to the write callback here and
    // now (its engine calls are queued meanwhile: the active list stands).
    // Should the callback refuse them (the answer's limit), libcurl says so
    // only in this result, and a connection with nothing more to read would
    // never bring the transfer up again: it ends here.
    const CURLcode code = curl().easyPause(transfer->easy(), CURLPAUSE_CONT);
    if (code != CURLE_OK) endActive(it, code, false);
  });
}

// The engine opens and closes the sockets of the transfer's connections (see
// the header). Set on every transfer: a connection takes them from the
// transfer that made it.
bool CurlEngine::watchConnections(CURL* easy) {
  const CurlLibrary& lib = curl();
  return lib.easySetopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlEngine::onOpenSocket) == CURLE_OK &&
         lib.easySetopt(easy, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
         lib.easySetopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::onCloseSocket) == CURLE_OK &&
         lib.easySetopt(easy, CURLOPT_CLOSESOCKETDATA, this) == CURLE_OK;
}

void CurlEngine::add(const std::shared_ptr<CurlTransfer>& transfer) {
  CURL* easy = transfer->easy();
  if (!easy) {
    m_ended.push_back({transfer, CURLE_FAILED_INIT, false});
  } else if (transfer->m_cancelRequested.load()) {
    m_ended.push_back({transfer, CURLE_ABORTED_BY_CALLBACK, true});
  } else if (!watchConnections(easy) || curl().multiAddHandle(m_multi, easy) != CURLM_OK) {
    m_ended.push_back({transfer, CURLE_FAILED_INIT, false});
  } else {
    m_active.push_back(transfer);
    m_activeCount.fetch_add(1);
    if (transfer->m_completesOnMainQueue) m_forMainQueue.fetch_add(1);
  }
}

void CurlEngine::remove(const std::shared_ptr<CurlTransfer>& transfer) {
  auto it = activeOf(transfer->easy());
  if (it == m_active.end()) return;  // already finished
  endActive(it, CURLE_ABORTED_BY_CALLBACK, true);
}

std::vector<std::shared_ptr<CurlTransfer>>::iterator CurlEngine::activeOf(CURL* easy) {
  return std::find_if(m_active.begin(), m_active.end(),
                      [easy](const std::shared_ptr<CurlTransfer>& transfer) { return transfer->easy() == easy; });
}

void CurlEngine::dropActive(std::vector<std::shared_ptr<CurlTransfer>>::iterator it) {
  if ((*it)->m_completesOnMainQueue) m_forMainQueue.fetch_sub(1);
  m_activeCount.fetch_sub(1);
  std::iter_swap(it, m_active.end() - 1);
  m_active.pop_back();
}

void CurlEngine::endActive(std::vector<std::shared_ptr<CurlTransfer>>::iterator it, CURLcode code, bool cancelled) {
  curl().multiRemoveHandle(m_multi, (*it)->easy());
  m_ended.push_back({*it, code, cancelled});
  dropActive(it);
}

std::vector<CurlEngine::Ended> CurlEngine::takeEnded() {
  std::vector<Ended> ended = std::move(m_ended);
  m_ended = std::move(m_endedRoom);
  m_endedRoom.clear();
  return ended;
}

void CurlEngine::giveBackRoom(std::vector<Ended> emptied) {
  std::unique_lock<std::mutex> lock(m_driveMutex, std::try_to_lock);
  if (lock.owns_lock() && m_endedRoom.capacity() < emptied.capacity()) m_endedRoom = std::move(emptied);
}

bool CurlEngine::commandsQueued() {
  std::lock_guard<std::mutex> lock(m_commandMutex);
  return !m_commands.empty();
}

void CurlEngine::runCommands() {
  std::vector<Command> commands;
  {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    commands.swap(m_commands);
  }
  for (auto& command : commands) {
    try {
      command();
    } catch (const std::exception& e) {
      logThrown(e);
    }
  }
}

void CurlEngine::act(curl_socket_t socket, int events) {
  int running = 0;
  curl().multiSocketAction(m_multi, socket, events, &running);
  settle();
}

void CurlEngine::settle() {
  int running = 0;
  for (int round = 0; m_timeoutNow && round < kImmediateRounds; ++round) {
    m_timeoutNow = false;
    curl().multiSocketAction(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }
  collectEnded();
  if (m_timeoutNow) {
    m_timeoutNow = false;
    m_wanted = Clock::now();  // the worker comes back for it
  }
  setTimer();
}

void CurlEngine::collectEnded() {
  int queued = 0;
  while (CURLMsg* msg = curl().multiInfoRead(m_multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode code = msg->data.result;
    curl().multiRemoveHandle(m_multi, easy);
    auto it = activeOf(easy);
    if (it == m_active.end()) continue;
    m_ended.push_back({*it, code, false});
    dropActive(it);
  }
}

// A timer set earlier than libcurl now wants stays: its wake-up acts and
// sets the timer again. So does one libcurl no longer wants. Either costs one
// wake-up of the worker, where setting the timer for every change would cost
// a system call for each of a request's several timeouts.
void CurlEngine::setTimer() {
  if (!m_wanted || (m_armed && *m_armed <= *m_wanted)) return;
  const itimerspec value = firingOnce(m_wanted->time_since_epoch());
  if (::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &value, nullptr) == 0) m_armed = m_wanted;
}

void CurlEngine::finish(std::vector<Ended>& ended) {
  for (Ended& end : ended) {
    try {
      end.transfer->finished(end.code, end.cancelled);
    } catch (const std::exception& e) {
      logThrown(e);
    }
  }
  ended.clear();
}

CurlEngine::Watch& CurlEngine::watchOf(curl_socket_t socket) {
  const auto index = static_cast<size_t>(socket);
  if (index >= m_watches.size()) m_watches.resize(index + 1);
  return m_watches[index];
}

void CurlEngine::enter(curl_socket_t socket, Watch& watch, uint32_t events) {
  epoll_event event{};
  event.data.fd = socket;
  event.events = events;
  int op = watch.registered != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(m_epoll, op, socket, &event) != 0) {
    // The set knew better (a number closed and made again): the other way.
    op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(m_epoll, op, socket, &event) != 0) return;
  }
  watch.registered = events;
}

void CurlEngine::leave(curl_socket_t socket, Watch& watch) {
  if (watch.registered != 0) (void)::epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, nullptr);
  watch.registered = 0;
}

int CurlEngine::onSocket(CURL*, curl_socket_t socket, int what, void* engine, void*) {
  auto* self = static_cast<CurlEngine*>(engine);
  Watch& watch = self->watchOf(socket);
  if (what == CURL_POLL_REMOVE) {
    watch.wanted = false;
    if (!watch.connection) self->leave(socket, watch);  // a connection's stays until it closes
    return 0;
  }
  watch.wanted = true;
  const uint32_t events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  if (watch.registered != events) self->enter(socket, watch, events);
  return 0;
}

curl_socket_t CurlEngine::onOpenSocket(void* engine, curlsocktype purpose, curl_sockaddr* address) {
  // What libcurl does without this callback.
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) {
    auto* self = static_cast<CurlEngine*>(engine);
    Watch& watch = self->watchOf(socket);
    self->leave(socket, watch);
    watch = Watch{};
    watch.connection = purpose == CURLSOCKTYPE_IPCXN;
  }
  return socket;
}

int CurlEngine::onCloseSocket(void* engine, curl_socket_t socket) {
  auto* self = static_cast<CurlEngine*>(engine);
  Watch& watch = self->watchOf(socket);
  self->leave(socket, watch);
  watch = Watch{};
  return ::close(socket);
}

int CurlEngine::onTimer(CURLM*, long milliseconds, void* engine) {
  auto* self = static_cast<CurlEngine*>(engine);
  if (milliseconds < 0) {
    self->m_wanted.reset();
  } else if (milliseconds == 0) {
    self->m_timeoutNow = true;
  } else {
    // A millisecond late, so that libcurl, which counts in whole ones, finds
    // its timeout due when the timer fires.
    self->m_wanted = Clock::now() + std::chrono::milliseconds(milliseconds + 1);
  }
  return 0;
}

void CurlEngine::run() {
  epoll_event events[kEventsPerWait];
  for (;;) {
    bool leads;
    {
      std::lock_guard<std::mutex> lock(m_leadMutex);
      leads = workerLeads();
    }
    if (!leads) {
      sleepAside();
      continue;
    }
    const int count = ::epoll_wait(m_epoll, events, kEventsPerWait, -1);
    if (count < 0) continue;  // interrupted
    m_wakeUps.fetch_add(1);
    drive(events, count, true);
  }
}

bool CurlEngine::workerLeads() {
  if (m_leader == Leader::Worker && m_pumperAsked && m_activeCount.load() == 0 && !commandsQueued()) {
    m_leader = Leader::None;
    m_pumperAsked = false;
  }
  return m_leader == Leader::Worker;
}

void CurlEngine::sleepAside() {
  epoll_event events[2];
  const int count = ::epoll_wait(m_asideSet, events, 2, -1);
  bool fired = false;
  for (int i = 0; i < count; ++i) {
    clear(events[i].data.fd);
    fired = fired || events[i].data.fd == m_watchdogFd;
  }
  std::lock_guard<std::mutex> lock(m_leadMutex);
  if (fired) m_watchdogArmed = false;
  const bool waiting = m_leftToPumper || m_activeCount.load() > 0;
  if (m_leader == Leader::None && (m_called || (fired && waiting))) {
    m_leader = Leader::Worker;
    m_leftToPumper = false;
    m_pumperAsked = false;
  }
  m_called = false;
}

void CurlEngine::drive(const epoll_event* events, int count, bool byWorker) {
  std::vector<Ended> ended;
  {
    std::lock_guard<std::mutex> lock(m_driveMutex);
    Driving driving;
    for (int i = 0; i < count; ++i) handle(events[i]);
    ended = takeEnded();
    if (byWorker) {
      // Whether to step aside is settled before the ends are handed on: the
      // thread that asked may be done with its wait (and its ask void, see
      // pumpEnded) as soon as it has them.
      std::lock_guard<std::mutex> lead(m_leadMutex);
      (void)workerLeads();
    }
  }
  finish(ended);
  giveBackRoom(std::move(ended));
}

bool CurlEngine::workerAside() {
  std::lock_guard<std::mutex> lock(m_leadMutex);
  return m_leader != Leader::Worker;
}

bool CurlEngine::takeTurn(Waiter waiter) {
  if (m_forMainQueue.load() == 0) return false;
  std::lock_guard<std::mutex> lock(m_leadMutex);
  if (m_leader != Leader::None) {
    // An event loop asks by its starts only (startHere): it waits for every
    // answer to the main queue, and asked for those too the worker would step
    // aside after each and be called back for the next started elsewhere.
    if (m_leader == Leader::Worker && waiter == Waiter::handPump) m_pumperAsked = true;
    return false;
  }
  m_leader = Leader::Pumper;
  m_leftToPumper = false;
  return true;
}

void CurlEngine::waitAndWork(std::chrono::steady_clock::time_point deadline) {
  epoll_event events[kEventsPerWait];
  const int count = ::epoll_wait(m_epoll, events, kEventsPerWait, millisecondsUntil(deadline));
  if (count > 0) drive(events, count, false);
  std::lock_guard<std::mutex> lock(m_leadMutex);
  m_leader = Leader::None;
  coverTransfers(true);
}

int CurlEngine::descriptor() const { return m_epoll; }

void CurlEngine::interrupt() { addOne(m_interruptFd); }

void CurlEngine::pumpEnded() {
  std::lock_guard<std::mutex> lock(m_leadMutex);
  // Nobody waits for the turn the pump asked for.
  m_pumperAsked = false;
  if (m_leftToPumper) callWorker();
}

void CurlEngine::handle(const epoll_event& event) {
  const int fd = event.data.fd;
  if (fd == m_interruptFd) {
    clear(fd);  // only ends the pumping thread's wait
  } else if (fd == m_wakeFd) {
    clear(fd);
    runCommands();
    settle();
  } else if (fd == m_timerFd) {
    clear(fd);
    m_armed.reset();
    const Clock::time_point fired = Clock::now();
    int running = 0;
    curl().multiSocketAction(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    // libcurl acted on every timeout due; one it did not set anew is gone.
    if (m_wanted && *m_wanted <= fired) m_wanted.reset();
    settle();
  } else {
    Watch& watch = watchOf(fd);
    if (!watch.wanted) {
      leave(fd, watch);  // a kept connection stirred while idle
      return;
    }
    int flags = 0;
    if (event.events & EPOLLIN) flags |= CURL_CSELECT_IN;
    if (event.events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (event.events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
    act(fd, flags);
  }
}

}  // namespace platform::net_internal
