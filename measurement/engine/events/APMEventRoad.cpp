// APMEventRoad, the engine's event road on the worker queue: from the moment an event
// reaches the worker queue until it is a row of the raw-events table, or is
// dropped. Every drop says why in the monitor; callers learn nothing. The
// daily counts, the event's aggregates row, its metadata and the raw event
// are written in one exclusive transaction: a failure anywhere inside rolls
// all of them back. A logged event and the events its editing created are
// written in one transaction together, each event's write in a savepoint of
// it. What follows a written row outside the database (the first-open
// settings) waits for the commit.
#include "measurement/engine/events/APMEventRoad.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMDefaultIdentitySupport.h"
#include "measurement/base/APMEnvironmentInfo.h"
#include "measurement/base/APMEventEditing.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/bundles/APMBundleIdentifiers.h"
#include "measurement/engine/bundles/APMBundleUtil.h"
#include "measurement/engine/conversion/APMConversionMeasurement.h"
#include "measurement/engine/conversion/APMOnDeviceConversion.h"
#include "measurement/engine/events/APMConditionalUserProperties.h"
#include "measurement/engine/events/APMEventEntry.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/reports/APMEngineReports.h"
#include "measurement/engine/reports/APMSessionReporting.h"
#include "measurement/engine/upload/APMUploader.h"
#include "measurement/engine/user-state/APMUserState.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMLifetimeValueRecorder.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "platform/time/Clock.h"

using platform::Dictionary;
using platform::Value;
// Names compared as views: their sizes first, no length count of the literal.
using namespace std::string_view_literals;

namespace {

constexpr int64_t kErrorNameLengthLimit = 40;

// A name is public when it is non-empty and does not start with an underscore. For example,
// "screen_view" is public, while "_err" and "" are not. The result picks the public daily limit
// and the public name cardinality check.
bool isPublicName(const std::string& name) { return !name.empty() && name[0] != '_'; }

// The events an editing run created, as the engine writes them: origin
// "_o" when that is a string, else "app"; not public; no previous
// timestamp; judged by the logged event's consent.
std::vector<std::shared_ptr<APMEvent>> createdEvents(const std::vector<APMPEvent>& created,
                                                     const std::optional<APMEventConsent>& consent) {
  std::vector<std::shared_ptr<APMEvent>> events;
  events.reserve(created.size());
  for (const APMPEvent& one : created) {
    // An absent "_o" parameter, or one that is not a string, gives the origin "app".
    const Value origin = one.parameterForName("_o");
    std::shared_ptr<APMEvent> made =
        APMEvent::initWithOrigin(origin.isString() ? *origin.asString() : std::string("app"), false, one.name(),
                                 one.timestamp(), 0, one.parameters());
    // An event that initWithOrigin refuses is skipped, so the result can hold fewer events than
    // the editing run created.
    if (!made) continue;
    // The consent is copied from the logged event, so the created events are judged by the consent
    // of the event that made them.
    made->setConsent(consent);
    events.push_back(std::move(made));
  }
  return events;
}

}  // namespace

// Moves the persisted configuration, scheduler, safelist and engine out of the context. The peers
// are not set here.
APMEventRoad::APMEventRoad(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_safelistedEvents(std::move(context.safelistedEvents)),
      m_engine(std::move(context.engine)) {}

// --- entries ----------------------------------------------------------------------------------

void APMEventRoad::handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("handleInternalEventOnWorkerQueue:");
  // An "_err" event gets no default parameters. A "_cmp" event gets the defaults after
  // APMRemoveGadParameters has filtered them. Every other event gets the stored defaults as they
  // are.
  if (event->name() != "_err"sv) {
    if (std::optional<Dictionary> defaults = m_persistedConfig->defaultEventParameters()) {
      event->applyParameters(event->name() == "_cmp"sv ? APMRemoveGadParameters(*defaults) : *defaults, true);
    }
  }
  // The listeners are notified after handling returns, whether the event was written or dropped on
  // its way.
  handleEventOnWorkerQueue(event);
  APMAnalytics::notifyEventListeners(event);
}

