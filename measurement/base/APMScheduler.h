// APMScheduler: owner of the measurement engine's serial worker queue. Blocks
// are submitted with a block ID that names them in log lines; an exception
// thrown inside a block (platform::Exception, any std::exception or anything
// else) is caught on the queue, reported to the monitor and dropped, so the
// queue always goes on with the next block.
//
//   scheduleOnWorkerQueueBlockID    asynchronous; an empty block logs 30005;
//                                   a throwing block logs 30000.
//   runOrScheduleOnWorkerQueueBlockID  the same, but an idle worker queue
//                                   takes the block on the calling thread (as
//                                   the queue's turn, in order) instead of
//                                   waking a thread for it: for callers off
//                                   the main thread that hold no lock and wait
//                                   for nothing the block may wait for.
//   dispatchSyncOnWorkerQueueBlockID waits for the block; an empty block logs
//                                   30002; a throwing block logs 30003, and a
//                                   block that did not run to its end 30004.
//                                   Never call it from the worker queue (the
//                                   dispatch layer refuses that sync, and the
//                                   block counts as not run).
//   checkOnBackgroundThreadWithMethodName  NO and 30001 on the main thread.
//   checkOnWorkerQueue              YES when the calling thread runs a turn
//                                   of the worker queue (a thread-local
//                                   compare); otherwise NO, 30001 on the
//                                   main thread or 30006 elsewhere, and the
//                                   off-queue handler, when one is
//                                   installed (the tests install one that
//                                   fails the running test), is told.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/dispatch/SerialQueue.h"

class APMScheduler {
 public:
  using Block = std::function<void()>;

  explicit APMScheduler(const std::string& workerQueueLabel);

  void scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block) const;
  // Takes a Block or any other callable; the task to queue is made only
  // when the block must be queued.
  template <typename F>
  void runOrScheduleOnWorkerQueueBlockID(const std::string& blockID, F&& block) const {
    if constexpr (std::is_same_v<std::remove_cvref_t<F>, Block>) {
      if (!block) {
        logNilAsyncBlock(blockID);
        return;
      }
    }
    if (m_workerQueue.runHereIfIdle([&] { runReporting(blockID, block, 30000, kAsyncExceptionText); })) return;
    scheduleOnWorkerQueueBlockID(blockID, Block(std::forward<F>(block)));
  }
  void dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const Block& block) const;
  static bool checkOnBackgroundThreadWithMethodName(std::string_view methodName);
  // Every worker-queue method of the engine's parts starts with it.
  bool checkOnWorkerQueue(std::string_view methodName) const {
    if (m_workerQueue.isCurrent()) [[likely]]
      return true;
    reportOffWorkerQueue(methodName);
    return false;
  }
  // Told the method of every failed checkOnWorkerQueue; none by default.
  // Answers the handler it replaces. Any thread.
  using OffWorkerQueueHandler = std::function<void(std::string_view methodName)>;
  static OffWorkerQueueHandler setOffWorkerQueueHandler(OffWorkerQueueHandler handler);

  const platform::SerialQueue& workerQueue() const { return m_workerQueue; }

 private:
  static constexpr const char* kAsyncExceptionText = "Exception on worker queue. Block ID=";

  // Runs the block; an exception escaping it is reported with `code` and the
  // block ID. Answers whether the block ran to its end.
  template <typename F>
  static bool runReporting(const std::string& blockID, F& block, int64_t code, const char* what) {
    try {
      block();
      return true;
    } catch (...) {
      reportEscaped(blockID, code, what);
      return false;
    }
  }
  // Reports the exception being handled (call inside a catch block).
  static void reportEscaped(const std::string& blockID, int64_t code, const char* what);
  static void logNilAsyncBlock(const std::string& blockID);
  static void reportOffWorkerQueue(std::string_view methodName);

  platform::SerialQueue m_workerQueue;
};
