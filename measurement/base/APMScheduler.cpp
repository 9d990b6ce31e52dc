/*
 * Runs blocks on the engine's worker queue and reports what goes wrong with the monitor at
 * ErrorSampled or WarningSampled level. An empty block is logged and skipped; an exception
 * escaping a block is passed to reportEscaped. A method found running off the worker queue is
 * logged, then handed to an optional process-wide handler.
 */
#include "measurement/base/APMScheduler.h"

#include <exception>

#include "measurement/base/APMEngineServices.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/values/Exception.h"

namespace {

struct OffWorkerQueueHandlerSlot {
  std::mutex mutex;
  APMScheduler::OffWorkerQueueHandler handler;
};

// Allocated once and never destroyed, so callers running during program exit still find a live
// mutex and handler.
OffWorkerQueueHandlerSlot& offWorkerQueueHandler() {
  static auto* const slot = new OffWorkerQueueHandlerSlot();
  return *slot;
}

}  // namespace

// Rethrows the exception in flight, so it must be called from inside a catch handler. Standard and
// unknown exceptions are wrapped as platform::Exception so the monitor gets one type.
void APMScheduler::reportEscaped(const std::string& blockID, int64_t code, const char* what) {
  const std::string text = what + blockID + ". Exception";
  try {
    throw;
  } catch (const platform::Exception& exception) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampled, code, text, exception);
  } catch (const std::exception& exception) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampled, code, text,
                                               platform::Exception("std::exception", exception.what()));
  } catch (...) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampled, code, text,
                                               platform::Exception("unknown", "an exception of unknown type"));
  }
}

void APMScheduler::logNilAsyncBlock(const std::string& blockID) {
  APMEngineServices::monitor()->logWithLevel(
      APMLogLevel::ErrorSampled, 30005,
      "Nil block dispatched asynchronously on worker queue. Block ID=" + blockID + ".");
}

// Registering with ExitDrain lets queued database writes drain at exit.
APMScheduler::APMScheduler(const std::string& workerQueueLabel) : m_workerQueue(workerQueueLabel) {
  // The engine writes its database here.
  platform::ExitDrain::registerQueue(m_workerQueue);
}

void APMScheduler::scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block) const {
  // An empty block is logged as 30005 and never queued.
  if (!block) {
    logNilAsyncBlock(blockID);
    return;
  }
  m_workerQueue.async(
      [blockID, block = std::move(block)] { runReporting(blockID, block, 30000, kAsyncExceptionText); });
}

void APMScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const Block& block) const {
  if (!block) {
    APMEngineServices::monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 30002,
        "Nil block dispatched synchronously on worker queue. Block ID=" + blockID + ".");
    return;
  }
  // Stays false when runReporting answers false or the dispatch layer refused the sync, and either
  // case is logged as warning 30004.
  bool completed = false;
  try {
    m_workerQueue.sync([&] {
      completed =
          runReporting(blockID, block, 30003, "Exception on worker queue when processing sync block. Block ID=");
    });
  } catch (const platform::Exception&) {
    // A sync the dispatch layer refused (called from the worker queue): the
    // block did not run, which the line below reports.
  }
  if (!completed) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampled, 30004,
                                               "Synchronous task failed. Block ID=" + blockID);
  }
}

APMScheduler::OffWorkerQueueHandler APMScheduler::setOffWorkerQueueHandler(OffWorkerQueueHandler handler) {
  OffWorkerQueueHandlerSlot& slot = offWorkerQueueHandler();
  std::lock_guard lock(slot.mutex);
  // The swap hands back the handler that was installed before, so a caller can put it back later.
  std::swap(slot.handler, handler);
  return handler;
}

// The main thread's line is the one the background check writes; elsewhere
// the method ran on a queue (or thread) of its own.
void APMScheduler::reportOffWorkerQueue(std::string_view methodName) {
  // On the main thread the check itself logs 30001 and this line is skipped.
  if (checkOnBackgroundThreadWithMethodName(methodName)) {
    APMEngineServices::monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 30006,
        "Method " + std::string(methodName.empty() ? std::string_view("<empty method name>") : methodName) +
            " should execute on the worker queue",
        nullptr);
  }
  // The handler is copied under the lock and called after it is released, so a handler may call
  // setOffWorkerQueueHandler without deadlocking.
  OffWorkerQueueHandler handler;
  {
    OffWorkerQueueHandlerSlot& slot = offWorkerQueueHandler();
    std::lock_guard lock(slot.mutex);
    handler = slot.handler;
  }
  if (handler) handler(methodName);
}

bool APMScheduler::checkOnBackgroundThreadWithMethodName(std::string_view methodName) {
  // Answers true on any thread but the main one.
  if (!platform::isMainThread()) return true;
  APMEngineServices::monitor()->logWithLevel(
      APMLogLevel::ErrorSampled, 30001,
      "Method " + std::string(methodName.empty() ? std::string_view("<empty method name>") : methodName) +
          " should execute on background thread",
      nullptr);
  return false;
}
