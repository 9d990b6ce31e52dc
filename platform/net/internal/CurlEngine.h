// CurlEngine: the one libcurl multi handle of the process, driven through
// libcurl's socket interface. The sockets libcurl asks to watch, its timer (a
// timerfd) and a command counter (an eventfd) sit in one epoll set, on which
// one worker thread sleeps; libcurl runs under one lock, on whichever thread
// holds it.
//
// A connection's socket stays in the epoll set while the connection waits in
// libcurl's cache (the engine opens and closes the sockets of connections,
// so it knows when one closes): a kept connection used again costs no
// epoll_ctl. Should it stir while idle (closed by the server), the worker
// takes it out of the set; libcurl finds out when it next uses it.
//
// A start that finds the engine free (no thread inside libcurl, no command
// waiting) runs on the calling thread: it adds the handle and lets libcurl
// send what it can at once (on a kept connection, the whole request), then
// returns. The worker is not woken for it: the socket libcurl then watches
// joins the epoll set, and the worker wakes when the answer arrives. That
// saves a hand-off (a wake-up and a context switch of the worker) per
// request. A start that finds the engine busy, and every cancel and resume,
// is queued for the worker, in order. libcurl never waits: its sockets are
// non-blocking and names are resolved on its own threads.
//
// Who waits on the set ("leads") is one thread at a time. Usually the
// worker. The main thread takes the turn while it waits for the main queue's
// work when a transfer in flight completes on the main queue
// (MainQueueWaitSource): pumping the queue by hand (tests, benches, probes,
// the exit drain), or in a window's event loop whose driver serves the wait
// source (it watches the set while it blocks, and takes what came once
// woken). The answer is then read and its completion queued on the thread
// that runs it, with no wake-up of the worker. The completion still runs in
// a drain of the main queue, after the tasks queued before it. For that the
// worker steps back, once it is idle and the main thread has asked for the
// turn (by starting such a transfer, or a hand pump by waiting for one): it
// then sleeps on a set of its own (a call counter and a watchdog timer) and
// is called back when a transfer needs it: a start or command from another
// thread, or transfers still in flight when the pumping thread stops pumping.
// A hand pump's ask ends with its pump.
// A start on the main thread, of a transfer completing on the main queue,
// leaves the turn to that thread's next wait (MainQueue::servesWaitSource);
// should that wait not come soon (the thread stays busy), the watchdog calls
// the worker within kWatchdog. An event loop whose driver does not serve the
// wait source never waits here: the worker serves it, and is called as soon
// as such a driver is installed or a start on its thread finds it stepped
// aside.
//
// The worker runs under the normal policy: woken by an answer, it reads it
// at once. (Under SCHED_BATCH it waited for the running thread's turn to end,
// which on a busy machine delayed every answer by milliseconds and cost more
// processor time than the wake-ups it saved.)
//
// A CurlTransfer owns an easy handle configured by its creator (handles are
// reused by later transfers, reset unless their options can be kept).
// `start` adds it, `cancel` removes it; either way `finished` is called
// exactly once, outside the engine's lock, on the thread that saw the
// transfer end (the worker, or the starting thread when the start itself
// ended it), with the transfer's result (cancel reports
// CURLE_ABORTED_BY_CALLBACK and `cancelled` = true; a cancel that comes
// before its transfer's start, from another thread, ends it the same way
// when the start is reached). The libcurl callbacks of the easy handle
// run under the engine's lock on the thread driving libcurl; engine calls
// they make are queued for the worker.
//
// libcurl is called through the table of CurlLibrary.h. A transfer gets an
// easy handle only when the library loaded, and only a transfer with one is
// started (HttpTask fails the others first), so the engine runs with libcurl.
//
// Thread safety: `start`, `cancel`, `resume` and `post` may be called from
// any thread; the wait source's calls from the thread pumping the main
// queue (interrupt from any). The engine lives for the whole process (it is
// never destroyed, so no transfer can outlive it).
#pragma once

