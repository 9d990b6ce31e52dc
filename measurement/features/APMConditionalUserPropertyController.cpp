/*
 * Sets, clears, queries and triggers conditional user properties. Requests from any thread are
 * validated, then handed to the engine's scheduler to run on the worker queue, where each change
 * runs inside one database transaction. The engine comes from a process-wide provider, read under
 * a mutex for every operation; with no provider or scheduler, requests log that analytics is
 * disabled and return. For each event, processEventOnWorkerQueue removes timed-out and expired
 * properties, then activates those waiting on the event's name, writing the former itself and
 * returning the triggered events. A cached row state, tied to the database it was counted in, lets
 * most events skip the transaction, and queries block the caller on a semaphore until the worker
 * answers or a timeout passes.
 */
#include "measurement/features/APMConditionalUserPropertyController.h"

#include <mutex>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/time/Clock.h"

using platform::Value;

namespace {

// Allocated once and never deleted, so the mutex stays valid even while statics are destroyed at
// exit.
std::mutex& providerMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

// Shared, so that every event takes a reference to the provider instead of
// a copy of it (whose captures may need the heap).
std::shared_ptr<const APMConditionalUserPropertyController::EngineProvider>& providerSlot() {
  static auto* const provider = new std::shared_ptr<const APMConditionalUserPropertyController::EngineProvider>();
  return *provider;
}

// Gives an empty text for a null value; used only in the debug log line.
std::string valueText(const APMValuePtr& value) {
  return value ? APMValue::descriptionOfObject(APMValue::toObject(value)) : std::string();
}

// The event to log for a property: its origin, not public, the stored event's
// name and parameters, no previous timestamp.
std::shared_ptr<APMEvent> eventToLog(const std::string& origin, const std::shared_ptr<APMEvent>& stored,
                                     double timestamp) {
  // A property with no stored event yields null, and every caller skips a null event.
  if (!stored) return nullptr;
  return APMEvent::initWithOrigin(origin, false, stored->name(), timestamp, 0, stored->parameters());
}

// An absent or empty trigger name both count as none, so such a property is activated as soon as
// it is set.
bool hasTriggerEventName(const APMConditionalUserProperty& property) {
  return property.triggerEventName() && !property.triggerEventName()->empty();
}

}  // namespace

// Owning the controller through a shared_ptr is what lets schedule take weak_from_this; the
// pointer is never deleted.
std::shared_ptr<APMConditionalUserPropertyController> APMConditionalUserPropertyController::sharedInstance() {
  static auto* const controller =
      new std::shared_ptr<APMConditionalUserPropertyController>(new APMConditionalUserPropertyController());
  return *controller;
}

void APMConditionalUserPropertyController::setEngineProvider(EngineProvider provider) {
  // An empty provider installs null, after which engine() returns null and every request reports
  // that analytics is disabled.
  auto installed =
      provider ? std::make_shared<const EngineProvider>(std::move(provider)) : std::shared_ptr<const EngineProvider>();
  std::lock_guard lock(providerMutex());
  // The swap leaves the old provider in installed, which is destroyed after the lock guard, so the
  // provider's captures are released outside the mutex.
  providerSlot().swap(installed);
}

std::shared_ptr<APMConditionalUserPropertyController::Engine> APMConditionalUserPropertyController::engine() const {
  std::shared_ptr<const EngineProvider> provider;
  {
    std::lock_guard lock(providerMutex());
    // Only the shared pointer is copied under the lock, and the provider is called after the lock
    // is released. A provider replaced meanwhile stays alive for this call, and a slow provider
    // does not hold the mutex.
    provider = providerSlot();
  }
  return provider ? (*provider)() : nullptr;
}

bool APMConditionalUserPropertyController::schedule(const std::string& blockID,
                                                    std::function<void(APMConditionalUserPropertyController&)> block) {
  std::shared_ptr<Engine> current = engine();
  std::shared_ptr<APMScheduler> scheduler = current ? current->scheduler() : nullptr;
  // False when there is no engine or scheduler; each caller logs its own message for that.
  if (!scheduler) return false;
  std::weak_ptr<APMConditionalUserPropertyController> weak = weak_from_this();
  // The block holds only a weak reference, so if the controller is gone when the worker runs it,
  // the work is skipped.
  scheduler->scheduleOnWorkerQueueBlockID(blockID, [weak, block = std::move(block)] {
    if (std::shared_ptr<APMConditionalUserPropertyController> self = weak.lock()) block(*self);
  });
  return true;
}