void APMEventRoad::handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event) {
  m_scheduler->checkOnWorkerQueue("handleEventOnWorkerQueue:");
  // Noted before the enabled check, so the uploader hears of the event even when analytics is
  // disabled.
  m_peers->uploader.noteEventsBegin();
  if (!m_engine->isEnabled()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23049, "Analytics is disabled. Event not logged");
    return;
  }
  // Returns null when the safelist rejects the event. Otherwise it returns the event or a marked
  // copy of it.
  event = eventAfterSafelistingEvent(event);
  if (!event) return;
  // Session handling comes before the subscription dedupe and the editing. A dropped duplicate can
  // therefore still have extended or started a session.
  processSessionFromEvent(*event);
  // Only a subscription event that dedupeSubscriptionEvent refuses is dropped. Failures to check
  // or prune keep the event.
  if (APMIsSubscriptionEvent(event.get()) && !dedupeSubscriptionEvent(*event)) return;
  if (event->name() == "_ssr"sv && shouldDropDuplicatedSessionStartWithRolloutEvent(*event)) return;
  // The replacement carries the stored feature rollouts in "_ffr". The editing below sees the
  // replacement, not the original.
  if (event->name() == "_ae"sv) event = appExceptionEventWithRirivuduFeatureRollouts(event);
  // The backfill and the "_ssr" write happen before this event's own write, so those rows are
  // stored ahead of it.
  if (event->name() == "_s"sv) writeSessionStartEventOnWorkerQueue(*event);

  // Editing by the configuration's programs; a failure never loses the event.
  // A run cut by the editing's time limit says so instead of the failure.
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // Without settings or an editing object, edited stays false and the error stays ok, so the event
  // is written unedited.
  std::shared_ptr<APMEventEditing> editing = settings ? settings->eventEditing() : nullptr;
  platform::Error error;
  const bool edited = editing && editing->handleEvent(event->editEvent(), &error);
  // A failed run still writes the original, unedited event. Only the report differs between a
  // time-out and another failure.
  if (!error.ok()) {
    writeEventOnWorkerQueue(event);
    if (editing->exceededTimeLimit()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23224, "Event editing took too long. Event name",
                              APMDebugEventName(Value(event->name())));
    } else {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23223, "Event editing failed. Event name",
                              APMDebugEventName(Value(event->name())));
    }
    return;
  }
  // What the programs make of an event is judged by the event's consent.
  const std::optional<APMEventConsent> consent = event->consent();
  if (edited && editing->hasEdits()) {
    // An output that cannot become an event keeps the original event.
    if (std::shared_ptr<APMEvent> replaced = APMEvent::eventFromEditEvent(editing->outputEvent())) {
      event = replaced;
      event->setConsent(consent);
    }
  }
  // With created events, all the writes share one transaction. Otherwise the event's write gets
  // one of its own.
  if (edited && editing->hasCreatedEvents()) {
    writeEventWithCreatedEventsOnWorkerQueue(event, createdEvents(editing->eventsToLog(), consent));
  } else {
    writeEventOnWorkerQueue(event);
  }
  // Runs after every write path that reaches this point, whether the writes committed or not.
  m_peers->uploader.updateScheduleAfterEvents();
}

// The event and the events its editing created in one transaction: one
// commit, and one wait for the disk, for them all, however many the run made
// (its budget bounds their number). Each event's write keeps a savepoint of
// its own, so a failed one undoes that event alone. A failed commit stores
// none of them: the upload plan forgets what their writes noted, and what
// follows the rows waits for the commit (APMDatabase::afterCommit).
void APMEventRoad::writeEventWithCreatedEventsOnWorkerQueue(const std::shared_ptr<APMEvent>& event,
                                                            const std::vector<std::shared_ptr<APMEvent>>& created) {
  // Without a database the event goes alone to writeEventOnWorkerQueue. It gets no created events
  // and no shared transaction.
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) {
    writeEventOnWorkerQueue(event);  // dropped on its way, as any event without a database
    return;
  }
  // The block returns false when the transaction was lost part way, and committed reports the
  // outcome.
  const bool committed = performEventWritesOnWorkerQueue(*db, [&] {
    writeEventOnWorkerQueue(event);
    for (const std::shared_ptr<APMEvent>& made : created) {
      // SQLite ends the transaction by itself on some failures (a full disk,
      // an I/O error); the writes left would only fail one by one.
      if (!db->sqliteStore()->inTransaction()) return false;
      writeEventOnWorkerQueue(made);
    }
    return true;
  });
  // One report covers the whole group, naming the logged event and how many events its editing
  // created.
  if (!committed) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23226,
                            "Data loss. Cannot store an event with the events its editing created. Event "
                            "name, created events",
                            APMDebugEventName(Value(event->name())), static_cast<long long>(created.size()));
  }
}

// Each group of event writes passes through here, so the uploader and the row cache see every
// transaction's start and end.
bool APMEventRoad::performEventWritesOnWorkerQueue(APMDatabase& db, const std::function<bool()>& block) {
  m_scheduler->checkOnWorkerQueue("performEventWritesOnWorkerQueue");
  // Both caches take the connection's state at the same moments: read once.
  APMUploaderView& uploader = m_peers->uploader;
  // The connection state is read once per transaction start and handed to both caches. The
  // uploader begins first and ends last, so the two calls nest.
  auto writes = [&] {
    APMDatabaseStateRead now(db);
    uploader.noteWriteBegins(now);
    m_rowCache.beginWrite(now);
    return block();
  };
  // Run within the call: the function refers to the block, no copy of it.
  const bool committed = db.performTransaction(std::ref(writes));
  // The state is read again after the transaction ends, so both caches learn the final state and
  // whether it committed.
  APMDatabaseStateRead now(db);
  m_rowCache.endWrite(now, committed);
  uploader.noteWriteEnds(now, committed);
  return committed;
}

// --- the gates before writing -----------------------------------------------------------------

std::shared_ptr<APMEvent> APMEventRoad::eventAfterSafelistingEvent(const std::shared_ptr<APMEvent>& event) {
  // An empty safelist lets every event through unchanged and unmarked.
  if (m_safelistedEvents.empty()) return event;
  if (std::find(m_safelistedEvents.begin(), m_safelistedEvents.end(), event->name()) == m_safelistedEvents.end()) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23174, "Event dropped. Reason: not in allowlist. Event name, origin",
                            APMDebugEventName(Value(event->name())), event->origin());
    return nullptr;
  }
  Dictionary parameters = event->parameters();
  // A passing event is marked with "ga_safelisted" set to 1. If the copy fails, the original is
  // kept without the mark.
  parameters.set("ga_safelisted", APMValue::objectWithInt64(1));
  std::shared_ptr<APMEvent> copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

