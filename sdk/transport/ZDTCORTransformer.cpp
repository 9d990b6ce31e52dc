/*
 * Runs an event through a list of transformers on a private serial queue and passes the result to
 * the storage that the registrar maps to the event's target. transformEvent first opens a
 * background task with the application adapter, then queues the work. A shared Task record,
 * guarded by its mutex, holds the task identifier. Whichever of the expiration handler or the
 * completion wrapper takes it first ends the task, and the other finds it invalid. The wrapped
 * completion is called when the chain drops the event, or it is handed to the storage's
 * storeEvent.
 */
#include "sdk/transport/ZDTCORTransformer.h"

#include <mutex>

#include "platform/dispatch/ExitDrain.h"
#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORRegistrar.h"

std::shared_ptr<ZDTCORTransformer> ZDTCORTransformer::sharedInstance() {
  // The shared_ptr is heap-allocated and never deleted, so the instance is never destroyed during
  // static teardown. The function-local static also makes construction happen once, even with
  // concurrent first callers.
  static const auto* const shared = new std::shared_ptr<ZDTCORTransformer>(
      std::make_shared<ZDTCORTransformer>(ZDTCORApplication::sharedApplication(), ZDTCORRegistrar::sharedInstance()));
  return *shared;
}

ZDTCORTransformer::ZDTCORTransformer(std::shared_ptr<ZDTCORApplicationProtocol> application,
                                     std::shared_ptr<ZDTCORRegistrar> registrar)
    : m_queue("com.zoruvu.ZDTCORTransformer"),
      m_application(std::move(application)),
      m_registrar(std::move(registrar)) {
  // Its work ends in the event store's queue.
  platform::ExitDrain::registerQueue(m_queue);
}

void ZDTCORTransformer::transformEvent(std::shared_ptr<ZDTCOREvent> event, ZDTCOREventTransformers transformers,
                                       ZDTCOREventCompletion onComplete) {
  ZDTCORAssert(event != nullptr, "You can't write a nil event");

  // The background task's identifier, shared by the expiration handler and
  // the completion wrapper.
  struct Task {
    std::mutex mutex;
    ZDTCORBackgroundIdentifier identifier = ZDTCORBackgroundIdentifierInvalid;
  };
  auto task = std::make_shared<Task>();
  // Copied into a local so both lambdas capture the adapter itself rather than this, which keeps
  // the adapter alive for as long as they live.
  std::shared_ptr<ZDTCORApplicationProtocol> application = m_application;
  ZDTCORBackgroundIdentifier identifier =
      application->beginBackgroundTaskWithName("ZDTTransformer", [task, application] {
        ZDTCORBackgroundIdentifier expired;
        {
          std::lock_guard lock(task->mutex);
          expired = task->identifier;
          task->identifier = ZDTCORBackgroundIdentifierInvalid;
        }
        // Ends the identifier taken under the lock and leaves the slot invalid. When the
        // completion wrapper runs later, it logs a warning instead of ending the task a second
        // time.
        application->endBackgroundTask(expired);
      });
  {
    std::lock_guard lock(task->mutex);
    task->identifier = identifier;
  }

  ZDTCOREventCompletion completion = [onComplete = std::move(onComplete), task, application](
                                         bool wasWritten, std::optional<platform::Error> error) {
    // The caller's completion runs before the task is ended, so its work is still covered by the
    // background task.
    if (onComplete) onComplete(wasWritten, std::move(error));
    ZDTCORBackgroundIdentifier ending;
    {
      std::lock_guard lock(task->mutex);
      ending = task->identifier;
      task->identifier = ZDTCORBackgroundIdentifierInvalid;
    }
    if (ending != ZDTCORBackgroundIdentifierInvalid) {
      application->endBackgroundTask(ending);
    } else {
      ZDTCORLog(ZDTCORMCDDebugLog, ZDTCORLoggingLevelWarnings,
                "Attempted to cancel invalid background task in ZDTCORTransformer.");
    }
  };

  std::shared_ptr<ZDTCORRegistrar> registrar = m_registrar;
  // The event and transformers are moved into the block. The completion and registrar are copied,
  // so the block does not depend on this transformer object.
  m_queue.async([event = std::move(event), transformers = std::move(transformers), completion, registrar] {
    std::shared_ptr<ZDTCOREvent> transformed = event;
    for (const std::shared_ptr<ZDTCOREventTransformer>& transformer : transformers) {
      if (!transformer) {
        ZDTCORLog(ZDTCORMCETransformerDoesntImplementTransform, ZDTCORLoggingLevelErrors,
                  "Transformer doesn't implement transformZDTEvent: (null)");
        completion(false, std::nullopt);
        return;
      }
      ZDTCORLogDebug("Applying a transformer to event " + (transformed ? transformed->description() : "(null)"));
      // Each transformer receives the previous one's result, so list order decides the outcome;
      // the first one sees the event as sent.
      transformed = transformer->transformZDTEvent(transformed);
      if (!transformed) {
        completion(false, std::nullopt);
        return;
      }
    }
    // The target is read from the event as passed in, not from the transformed one, so a
    // transformer cannot redirect where the event is stored.
    const int64_t target = event ? event->target() : 0;
    auto storages = registrar->targetToStorage();
    auto storage = storages.find(target);
    // A target present in the map but mapped to a null storage is treated like a missing one.
    if (storage == storages.end() || !storage->second) return;
    storage->second->storeEvent(transformed, completion);
  });
}