// --- any thread -------------------------------------------------------------------------------

bool APMConditionalUserPropertyController::isValidRequest(const APMConditionalUserProperty& property) {
  // The checks run in order and stop at the first failure; only the two interval checks log.
  if (!APMDataTypeValidator::isValidConditionalUserPropertyOrigin(Value(property.origin()))) return false;
  if (!APMDataTypeValidator::isValidConditionalUserPropertyName(Value(property.name()))) return false;
  if (property.value() &&
      !APMDataTypeValidator::isValidConditionalUserPropertyValue(APMValue::toObject(property.value()))) {
    return false;
  }
  // Written as "inside the range" so that a NaN is refused too.
  if (!(property.triggerTimeout() >= kMinimumInterval && property.triggerTimeout() <= kMaximumInterval)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11000, "Invalid conditional user property trigger timeout",
                            property.triggerTimeout());
    return false;
  }
  if (!(property.timeToLive() >= kMinimumInterval && property.timeToLive() <= kMaximumInterval)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11001, "Invalid conditional user property time to live",
                            property.timeToLive());
    return false;
  }
  return true;
}

void APMConditionalUserPropertyController::setConditionalUserProperty(
    const std::shared_ptr<APMConditionalUserProperty>& property, const std::string& name) {
  if (!property) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11002, "Cannot set nil conditional user property");
    return;
  }
  // Works on a new copy, so the name argument overrides the caller's name without changing the
  // caller's object.
  auto request = std::make_shared<APMConditionalUserProperty>(*property);
  request->setName(name);
  if (!isValidRequest(*request)) return;
  // Stamped on the calling thread before queuing, so the creation time is the time of the request,
  // not the time the worker ran.
  request->setCreationTimestamp(now());
  const bool scheduled = schedule("APMConditionalUserPropertyController:88", [request](auto& self) {
    // A request without a value is a removal.
    if (request->value()) {
      self.setConditionalUserPropertyOnWorkerQueue(request);
    } else {
      self.removeConditionalUserPropertyOnWorkerQueue(request);
    }
  });
  if (!scheduled)
    monitor()->logWithLevel(APMLogLevel::Warning, 11007, "Cannot set conditional user property. Analytics is disabled");
}

void APMConditionalUserPropertyController::clearConditionalUserPropertyWithClearEvent(
    const std::shared_ptr<APMEvent>& clearEvent, const std::string& name) {
  if (!APMDataTypeValidator::isValidConditionalUserPropertyName(Value(name))) return;
  // The new property carries only the name and the event to log. The logged event takes the stored
  // property's origin, not this one's.
  auto request = std::make_shared<APMConditionalUserProperty>();
  request->setName(name);
  request->setExpiredEvent(clearEvent);
  const bool scheduled = schedule("APMConditionalUserPropertyController:113",
                                  [request](auto& self) { self.removeConditionalUserPropertyOnWorkerQueue(request); });
  if (!scheduled)
    monitor()->logWithLevel(APMLogLevel::Warning, 11015,
                            "Cannot remove conditional user property. Analytics is disabled");
}