void APMEventRoad::processSessionFromEvent(const APMEvent& event) {
  // While the app is active, the whole method is skipped. That includes the removal of session
  // user properties below.
  if (m_peers->sessions.isAppActive()) return;
  if (event.parameters().contains("extend_session")) {
    APMValuePtr extend = parameter(event, "extend_session");
    // Only the int64 value 1 acts. For example, the string "1" or the int64 2 only gets the
    // warning.
    if (extend && extend->isInt64() && extend->int64Value() == 1) {
      // A background event with extend_session starts a new session at the event's timestamp when
      // the session has expired. Otherwise it extends the current one.
      if (m_peers->sessions.isSessionExpiredOnWorkerQueue()) {
        m_peers->reports.reportSessionStartOnWorkerQueueWithTimestamp(event.timestamp(), true);
      } else {
        m_peers->sessions.extendSessionOnWorkerQueue();
      }
    } else {
      monitor()->logWithLevel(APMLogLevel::Warning, 23179,
                              "extend_session is a reserved parameter. To extend or start a session in the background, "
                              "set an event parameter {@'extend_session': @1}");
    }
  }
  // Expiry is checked again after any start or extension above, and the session user properties
  // are removed only while it still reads as expired.
  if (m_peers->sessions.isSessionExpiredOnWorkerQueue()) m_peers->reports.removeSessionUserPropertiesOnWorkerQueue();
}

bool APMEventRoad::dedupeSubscriptionEvent(const APMEvent& event) {
  APMValuePtr subscriptionID = parameter(event, "_did");
  // An event without an int64 "_did", or one logged with no database, is kept without a dedupe.
  if (!subscriptionID || !subscriptionID->isInt64()) return true;
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return true;
  const Value productID = event.parameters().get("product_id");
  platform::Error error;
  std::optional<bool> inserted =
      db->insertIfNotDuplicateSubscriptionID(std::to_string(subscriptionID->int64Value()), &error);
  // A failed insert is reported, but the event is kept. A nullopt here means the database call
  // failed, not that the ID was a duplicate.
  if (!inserted) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23181, "Failed to save subscription ID. Product ID, error",
                            productID, error);
  } else if (!*inserted) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23182,
                            "Event dropped. Reason: Subscription purchase is a duplicate. Product ID", productID);
    return false;
  }
  platform::Error pruneError;
  // Pruning runs after every non-duplicate check, so the stored IDs stay within the database's
  // limit.
  std::optional<int32_t> deleted = db->deleteSubscriptionsOverLimit(&pruneError);
  if (!deleted) {
    // The new ID is stored already: dropping the event would lose the
    // purchase and make every later report of it a duplicate.
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23183,
                            "Failed to delete older subscription records. Error", pruneError);
    return true;
  }
  if (*deleted != 0) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23184, "Deleted older subscription records beyond limit",
                            static_cast<long long>(*deleted));
  }
  return true;
}

bool APMEventRoad::shouldDropDuplicatedSessionStartWithRolloutEvent(const APMEvent& event) {
  // Reads the rollouts stored by the last kept "_ssr" event, to compare with this one's "_ffr".
  const std::optional<std::string> stored = m_persistedConfig->ririvuduFeatureRollouts();
  const bool hasRollouts = event.parameters().contains("_ffr");
  APMValuePtr rollouts = parameter(event, "_ffr");
  const bool isString = rollouts && rollouts->isString();
  const std::string text = isString ? rollouts->stringValue().value_or("") : std::string();
  // Dropped when the string equals the stored value, or when nothing is stored and the event has
  // an empty string or no "_ffr" at all. For example, stored "a" with "a" is dropped, while stored
  // "a" with "b" is kept and stores "b".
  const bool duplicate =
      (stored && isString && text == *stored) || (!stored && isString && text.empty()) || (!stored && !hasRollouts);
  if (duplicate) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 23191, "Feature rollouts value is a duplicate, dropping event");
    return true;
  }
  // A non-empty string becomes the stored value. Anything else clears it, and a non-string "_ffr"
  // is reported as well.
  if (isString && !text.empty()) {
    m_persistedConfig->setRirivuduFeatureRollouts(text);
  } else {
    if (hasRollouts && !isString) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23190,
                              "Unable to process ririvudu feature rollouts, value is not a string.");
    }
    m_persistedConfig->setRirivuduFeatureRollouts(std::nullopt);
  }
  return false;
}

std::shared_ptr<APMEvent> APMEventRoad::appExceptionEventWithRirivuduFeatureRollouts(
    const std::shared_ptr<APMEvent>& event) {
  // With no stored rollouts, the event is returned unchanged.
  const std::optional<std::string> stored = m_persistedConfig->ririvuduFeatureRollouts();
  if (!stored) return event;
  Dictionary parameters = event->parameters();
  // The stored value overwrites any "_ffr" the event already carried. A failed copy keeps the
  // original.
  parameters.set("_ffr", APMValue::objectWithString(*stored));
  std::shared_ptr<APMEvent> copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

void APMEventRoad::writeSessionStartEventOnWorkerQueue(const APMEvent& event) {
  APMValuePtr sessionID = parameter(event, "_sid");
  APMValuePtr sessionNumber = parameter(event, "_sno");
  // The backfill needs both "_sid" and "_sno". With either one missing, earlier events keep their
  // parameters.
  if (sessionID && sessionNumber) m_peers->eventEntry.backfillSessionID(sessionID, sessionNumber);
  // The "_ssr" event is stamped with the current time, not the session start's. It goes straight
  // to writeEventOnWorkerQueue, past the safelist, session and duplicate checks.
  if (std::optional<std::string> rollouts = m_persistedConfig->ririvuduFeatureRollouts()) {
    std::shared_ptr<APMEvent> sessionStart =
        APMEvent::initWithOrigin("auto", false, "_ssr", platform::Clock::current()->now(), 0,
                                 Dictionary{{"_ffr", APMValue::objectWithString(*rollouts)}});
    if (sessionStart) writeEventOnWorkerQueue(sessionStart);
  }
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // The on-device conversion protocol starts only when the settings exist and enable it.
  if (settings && settings->PSMSessionStartEnabled())
    m_peers->onDeviceConversion.initiateODMSessionStartProtocolWithTimestamp(event.timestamp());
}

// --- writing ------------------------------------------------------------------------------------------

void APMEventRoad::writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("writeEventOnWorkerQueue:");
  monitor()->logWithLevel(APMLogLevel::Debug, 23051, "Logging event: origin, name, params", event->origin(),
                          debugEventNameAt(APMLogLevel::Debug, event->name()),
                          parametersDescriptionAt(APMLogLevel::Debug, *event));
  // A nullopt means the conditional user properties could not be processed. The event is still
  // written, and no triggered events follow.
  std::optional<std::vector<std::shared_ptr<APMEvent>>> triggered =
      m_peers->conditionalUserProperties.processConditionalUserPropertiesOnWorkerQueue(event);
  if (!triggered) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23050,
                            "Unable to process conditional user property. Event name, origin",
                            APMDebugEventName(Value(event->name())), event->origin());
  }
  // The event is written before the events it triggered. Those go to
  // writeFilteredEventOnWorkerQueue directly, so their own conditional properties are not
  // processed.
  writeFilteredEventOnWorkerQueue(event);
  if (triggered) {
    for (const std::shared_ptr<APMEvent>& follow : *triggered) writeFilteredEventOnWorkerQueue(follow);
  }
}