#include <curl/curl.h>
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace platform::net_internal {

class CurlTransfer {
 public:
  // `optionFamily`: see heldOptions(); 0 for a transfer that does not
  // describe its options.
  explicit CurlTransfer(uint32_t optionFamily = 0);
  virtual ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const { return m_easy; }
  // Whether the transfer's completion runs on the main queue (before start).
  void setCompletesOnMainQueue(bool value) { m_completesOnMainQueue = value; }
  // Called once, outside the engine's lock, when the transfer ended or was removed.
  virtual void finished(CURLcode code, bool cancelled) = 0;

 protected:
  // Easy handles are kept for later transfers. A subclass that sets a fixed
  // collection of options describes it by a non-zero mask (setOptions) in
  // its own family of masks; when it also ends cleanly (keepOptions), the
  // handle is kept as it is, and the next transfer of the same family finds
  // that mask in heldOptions(). A transfer that finds the mask of what it is
  // about to set needs to set only the options whose values differ. Any
  // other handle is reset to libcurl's defaults before its next transfer
  // gets it, and holds 0.
  uint32_t heldOptions() const { return m_heldOptions; }
  void resetOptions();
  void setOptions(uint32_t mask) { m_options = mask; }
  void keepOptions(bool keep) { m_keepOptions = keep; }

 private:
  friend class CurlEngine;
  CURL* m_easy;
  const uint32_t m_optionFamily;
  uint32_t m_heldOptions = 0;
  uint32_t m_options = 0;
  bool m_keepOptions = false;
  bool m_completesOnMainQueue = false;
  std::atomic<bool> m_cancelRequested{false};
};

class CurlEngine final : public MainQueueWaitSource {
 public:
  static CurlEngine& shared();

  void start(std::shared_ptr<CurlTransfer> transfer);
  void cancel(std::shared_ptr<CurlTransfer> transfer);
  // Lets a transfer whose write callback paused it receive again (nothing
  // when it already ended).
  void resume(std::shared_ptr<CurlTransfer> transfer);
  // Runs `fn` on the worker thread, under the engine's lock.
  void post(std::function<void()> fn);
  // How often the worker has woken so far (tests count them).
  uint64_t wakeUps() const { return m_wakeUps.load(); }
  // Whether the worker stepped aside for a thread pumping the main queue
  // (tests wait for it).
  bool workerAside();
  // How long a turn left to the pumping thread may wait for it before the
  // worker takes it (kWatchdog), a turn already waiting included; returns the
  // previous time. Tests that count wake-ups lengthen it, so that a pumping
  // thread descheduled on a loaded machine does not pass its turn to the
  // worker.
  std::chrono::milliseconds setWatchdog(std::chrono::milliseconds watchdog);

  // MainQueueWaitSource: the pumping thread's turn on the engine's set.
  bool takeTurn(Waiter waiter) override;
  void waitAndWork(std::chrono::steady_clock::time_point deadline) override;
  int descriptor() const override;
  void interrupt() override;
  void pumpEnded() override;

 private:
  using Clock = std::chrono::steady_clock;
  using Command = std::function<void()>;
  struct Ended {
    std::shared_ptr<CurlTransfer> transfer;
    CURLcode code;
    bool cancelled;
  };

  // Who waits on the engine's set.
  enum class Leader { None, Worker, Pumper };
  // How long a turn left to the pumping thread may wait for it.
  static constexpr std::chrono::milliseconds kWatchdog{50};

  CurlEngine();
  void run();
  // Under m_leadMutex: whether the worker leads now (it steps back when it
  // may).
  bool workerLeads();
  // The worker's sleep while another leads or none needs to; takes the turn
  // when called or when the watchdog finds a turn left waiting.
  void sleepAside();
  // Under m_leadMutex: makes the worker take the turn.
  void callWorker();
  // Under m_leadMutex: sets the watchdog timer to m_watchdog past
  // m_watchdogSince (calls the worker when it cannot).
  void armWatchdog();
  // Under m_leadMutex: after a start or a turn, what no thread leads for.
  void coverTransfers(bool forThisPumper);
  // Handles what one wait returned, under the engine's lock; the ended
  // transfers' ends outside it. The worker settles whether it steps aside
  // before it hands the ends on.
  void drive(const epoll_event* events, int count, bool byWorker);

  // Starts the transfer on this thread when the engine is free; false when
  // it must be queued.
  bool startHere(const std::shared_ptr<CurlTransfer>& transfer);

  // Whether a command waits to run (any lock held but m_commandMutex).
  bool commandsQueued();

  // All below run under m_driveMutex.
  void handle(const epoll_event& event);  // one event of the worker's wait
  void runCommands();
  bool watchConnections(CURL* easy);
  void add(const std::shared_ptr<CurlTransfer>& transfer);
  void remove(const std::shared_ptr<CurlTransfer>& transfer);
  // One socket action, then what libcurl asked to run at once, then the ended
  // transfers taken off the handle and the timer set.
  std::vector<std::shared_ptr<CurlTransfer>>::iterator activeOf(CURL* easy);
  void dropActive(std::vector<std::shared_ptr<CurlTransfer>>::iterator it);
  // Takes an active transfer off the multi handle and notes its end.
  void endActive(std::vector<std::shared_ptr<CurlTransfer>>::iterator it, CURLcode code, bool cancelled);
  // The ended transfers, taken out; `giveBackRoom` returns the emptied list.
  std::vector<Ended> takeEnded();
  void giveBackRoom(std::vector<Ended> emptied);
  void act(curl_socket_t socket, int events);
  void settle();
  void collectEnded();
  void setTimer();

  // What the epoll set holds for one socket number.
  struct Watch {
    bool connection = false;  // a connection's, opened by the engine
    bool wanted = false;      // libcurl watches it now
    uint32_t registered = 0;  // its events in the set, 0 when not there
  };
  Watch& watchOf(curl_socket_t socket);
  void enter(curl_socket_t socket, Watch& watch, uint32_t events);
  void leave(curl_socket_t socket, Watch& watch);

  static void finish(std::vector<Ended>& ended);  // outside the lock
  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* socketData);
  static int onTimer(CURLM* multi, long milliseconds, void* engine);
  static curl_socket_t onOpenSocket(void* engine, curlsocktype purpose, curl_sockaddr* address);
  static int onCloseSocket(void* engine, curl_socket_t socket);

  // Makes the leader's wait return (the eventfd counts; one read clears it),
  // and calls the worker when none leads.
  void wake();

  CURLM* m_multi;
  int m_epoll = -1;
  int m_wakeFd = -1;
  int m_timerFd = -1;

  int m_interruptFd = -1;  // the pumping thread's wait ends (in the engine's set)
  int m_asideSet = -1;     // the worker's set while it does not lead
  int m_callFd = -1;       // in m_asideSet: the worker is called to lead
  int m_watchdogFd = -1;   // in m_asideSet

  std::atomic<uint64_t> m_wakeUps{0};
  // Transfers in the multi handle, and those of them completing on the main
  // queue (changed under m_driveMutex, read under m_leadMutex).
  std::atomic<size_t> m_activeCount{0};
  std::atomic<size_t> m_forMainQueue{0};

  std::mutex m_leadMutex;  // what follows, up to m_commandMutex
  Leader m_leader = Leader::Worker;
  bool m_pumperAsked = false;   // the pumping thread asked for a turn the worker had
  bool m_leftToPumper = false;  // a turn left waiting for the pumping thread
  bool m_called = false;        // the worker is to take the turn
  bool m_watchdogArmed = false;
  std::chrono::milliseconds m_watchdog = kWatchdog;
  Clock::time_point m_watchdogSince;  // when the armed watchdog was armed

  std::mutex m_commandMutex;
  std::vector<Command> m_commands;

  std::mutex m_driveMutex;  // libcurl and everything below
  // The transfers in the multi handle: a few at a time, looked for by a scan.
  std::vector<std::shared_ptr<CurlTransfer>> m_active;
  std::vector<Ended> m_ended;
  std::vector<Ended> m_endedRoom;             // an empty list keeping its room for the next drive
  std::vector<Watch> m_watches;               // by socket number
  bool m_timeoutNow = false;                  // libcurl asked for its timeout action at once
  std::optional<Clock::time_point> m_wanted;  // libcurl's next timeout
  std::optional<Clock::time_point> m_armed;   // what the timerfd is set to
  std::thread m_thread;
};

}  // namespace platform::net_internal