std::optional<APMConditionalUserPropertyController::PropertyList>
APMConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(const Value& namePrefix,
                                                                              const Value& origin) {
  // Null means the argument is not given; any value that is neither null nor a string is refused.
  if (!namePrefix.isNull() && !namePrefix.isString()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11003,
                            "Cannot query for conditional user properties. Name prefix is not a string. Class",
                            APMPBClassName(namePrefix));
    return std::nullopt;
  }
  if (!origin.isNull() && !origin.isString()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11004,
                            "Cannot query for conditional user properties. Origin is not a string. Class",
                            APMPBClassName(origin));
    return std::nullopt;
  }
  const std::string prefixText = namePrefix.isNull() ? std::string() : *namePrefix.asString();
  const std::string originText = origin.isNull() ? std::string() : *origin.asString();
  std::shared_ptr<Engine> current = engine();
  std::shared_ptr<APMScheduler> scheduler = current ? current->scheduler() : nullptr;
  if (!scheduler) {
    monitor()->logWithLevel(APMLogLevel::Warning, 11005,
                            "Cannot query for conditional user properties. Analytics is disabled");
    return std::nullopt;
  }
  // The answer comes from the worker queue: waiting there would wait for itself.
  if (scheduler->workerQueue().isCurrent()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11021,
                            "Cannot query for conditional user properties on the worker queue. Name prefix, origin",
                            prefixText, originText);
    return std::nullopt;
  }

  // Shared by this thread and the worker block. The mutex guards abandoned and the results, so a
  // block finishing after the timeout cannot write into an answer the caller has left.
  struct Answer {
    std::mutex mutex;
    bool abandoned = false;
    std::optional<PropertyList> properties;
    platform::Error error;
  };
  auto answer = std::make_shared<Answer>();
  platform::Semaphore answered;
  const bool scheduled =
      schedule("APMConditionalUserPropertyController:161", [answer, answered, prefixText, originText](auto& self) {
        std::optional<PropertyList> properties;
        platform::Error error;
        std::shared_ptr<Engine> worker = self.engine();
        // Enablement is checked again on the worker, because it can change between scheduling and
        // running.
        std::shared_ptr<APMDatabase> db = worker && worker->isEnabled() ? worker->database() : nullptr;
        if (!db) {
          monitor()->logWithLevel(APMLogLevel::Warning, 11005,
                                  "Cannot query for conditional user properties. Analytics is disabled");
        } else {
          properties = db->conditionalUserPropertiesWithPrefix(prefixText, originText, &error);
        }
        {
          std::lock_guard lock(answer->mutex);
          if (!answer->abandoned) {
            answer->properties = std::move(properties);
            answer->error = std::move(error);
          }
        }
        // Signals even when there is no database, so the caller is not held for the full wait by a
        // disabled engine.
        answered.signal();
      });
  if (!scheduled) {
    monitor()->logWithLevel(APMLogLevel::Warning, 11005,
                            "Cannot query for conditional user properties. Analytics is disabled");
    return std::nullopt;
  }
  const bool timedOut = answered.wait(kQueryWaitSeconds);
  // Held while the flags are read, so the worker cannot write between the timeout check and the
  // read.
  std::lock_guard lock(answer->mutex);
  if (timedOut) {
    // A late answer is dropped.
    answer->abandoned = true;
    return std::nullopt;
  }
  // Nothing is logged for a null result with no error, as when the worker found analytics disabled
  // and logged that itself.
  if (!answer->properties && !answer->error.ok()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11006,
                            "Cannot query for conditional user properties. Name prefix, origin, error", prefixText,
                            originText, answer->error);
  }
  return std::move(answer->properties);
}

// --- worker queue: set and remove --------------------------------------------------------------

void APMConditionalUserPropertyController::setConditionalUserPropertyOnWorkerQueue(
    const std::shared_ptr<APMConditionalUserProperty>& property) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setConditionalUserPropertyOnWorkerQueue");
  std::shared_ptr<Engine> current = engine();
  // Unlike the event hook, set and remove also require the engine to be enabled.
  std::shared_ptr<APMDatabase> db = current && current->isEnabled() ? current->database() : nullptr;
  if (!db) {
    monitor()->logWithLevel(APMLogLevel::Warning, 11007, "Cannot set conditional user property. Analytics is disabled");
    return;
  }
  if (!property) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 11008,
                            "Cannot set nil conditional user property on worker queue");
    return;
  }
  const std::string& name = property->name();
  std::shared_ptr<APMEvent> triggered;
  // Marked Some before writing. A wrong Some only costs one transaction per event, while a stale
  // None would let events skip the property being stored.
  noteStored(db, Stored::Some);
  const bool committed = db->performTransaction([&] {
    // Reset at the start of the block, so triggered carries only what the last run of the block
    // decided.
    triggered = nullptr;
    // Changes go to a copy, so the request object itself stays as it was sent.
    APMConditionalUserProperty updated = *property;
    platform::Error error;
    std::shared_ptr<APMConditionalUserProperty> stored = db->conditionalUserPropertyWithName(name, &error);
    // A null result with no error means no property of that name is stored.
    if (!stored && !error.ok()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 11009,
                              "Cannot query conditional user property. Name, origin, error", name, updated.origin(),
                              error);
      return false;
    }
    // A different origin only warns; it is replaced by the stored one only when the stored
    // property is active.
    if (stored && stored->origin() != updated.origin()) {
      monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 11010,
                              "Updating a conditional user property with different origin. Name, origin, saved origin",
                              name, updated.origin(), stored->origin());
    }
    // An active property takes a new value but keeps its trigger fields. An inactive one with no
    // trigger name is activated now, with its triggered time set to its creation time. Any other
    // property is stored waiting for its trigger event.
    const bool wasActive = stored && stored->isActive();
    bool activatedNow = false;
    if (wasActive) {
      // An active property keeps what triggered it.
      updated.setOrigin(stored->origin());
      updated.setCreationTimestamp(stored->creationTimestamp());
      updated.setTriggerEventName(stored->triggerEventName());
      updated.setTriggeredEvent(stored->triggeredEvent());
      updated.setTriggerTimeout(stored->triggerTimeout());
    } else if (!hasTriggerEventName(updated)) {
      updated.setActive(true);
      updated.setTriggeredTimestamp(updated.creationTimestamp());
      activatedNow = true;
    }
    // The user attribute is written only for a property active here; a failed write is logged, but
    // the property row is still written.
    if (updated.isActive()) {
      std::shared_ptr<APMUserAttribute> attribute =
          APMUserAttribute::initWithOrigin(updated.origin(), name, updated.value(), updated.triggeredTimestamp());
      platform::Error attributeError;
      if (attribute && db->updateUserAttribute(attribute.get(), &attributeError)) {
        monitor()->logWithLevel(APMLogLevel::Debug, 11012, "User property updated. Name, origin", name,
                                updated.origin());
      } else {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 11011,
                                "Cannot update user property from conditional user property. Name, origin, error", name,
                                updated.origin(), attributeError);
      }
      // Only a property activated by this call logs its triggered event; setting an already active
      // one logs nothing.
      if (activatedNow)
        triggered = eventToLog(updated.origin(), updated.triggeredEvent(), updated.triggeredTimestamp());
    }
    if (wasActive) {
      // A property that was active is stored as active, with its original triggered timestamp.
      updated.setActive(true);
      updated.setTriggeredTimestamp(stored->triggeredTimestamp());
    }
    if (!db->updateConditionalUserProperty(&updated, &error)) {
      // Rolled back: the user property written above is undone with it, and
      // nothing is reported as triggered.
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 11014,
                              "Cannot insert user property from conditional user property. Name, origin, error", name,
                              updated.origin(), error);
      triggered = nullptr;
      return false;
    }
    monitor()->logWithLevel(APMLogLevel::Debug, 11013, "Conditional user property added. Name, origin", name,
                            updated.origin());
    return true;
  });
  // The event is written only after the commit, outside the transaction, and never for a
  // rolled-back set.
  if (committed && triggered) current->writeEventOnWorkerQueue(triggered);
}