void APMEventRoad::writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("writeFilteredEventOnWorkerQueue:");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  std::shared_ptr<APMDatabase> db = m_engine->database();
  // Without settings or a database, the event is dropped with no report.
  if (!settings || !db) return;
  const std::string& name = event->name();
  if (settings->isEventBlocklisted(name)) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23052, "Rejected event. Event name",
                            APMDebugEventName(Value(name)));
    // An error event is logged only when neither blocklist flag is set. It is never logged for
    // "_err" itself.
    if (!settings->blocklistPublic() && !settings->blocklistInternal() && name != "_err"sv) {
      APMLogErrorEvent(11, Value(name), kErrorNameLengthLimit, Value(name));
    }
    return;
  }
  const WriteComponents components{*db, *settings, m_engine->identity()};
  if (components.identity) components.identity->updateIdentifiers();
  // The default conversion flag is set before the daily counts and the real-time decision read it.
  if (APMIsDefaultConversionEventName(name)) event->setConversion(true);

  APMEventRowCache& rows = m_rowCache;
  // The lifetime value, the daily counts and the event's rows are written in one transaction. Any
  // false return makes the whole block fail.
  auto writes = [&] {
    if (!updateLifetimeValueWithEvent(*event)) return false;
    platform::Error error;
    std::optional<APMDailyCounts> counts = rows.dailyCounts(*db, &error);
    if (!counts) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23054, "Data loss. Unable to query daily event counts. Error",
                              error);
      return false;
    }
    const bool isPublic = isPublicName(name);
    // shouldProcessEvent also updates counts in place. They are written back even when the event
    // is dropped, so a dropped event still counts.
    const bool keep = shouldProcessEvent(*event, *counts, isPublic, components);
    const bool realtime = isRealtimeEvent(*event, *counts, *settings);
    if (!rows.updateDailyCounts(*db, *counts, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23061,
                              "Data loss. Unable to update daily event counts. Name, error",
                              APMDebugEventName(Value(name)), error);
      return false;
    }
    // A dropped event returns true, so its counts commit although no row is written.
    return keep ? writeEvent(*event, isPublic, realtime, components) : true;
  };
  // Run within the call: the function refers to the block, no copy of it.
  performEventWritesOnWorkerQueue(*db, std::ref(writes));
}

bool APMEventRoad::updateLifetimeValueWithEvent(const APMEvent& event) {
  // Events that are not purchases pass. A purchase whose lifetime value cannot be recorded fails
  // the whole write.
  if (!APMLifetimeValueRecorder::isPurchaseEvent(event)) return true;
  if (m_peers->conversion.recordLifetimeValueOnWorkerQueue(event)) return true;
  monitor()->logWithLevel(
      APMLogLevel::ErrorSampled, 23053, "Cannot record lifetime value of event. Name, currency code, transaction value",
      APMDebugEventName(Value(event.name())), event.parameters().get("currency"), event.parameters().get("value"));
  return false;
}

