// CurlEngine: the one libcurl multi handle of the process, driven by one
// worker thread (curl_multi_poll, woken through an eventfd of its own).
//
// The worker runs under SCHED_BATCH: woken on a busy processor (by the
// thread that hands it a command, or by a socket), it waits for the running
// thread's turn to end instead of preempting it. The thread that starts a
// request finishes its own work first, and a peer that writes an answer's
// head and body one after the other has written both when the worker reads:
// one switch instead of several. It keeps its fair share of the processor;
// only the preemption on wake-up is given up, which a background transfer
// does not need.
//
// A CurlTransfer owns an easy handle configured by its creator (handles are
// reset and reused by later transfers). `start` adds
// it, `cancel` removes it; either way `finished` is called exactly once, on
// the worker thread, with the transfer's result (cancel reports
// CURLE_ABORTED_BY_CALLBACK and `cancelled` = true; a cancel that comes
// before its transfer's start, from another thread, ends it the same way when
// the start is reached). The libcurl callbacks of the easy handle also run on
// the worker thread.
//
// libcurl is called through the table of CurlLibrary.h. A transfer gets an
// easy handle only when the library loaded, and only a transfer with one is
// started (HttpTask fails the others first), so the engine runs with libcurl.
//
// Thread safety: `start`, `cancel`, `resume` and `post` may be called from any thread.
// The engine lives for the whole process (it is never destroyed, so no
// transfer can outlive it).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::net_internal {

class CurlTransfer {
 public:
  CurlTransfer();
  virtual ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const { return m_easy; }
  // Called once on the worker thread when the transfer ended or was removed.
  virtual void finished(CURLcode code, bool cancelled) = 0;

 private:
  friend class CurlEngine;
  CURL* m_easy;
  std::atomic<bool> m_cancelRequested{false};
};

class CurlEngine {
 public:
  static CurlEngine& shared();

  void start(std::shared_ptr<CurlTransfer> transfer);
  void cancel(std::shared_ptr<CurlTransfer> transfer);
  // Lets a transfer whose write callback paused it receive again (nothing
  // when it already ended).
  void resume(std::shared_ptr<CurlTransfer> transfer);
  // Runs `fn` on the worker thread.
  void post(std::function<void()> fn);

 private:
  // The longest sleep with no transfer in flight (a command wakes it).
  static constexpr int kIdleWaitMilliseconds = 3600 * 1000;

  CurlEngine();
  void run();
  void drainCommands();

  // Makes the worker's poll return (the eventfd counts; one read clears it).
  void wake();

  CURLM* m_multi;
  int m_wakeFd = -1;
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_commands;
  std::map<CURL*, std::shared_ptr<CurlTransfer>> m_active;  // worker thread only
  std::thread m_thread;
};

}  // namespace platform::net_internal