void APMConditionalUserPropertyController::removeConditionalUserPropertyOnWorkerQueue(
    const std::shared_ptr<APMConditionalUserProperty>& property) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("removeConditionalUserPropertyOnWorkerQueue:");
  std::shared_ptr<Engine> current = engine();
  std::shared_ptr<APMDatabase> db = current && current->isEnabled() ? current->database() : nullptr;
  if (!db) {
    monitor()->logWithLevel(APMLogLevel::Warning, 11015,
                            "Cannot remove conditional user property. Analytics is disabled");
    return;
  }
  if (!property) {
    monitor()->logWithLevel(APMLogLevel::Error, 11016, "Cannot remove nil conditional user property on worker queue");
    return;
  }
  const std::string& name = property->name();
  const std::string& origin = property->origin();
  std::shared_ptr<APMEvent> cleared;
  // Unknown makes the next event count the rows again, since a removal may leave the table empty.
  noteStored(db, Stored::Unknown);
  const bool committed = db->performTransaction([&] {
    cleared = nullptr;
    platform::Error error;
    std::shared_ptr<APMConditionalUserProperty> stored = db->conditionalUserPropertyWithName(name, &error);
    if (!stored && !error.ok()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 11017,
                              "Cannot query conditional user property to remove. Name, origin, error", name, origin,
                              error);
      return false;
    }
    // Removing a property that does not exist commits with only a warning, and logs no event.
    if (!stored) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 11018,
                              "Cannot remove nonexistent conditional user property. Name, origin", name, origin);
      return true;
    }
    if (!db->deleteConditionalUserPropertyWithName(name, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 11019,
                              "Cannot delete conditional user property. Name, origin, error", name, origin, error);
      return false;
    }
    // The user attribute is deleted only for an active property, since a waiting one never wrote
    // it.
    if (stored->isActive() && !db->deleteUserAttributeWithName(name, &error)) {
      monitor()->logWithLevel(
          APMLogLevel::ErrorSampled, 11020,
          "Cannot remove conditional user property. Failed to delete the user property. Name, origin, error", name,
          origin, error);
      return false;
    }
    // Logged with the stored property's origin and the request's event, stamped at removal time.
    cleared = eventToLog(stored->origin(), property->expiredEvent(), now());
    return true;
  });
  if (committed && cleared) current->writeEventOnWorkerQueue(cleared);
}