bool APMEventRoad::shouldProcessEvent(const APMEvent& event, APMDailyCounts& dailyCounts, bool isPublicEvent,
                                      const WriteComponents& components) {
  APMRemoteConfig* const settings = &components.settings;
  const int32_t today = static_cast<int32_t>(components.db.currentDay());
  // On a new day the counts are reset before any limit is compared.
  if (dailyCounts.day() != today) dailyCounts.resetWithNewDay(today);
  const std::string& name = event.name();
  // Made for a drop's report only.
  auto debugName = [&name] { return APMDebugEventName(Value(name)); };

  const int64_t maxEvents = settings->maxEventsPerDay();
  // Zero or more means the total is at or over the limit. For example, with a limit of 100000, a
  // count of 100000 gives an excess of 0 and the event is dropped.
  const int64_t excess = static_cast<int64_t>(dailyCounts.allEventsCount()) - maxEvents;
  bool dropped = false;
  bool droppedUnderTotalLimit = false;
  // The total limit is checked first. An event over it skips the error and public limits.
  if (excess >= 0) {
    dropped = true;
    // Reported at the limit itself and at every 1000th event past it: excess 0, 1000, 2000 and so
    // on.
    if (excess % 1000 == 0) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23055, "Data loss. Too many events logged. Name, limit",
                              debugName(), maxEvents);
    }
  } else if (name == "_err"sv) {
    const int64_t maxErrors = settings->maxErrorEventsPerDay();
    const int64_t over = static_cast<int64_t>(dailyCounts.errorEventsCount()) - maxErrors;
    if (over >= 0) {
      dropped = droppedUnderTotalLimit = true;
      if (over % 1000 == 0) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23056, "Too many error events logged. Error code, limit",
                                event.parameters().get("_err"), maxErrors);
      }
    }
  } else if (isPublicEvent) {
    const int64_t maxPublic = settings->maxPublicEventsPerDay();
    const int64_t over = static_cast<int64_t>(dailyCounts.publicEventsCount()) - maxPublic;
    if (over >= 0) {
      dropped = droppedUnderTotalLimit = true;
      if (over % 1000 == 0) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23057,
                                "Data loss. Too many public events logged. Name, limit", debugName(), maxPublic);
      }
      // The error event is logged for every public event over the limit, not only every 1000th.
      APMLogErrorEvent(16, Value(name), kErrorNameLengthLimit, Value(name));
    }
  }

  if (name == "_err"sv) {
    dailyCounts.incrementErrorEventsCountForCurrentDay(today);
  } else {
    // An event counts once plus what APMCountArrayParameterItems returns. For example, a result of
    // 2 adds 3 to the counts.
    const int32_t effectiveCount = 1 + APMCountArrayParameterItems(&event);
    dailyCounts.incrementCountsForCurrentDay(today, isPublicEvent, false, effectiveCount);
  }
  // An event dropped under the error or public limit is taken back out of the total, so it does
  // not use up the all-events budget.
  if (droppedUnderTotalLimit) dailyCounts.decrementAllEventsCount();
  return !dropped;
}

bool APMEventRoad::isRealtimeEvent(APMEvent& event, const APMDailyCounts& dailyCounts, APMRemoteConfig& settings) {
  const std::string& name = event.name();
  const bool conversion = event.isConversion() || settings.isEventCustomConversion(name);
  const bool debugMode = monitor()->isDebugModeEnabled();
  const bool limited = APMIsSubjectToRealtimeLimit(name, debugMode);
  const int32_t maxRealtime = settings.maxRealtimeEventCountPerDay();
  // Computed from the counts before the real-time flag is lowered below. A conversion stays
  // eligible while under the real-time limit or when the name is not subject to it.
  const bool fromConversion = conversion && (dailyCounts.realtimeCount() < maxRealtime || !limited);
  // Only an event already marked real-time and subject to the limit loses the mark, once the day's
  // real-time count reaches the maximum.
  if (event.isRealtime() && limited && dailyCounts.realtimeCount() >= maxRealtime) {
    event.setRealtime(false);
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23060,
                            "Too many real-time events. Event is no longer real-time. Event name, parameters",
                            APMDebugEventName(Value(name)), parametersDescription(event));
  }
  if (APMIsDCURealtimeEvent(name, debugMode) && event.isRealtime() &&
      dailyCounts.dcuRealtimeCount() >= settings.maxRealtimeDCUEventCountPerDay()) {
    event.setRealtime(false);
  }
  // In debug mode this marks the event real-time again after the limits above. Debug mode
  // overrides them.
  maybeAddDebugAndRealtimeParameters(event);
  return fromConversion || event.isRealtime();
}

void APMEventRoad::maybeAddDebugAndRealtimeParameters(APMEvent& event) {
  // Outside debug mode the event is left as it is.
  if (!monitor()->isDebugModeEnabled()) return;
  event.setRealtime(true);
  event.setDebug(true);
  monitor()->logWithLevel(APMLogLevel::Debug, 23073,
                          "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
                          APMDebugEventName(Value(event.name())), parametersDescription(event));
}

namespace {

// What the steps of one event's write share: its database, row cache,
// monitor and the event's name (as report text only for a failure's report).
struct EventWrite {
  APMDatabase& db;
  APMEventRowCache& rows;
  APMMonitor& log;
  const std::string& name;
  // The debug name is built only when a failure is reported.
  std::string debugName() const { return APMDebugEventName(Value(name)); }
};

// 1, 2. The name's aggregates row, made the first time the name is written.
bool ensureEventAggregatesRow(const EventWrite& write, APMRemoteConfig& settings, const std::string& name,
                              bool isPublicEvent) {
  platform::Error error;
  // The row cache answers for names it already knows. Otherwise it reads the database.
  const std::optional<bool> hasAggregates = write.rows.hasEventAggregates(write.db, name, &error);
  if (!hasAggregates) {
    write.log.logWithLevel(APMLogLevel::ErrorSampled, 23063, "Cannot query event aggregates. Name, error",
                           write.debugName(), error);
    return false;
  }
  // A name that already has a row passes without the cardinality check.
  if (*hasAggregates) return true;
  if (isPublicEvent) {
    std::optional<Value> count = write.db.publicEventCount(&error);
    if (!count) {
      write.log.logWithLevel(APMLogLevel::ErrorSampled, 23064, "Cannot query event count. Error", error);
      return false;
    }
    // Only new public names are capped. For example, with a cap of 500 and 500 public names
    // stored, a new public name fails the write. Internal names always get a row.
    if (count->longLongValue() >= settings.maxEventNameCardinality()) {
      write.log.logWithLevel(APMLogLevel::ErrorSampled, 23065, "Cannot set event. Reached limit on set events. Name",
                             write.debugName());
      APMLogErrorEvent(8, Value(name), kErrorNameLengthLimit, Value(name));
      return false;
    }
  }
  // A new name's row starts with all four counts at zero.
  std::shared_ptr<APMEventAggregates> aggregates = APMEventAggregates::initWithName(name, 0, 0, 0, 0);
  if (!aggregates || !write.rows.updateEventAggregates(write.db, *aggregates, &error)) {
    write.log.logWithLevel(APMLogLevel::ErrorSampled, 23066, "Data loss. Cannot record event aggregates. Error", error);
    return false;
  }
  return true;
}

// 5. On-device measurement values: each stored value in force goes into the
// metadata; one that cannot be read is left out.
void readOnDeviceMeasurementValues(const EventWrite& write, APMEventMetadataInputs& inputs) {
  struct StoredValue {
    const char* name;
    int64_t code;
    const char* message;
  };
  // In the order of the metadata's slots.
  static constexpr StoredValue kStoredValues[APMEventMetadataInputs::kOnDeviceValueCount] = {
      {"odm1_value", 23287, "Failed to query ODM value. Error"},
      {"odm1_session_value", 23288, "Failed to query ODM session value. Error"},
      {"odm2_value", 23291, "Failed to query ODM value. Error"},
      {"odm1_group_id", 23302, "Failed to query ODM group ID. Error"},
  };
  // Made once: every event looks them up by name.
  using Names = std::array<std::string, APMEventMetadataInputs::kOnDeviceValueCount>;
  // The names are built once and never freed, so the lookups below do not build a string for each
  // event.
  static const Names* const kNames = [] {
    auto* names = new Names;
    for (size_t index = 0; index < names->size(); ++index) (*names)[index] = kStoredValues[index].name;
    return names;
  }();
  // Emplacing clears the values read for the previous event. A slot left unread stays empty.
  auto& values = inputs.onDeviceValues.emplace();
  for (size_t index = 0; index < APMEventMetadataInputs::kOnDeviceValueCount; ++index) {
    const StoredValue& stored = kStoredValues[index];
    platform::Error valueError;
    std::optional<APMDatabase::Record> row = write.rows.ODMValueWithName(write.db, (*kNames)[index], &valueError);
    // A failed read is reported and its slot is left empty. An absent row is not an error and is
    // skipped silently.
    if (!valueError.ok()) {
      write.log.logWithLevel(APMLogLevel::WarningSampled, stored.code, stored.message, valueError);
      continue;
    }
    if (!row) continue;
    const Value* setTimestamp = row->find("set_timestamp");
    const Value* text = row->find("value");
    // A row missing either field, or with either one null, adds nothing.
    if (setTimestamp == nullptr || text == nullptr || setTimestamp->isNull() || text->isNull()) continue;
    // The stored timestamp in seconds becomes milliseconds. For example, 1.5 becomes 1500.
    values[index] = APMEventMetadataInputs::OnDeviceValue{APMMillisecondsFromSeconds(setTimestamp->doubleValue()),
                                                          text->stringValue()};
  }
}

// 8-10. Metadata, storage limit, raw event. The metadata is encoded once:
// its row and the raw event's fingerprint come from the same bytes.
bool storeRawEvent(const EventWrite& write, const APMEvent& event, const platform::Bytes* metadataBytes,
                   bool isRealtime, APMUploaderView& uploader) {
  APMDatabase& db = write.db;
  platform::Error error;
  int64_t metadataFingerprint = 0;
  // Without encoded bytes, the metadata row cannot be written, and the event is lost.
  if (metadataBytes == nullptr ||
      !write.rows.insertIfNotExistsRawEventMetadataBytes(db, *metadataBytes, &metadataFingerprint, &error)) {
    write.log.logWithLevel(APMLogLevel::ErrorSampled, 23068, "Data loss. Cannot record event metadata. Error", error);
    return false;
  }
  // Raw events over the absolute limit are deleted before the insert, so the new event is not the
  // one removed.
  std::optional<int32_t> deleted =
      write.rows.writeOtherRows(db, [&] { return db.deleteRawEventsOverAbsoluteLimit(&error); });
  if (!deleted) {
    write.log.logWithLevel(APMLogLevel::ErrorSampled, 23069,
                           "Data loss. Unable to check raw event storage limit. Error", error);
    return false;
  }
  if (*deleted != 0) {
    // The uploader is told of the deletion, so its counts do not include the deleted rows.
    uploader.noteRawEventsDeleted();
    write.log.logWithLevel(APMLogLevel::WarningSampled, 23070,
                           "Data loss. Too many events stored on disk. Deleted count",
                           static_cast<long long>(*deleted));
  }
  if (!write.rows.writeOtherRows(db,
                                 [&] { return db.insertRawEvent(&event, metadataFingerprint, isRealtime, &error); })) {
    write.log.logWithLevel(APMLogLevel::ErrorSampled, 23071, "Data loss. Cannot record raw event. Error", error);
    return false;
  }
  // Noted only after a successful insert. A rolled-back transaction is undone through
  // noteWriteEnds.
  uploader.noteRawEvent(event.timestamp(), isRealtime);
  return true;
}

}  // namespace