// --- worker queue: the event hook ---------------------------------------------------------------

std::optional<APMConditionalUserPropertyController::EventList>
APMConditionalUserPropertyController::processEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("processEventOnWorkerQueue:");
  if (!event) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 10000,
                            "Cannot process nil event for conditional user property");
    return std::nullopt;
  }
  std::shared_ptr<Engine> current = engine();
  // No enablement check here, unlike set and remove.
  std::shared_ptr<APMDatabase> db = current ? current->database() : nullptr;
  if (!db) return std::nullopt;
  // Most applications hold no conditional properties: then nothing can time
  // out, expire or trigger, and the pass needs no transaction.
  if (storedIn(db) == Stored::None) return EventList();
  EventList earlier;
  std::optional<EventList> triggered;
  const bool committed = db->performTransaction([&] {
    // Both are reset at the start of the block, so that only the last run's results reach the code
    // after the commit.
    earlier.clear();
    triggered.reset();
    // Timed-out properties go first, then expired ones, then those the event triggers. Any failed
    // step returns false, so the transaction rolls back all three.
    if (!removeTimedOutCUPWithTimedOutEvents(earlier)) return false;
    if (!removeExpiredCUPWithExpiredEvents(earlier)) return false;
    triggered = updateConditionalUserPropertiesWithEventNameOnWorkerQueue(event->name());
    return triggered.has_value();
  });
  if (!committed) return std::nullopt;
  // Rows were deleted, so the cached row state is no longer known.
  if (!earlier.empty()) noteStored(db, Stored::Unknown);
  for (const std::shared_ptr<APMEvent>& timedOutOrExpired : earlier) {
    // Timed-out and expired events are written here; triggered events are returned to the caller.
    current->writeFilteredEventOnWorkerQueue(timedOutOrExpired);
  }
  return triggered;
}

APMConditionalUserPropertyController::Stored APMConditionalUserPropertyController::storedIn(
    const std::shared_ptr<APMDatabase>& db) {
  {
    std::lock_guard lock(m_storedMutex);
    // The cached state is reused only for the same database and only when known; any other
    // database, or one already freed, forces a count.
    if (m_storedDatabase.lock() == db && m_stored != Stored::Unknown) return m_stored;
  }
  APMSqliteStore* store = db->sqliteStore();
  // Any failure to count returns Unknown without caching it, so the next event counts again.
  if (store == nullptr) return Stored::Unknown;
  platform::Error error;
  std::optional<Value> count = store->rowCountForTableWithName("conditional_properties", &error);
  if (!count || !count->isNumeric()) return Stored::Unknown;
  // For example, a count of 3 gives Some and a count of 0 gives None.
  const Stored stored = count->longLongValue() == 0 ? Stored::None : Stored::Some;
  // None read inside a transaction (an event written with others) may yet be
  // rolled back to stored rows: it is kept only once it is in the file.
  if (stored == Stored::Some || !store->inTransaction()) noteStored(db, stored);
  return stored;
}

void APMConditionalUserPropertyController::noteStored(const std::shared_ptr<APMDatabase>& db, Stored stored) {
  std::lock_guard lock(m_storedMutex);
  m_storedDatabase = db;
  m_stored = stored;
}

bool APMConditionalUserPropertyController::removeTimedOutCUPWithTimedOutEvents(EventList& timedOutEvents) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("removeTimedOutCUPWithTimedOutEvents:");
  std::shared_ptr<Engine> current = engine();
  std::shared_ptr<APMDatabase> db = current ? current->database() : nullptr;
  if (!db) return false;
  platform::Error error;
  // An empty optional marks a failed fetch; an empty list is success with nothing timed out.
  std::optional<PropertyList> timedOut = db->timedOutConditionalUserPropertiesWithError(&error);
  if (!timedOut) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10001,
                            "Cannot fetch timed out conditional user properties. Error", error);
    return false;
  }
  for (const std::shared_ptr<APMConditionalUserProperty>& property : *timedOut) {
    monitor()->logWithLevel(APMLogLevel::Debug, 10002, "Conditional user property has timed out. Name",
                            property->name());
    // Any failed delete returns false at once, leaving the remaining properties to the rollback.
    if (!db->deleteConditionalUserPropertyWithName(property->name(), &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10003,
                              "Cannot delete timed out condition user property. Name, error", property->name(), error);
      return false;
    }
    // The event is stamped now, when the removal runs, not when the timeout passed.
    if (std::shared_ptr<APMEvent> event = eventToLog(property->origin(), property->timedOutEvent(), now())) {
      timedOutEvents.push_back(std::move(event));
    }
  }
  return true;
}