bool APMEventRoad::writeEvent(const APMEvent& event, bool isPublicEvent, bool isRealtime,
                              const WriteComponents& components) {
  APMDatabase* const db = &components.db;
  const std::shared_ptr<APMMonitor>& log = monitor();
  const std::string& name = event.name();
  APMEventRowCache& rows = m_rowCache;
  const EventWrite write{*db, rows, *log, name};
  // Without an aggregates row, nothing else of the event is written.
  if (!ensureEventAggregatesRow(write, components.settings, name, isPublicEvent)) return false;

  // 3, 4. The metadata: identity, consent and user properties in force.
  const std::shared_ptr<APMIdentity>& id = components.identity;
  // This property is set before the user properties are read, so it can appear in this event's
  // metadata.
  if (id && id->shouldSetLastAdvertisingIDResetUserProperty())
    m_peers->userState.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  platform::Error error;
  bool readWholeTable = false;
  std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> attributes =
      rows.userAttributesIncludingInternal(*db, &error, &readWholeTable);
  if (!attributes) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23067, "Data loss. Cannot query user properties. Error", error);
    return false;
  }
  // The inputs are a member reused from event to event. Each part is set again or reset by the
  // reads below.
  APMEventMetadataInputs& inputs = m_metadataInputs;
  readEventMetadataInputs(std::move(*attributes), readWholeTable, event.consent(), id, &components.settings, inputs);
  readOnDeviceMeasurementValues(write, inputs);

  // 6. Which consent status and clients are known.
  const bool consentStatusKnown = APMDefaultIdentitySupport::sharedInstance()->hasAppDataConsentStatus();
  // Bit 0 says whether the app-data consent status is known. The on-device conversion client bits
  // are OR'd over it.
  inputs.linkedFeatures = (consentStatusKnown ? 1 : 0) | m_peers->conversion.linkedOnDeviceConversionClientBits();
  // Identical inputs can reuse the cached encoding. A null result leads storeRawEvent to fail the
  // write.
  const APMEventMetadataCache::Encoded* metadata = m_metadataCache.encoded(inputs);
  if (!storeRawEvent(write, event, metadata ? &metadata->bytes : nullptr, isRealtime, m_peers->uploader)) return false;

  // 7, 11. The first-open settings follow the row once it is committed.
  // Without an advertising ID only a first open has anything to note.
  const bool hasDeviceID = metadata->hasResettableDeviceID;
  if (hasDeviceID || name == "_f"sv) {
    // The name and timestamp are captured by value, and the task runs only once the transaction
    // commits. A rolled-back write changes no first-open setting.
    db->afterCommit([this, name, timestamp = event.timestamp(), hasDeviceID] {
      noteFirstOpenStateOfWrittenEvent(name, timestamp, hasDeviceID);
    });
  }
  log->logWithLevel(APMLogLevel::Debug, 23072, "Event logged. Event name, event params",
                    debugEventNameAt(APMLogLevel::Debug, name), parametersDescriptionAt(APMLogLevel::Debug, event));
  return true;
}

void APMEventRoad::noteFirstOpenStateOfWrittenEvent(const std::string& name, double timestamp,
                                                    bool hasResettableDeviceID) {
  // 7. A first open without an advertising ID waits for one.
  if (hasResettableDeviceID) {
    // With a device ID present, a first open still waiting for one logs the consented first-open
    // event.
    if (m_persistedConfig->unmatchedFirstOpenWithoutIDFA()) logFirstOpenConsentedEvent(timestamp);
  } else if (name == "_f"sv) {
    // A first open without the ID is remembered, so a later event with the ID can match it.
    m_persistedConfig->setUnmatchedFirstOpenWithoutIDFA(true);
  }
  // 11. One more first open.
  if (name != "_f"sv) return;
  const std::optional<Value> stored = m_persistedConfig->previousFirstOpenCount();
  // A missing or non-positive stored count starts from zero.
  int64_t count = stored ? stored->longLongValue() : 0;
  if (count < 1) count = 0;
  // The count stops at the int64 maximum instead of wrapping. For example, a stored "3" becomes
  // "4", and a missing value becomes "1".
  if (count != std::numeric_limits<int64_t>::max()) ++count;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, count);
  m_persistedConfig->setPreviousFirstOpenCount(Value(std::string(text)));
}

std::shared_ptr<APMPBMeasurementBundle> APMEventRoad::createRawEventMetadataWithUserAttributes(
    const std::vector<std::shared_ptr<APMUserAttribute>>& userAttributes, bool readWholeTable,
    const std::optional<APMEventConsent>& eventConsent) {
  // Builds a fresh inputs value, not the member one. It reads no on-device values and no linked
  // features.
  m_scheduler->checkOnWorkerQueue("createRawEventMetadataWithUserAttributes");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  APMEventMetadataInputs inputs;
  readEventMetadataInputs(userAttributes, readWholeTable, eventConsent, m_engine->identity(), settings.get(), inputs);
  return APMBuildEventMetadata(inputs);
}