bool APMConditionalUserPropertyController::removeExpiredCUPWithExpiredEvents(EventList& expiredEvents) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("removeExpiredCUPWithExpiredEvents:");
  std::shared_ptr<Engine> current = engine();
  std::shared_ptr<APMDatabase> db = current ? current->database() : nullptr;
  if (!db) return false;
  platform::Error error;
  std::optional<PropertyList> expired = db->expiredConditionalUserPropertiesWithError(&error);
  if (!expired) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10004, "Cannot fetch expired conditional user properties. Error",
                            error);
    return false;
  }
  for (const std::shared_ptr<APMConditionalUserProperty>& property : *expired) {
    const std::string& name = property->name();
    monitor()->logWithLevel(APMLogLevel::Debug, 10005, "Conditional user property has expired. Name, expired event",
                            name, property->expiredEvent() ? property->expiredEvent()->name() : std::string());
    // The user attribute is deleted before the property row; either failure returns false and
    // rolls both back.
    if (!db->deleteUserAttributeWithName(name, &error)) {
      monitor()->logWithLevel(
          APMLogLevel::ErrorSampled, 10006,
          "Cannot remove conditional user property. Failed to delete the user property. Name, origin, error", name,
          property->origin(), error);
      return false;
    }
    if (!db->deleteConditionalUserPropertyWithName(name, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10007,
                              "Cannot delete expired condition user property. Name, error", name, error);
      return false;
    }
    if (std::shared_ptr<APMEvent> event = eventToLog(property->origin(), property->expiredEvent(), now())) {
      expiredEvents.push_back(std::move(event));
    }
  }
  return true;
}

std::optional<APMConditionalUserPropertyController::EventList>
APMConditionalUserPropertyController::updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
    const std::string& eventName) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("updateConditionalUserPropertiesBasedOnEventNameOnWorkerQueue:");
  std::shared_ptr<Engine> current = engine();
  std::shared_ptr<APMDatabase> db = current ? current->database() : nullptr;
  if (!db) return std::nullopt;
  platform::Error error;
  std::optional<PropertyList> waiting = db->triggeredConditionalUserPropertiesWithEventName(eventName, &error);
  if (!waiting) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10008,
                            "Cannot fetch triggering conditional user properties. Event name, error", eventName, error);
    return std::nullopt;
  }
  if (waiting->empty() && (eventName == "ad_impression" || eventName == "in_app_purchase")) {
    // Properties may wait for the internal name of these two public events.
    platform::Error internalError;
    // A failed fetch of the internal name counts as no waiting properties instead of failing the
    // event.
    waiting = db->triggeredConditionalUserPropertiesWithEventName(eventName == "ad_impression" ? "_ai" : "_iap",
                                                                  &internalError)
                  .value_or(PropertyList());
  }
  EventList triggered;
  for (const std::shared_ptr<APMConditionalUserProperty>& property : *waiting) {
    // Each property gets its own now(), so times within one event can differ slightly.
    const double triggeredAt = now();
    const std::string& name = property->name();
    std::shared_ptr<APMUserAttribute> attribute =
        APMUserAttribute::initWithOrigin(property->origin(), name, property->value(), triggeredAt);
    platform::Error attributeError;
    // A failed attribute write is logged, and the property is still marked active below.
    if (attribute && db->updateUserAttribute(attribute.get(), &attributeError)) {
      monitor()->logWithLevel(APMLogLevel::Debug, 10010, "User property updated. Name, origin, value", name,
                              property->origin(), valueText(property->value()));
    } else {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10009,
                              "Cannot update user property from conditional user property. Name, origin, error", name,
                              property->origin(), attributeError);
    }
    if (std::shared_ptr<APMEvent> event = eventToLog(property->origin(), property->triggeredEvent(), triggeredAt)) {
      triggered.push_back(std::move(event));
    }
    // The fetched property is changed in place and stored. A failed update returns nullopt, which
    // fails the caller's transaction and rolls back this event's changes.
    property->setActive(true);
    property->setTriggeredTimestamp(triggeredAt);
    if (!db->updateConditionalUserProperty(property.get(), &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 10011,
                              "Cannot update conditional user property. Name, origin, error", name, property->origin(),
                              error);
      return std::nullopt;
    }
  }
  // An empty list when nothing was waiting on the event's name.
  return triggered;
}