void APMEventRoad::readEventMetadataInputs(std::vector<std::shared_ptr<APMUserAttribute>> userAttributes,
                                           bool readWholeTable, const std::optional<APMEventConsent>& eventConsent,
                                           const std::shared_ptr<APMIdentity>& id, APMRemoteConfig* settings,
                                           APMEventMetadataInputs& inputs) {
  // An event without consent takes the current consent from APMConsentSettingsUtil.
  inputs.consent = eventConsent ? *eventConsent : APMConsentSettingsUtil::eventConsent();
  if (id) {
    // An existing identity entry is updated in place. Without an identity, the entry is cleared.
    APMEventMetadataInputs::Identity& read = inputs.identity ? *inputs.identity : inputs.identity.emplace();
    read.appID = id->appID();
    read.fromAppStore = APMIdentity::isFromAppStore();
    read.appVersion = id->appVersion();
  } else {
    inputs.identity.reset();
  }
  inputs.libraryVersion = APMIdentity::redIveduruvezaLibraryVersion();
  // Reset first, so reused inputs without an identity never keep an earlier true.
  inputs.gateOnTrackingAuthorization = false;
  if (id) {
    APMEventMetadataInputs::Identity& read = *inputs.identity;
    id->readRirivuduInstallationID(read.installationID);
    const bool userIDAvailable =
        std::any_of(userAttributes.begin(), userAttributes.end(),
                    [](const std::shared_ptr<APMUserAttribute>& attribute) { return attribute->name() == "_id"sv; });
    // The session number comes from the cache, which is read again only after a configuration
    // write.
    const int64_t sessionNumber = storedSessionNumber();
    const bool sessionExpired = m_peers->sessions.isSessionExpiredOnWorkerQueue();
    inputs.gateOnTrackingAuthorization = settings && settings->gateIDFAOnATTMASEnabled();
    // The identity's own reads in one turn of its queue.
    APMIdentity::MetadataReads& reads = m_identityReads;
    id->metadataReads(sessionNumber, sessionExpired, userIDAvailable, reads);
    read.appIDFromVOD = reads.appIDFromVOD;
    read.sessionStitchingToken = reads.sessionStitchingToken;
    read.appVersionMajor = id->appVersionMajor();
    read.appVersionMinor = id->appVersionMinor();
    read.appVersionRelease = id->appVersionRelease();
    (read.values ? *read.values : read.values.emplace()).assign(*id, reads.values);
  }
  // Generations are unique across settings instances: the count alone tells.
  APMRemoteConfig& consentSettings = settings ? *settings : *APMRemoteConfig::defaultInstance();
  // The extras are rebuilt only when the settings generation changes. Otherwise the cached value
  // is returned.
  inputs.consentExtras = m_consentExtras.get(consentSettings.settingsGeneration(), [&consentSettings] {
    return APMConsentExtrasSettings::of(consentSettings);
  });

  std::shared_ptr<APMEnvironmentInfo> environment = APMEnvironmentInfo::sharedInstance();
  inputs.deviceModel = environment->deviceModel();
  inputs.osVersion = environment->deviceOSVersion();
  APMEnvironmentInfo::LanguageAndOffset languageAndOffset = environment->languageAndTimeZoneOffset();
  inputs.timeZoneOffsetMinutes = languageAndOffset.timeZoneOffsetMinutes;
  inputs.language = std::move(languageAndOffset.language);

  // Both are cleared, because the inputs are reused and an empty user-property list must not keep
  // the last event's messages.
  inputs.userAttributeMessages.reset();
  inputs.npaByName.reset();
  if (!userAttributes.empty()) {
    const UserAttributeMessages& messages = userAttributeMessages(userAttributes);
    inputs.userAttributeMessages = messages.protos;
    // A "_npa" row the whole table's read left out (its value unreadable)
    // reads no better by name.
    if (!messages.hasNPA && !readWholeTable) {
      platform::Error error;
      std::shared_ptr<APMDatabase> db = m_engine->database();
      // The database is read by name only when the partial list had no "_npa". A missing database
      // or row leaves it unset.
      std::shared_ptr<APMUserAttribute> npa = db ? db->userAttributeWithName("_npa", &error) : nullptr;
      if (npa) inputs.npaByName = npa->protoUserAttribute();
    }
  }
  // Moved in last, after userAttributeMessages has read the list.
  inputs.userAttributes = std::move(userAttributes);
  // The on-device values and the linked features are the write's to read.
}

// The stored session number, read again only after a write of the
// persisted configuration.
int64_t APMEventRoad::storedSessionNumber() {
  // Reread only when the write count changes. A session number written elsewhere is seen after the
  // next write.
  return m_sessionNumber.get(m_persistedConfig->writeCount(), [this] { return m_persistedConfig->sessionNumber(); });
}

// User properties never change once made: the same ones give the same
// messages, made again only for a list that holds others.
const APMEventRoad::UserAttributeMessages& APMEventRoad::userAttributeMessages(
    const std::vector<std::shared_ptr<APMUserAttribute>>& userAttributes) {
  UserAttributeMessages& kept = m_userAttributeMessages;
  // The lists compare by their shared pointers, element by element. The same objects in the same
  // order reuse the messages.
  if (kept.source == userAttributes) return kept;
  kept = UserAttributeMessages();
  kept.source = userAttributes;
  for (const std::shared_ptr<APMUserAttribute>& attribute : userAttributes) {
    if (attribute->name() == "_npa"sv) kept.hasNPA = true;
    // A user property without a message adds none, but it still sets hasNPA when it is named
    // "_npa".
    if (std::shared_ptr<APMPBUserAttribute> proto = attribute->protoUserAttribute()) {
      kept.protos.append(APMPBObjectValue(proto));
    }
  }
  return kept;
}

void APMEventRoad::logFirstOpenConsentedEvent(double timestamp) {
  // The flag is cleared at once, so later writes with a device ID do not log a second "_fx".
  m_persistedConfig->setUnmatchedFirstOpenWithoutIDFA(false);
  // The parameters are read now and captured by value for the task.
  const Dictionary parameters = m_peers->eventEntry.firstOpenConsentedEventParams();
  // The "_fx" event is written by a later task on the worker queue, not within this call.
  m_engine->scheduleOnWorkerQueue("APMMeasurement:1025", [timestamp, parameters](APMEventRoad& road) {
    std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin("auto", false, "_fx", timestamp, 0, parameters);
    if (!event) return;
    // Marked real-time, then written through writeEventOnWorkerQueue. That skips the gates of
    // handleEventOnWorkerQueue.
    event->setRealtime(true);
    road.writeEventOnWorkerQueue(event);
  });
}
