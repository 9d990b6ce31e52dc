// APMBundler, event sampling of a bundle's events. Of an event name that the
// configuration gives a sampling rate N (2..65535), about one event in N is
// kept and carries "_sr" = N; the first event of the name on each day of the
// analytics account's time zone is always kept, with "_sr" and "_efs" = 1.
// The sampling state of each name lives in its event aggregates row and
// changes only inside the bundling transaction.
#include <cmath>
#include <map>
#include <mutex>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/engine/bundles/APMBundler.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/crypto/RandomSource.h"

using platform::Value;
using EventSlot = APMPBEventSlot;
using ParamSlot = APMPBEventParamSlot;

namespace {

std::mutex& rollSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

APMBundler::SamplingRollSource& rollSource() {
  static APMBundler::SamplingRollSource source;
  return source;
}

// The day of a time (seconds) in the account's time zone.
int32_t accountDay(double seconds, int32_t offsetMinutes) {
  return static_cast<int32_t>(std::floor((seconds + offsetMinutes * 60.0) / 86400.0));
}

const APMPBMessageView* findParameter(const std::vector<APMPBMessageView>& parameters, const std::string& name) {
  for (const APMPBMessageView& parameter : parameters) {
    if (APMPBGetString(&parameter, ParamSlot::kName) == name) return &parameter;
  }
  return nullptr;
}

// Adds an integer parameter unless the event has one of that name; NO when it
// could not be made.
bool addIntegerParameter(APMPBEvent& event, const std::string& name, int64_t value) {
  if (findParameter(APMPBGetMessageViews(&event, EventSlot::kParams), name) != nullptr) return true;
  std::optional<APMPBMessageView> parameter = APMPBAppendMessage(&event, EventSlot::kParams);
  if (!parameter) return false;
  APMPBSetString(&*parameter, ParamSlot::kName, name);
  APMPBSetInt64(&*parameter, ParamSlot::kIntValue, value);
  return true;
}

// A name's sampling state, made empty on first use.
std::shared_ptr<APMEventAggregates> stateOf(std::map<std::string, std::shared_ptr<APMEventAggregates>>& states,
                                            const std::string& name) {
  std::shared_ptr<APMEventAggregates>& state = states[name];
  if (!state) state = APMEventAggregates::initWithName(name, 0, 0, 0, 0);
  return state;
}

}  // namespace

void APMAddSamplingRateParameter(APMPBEvent& event, int32_t rate) {
  if (!addIntegerParameter(event, "_sr", rate)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23153, "Failed to create sampling rate parameter");
  }
}

void APMBundler::setSamplingRollSource(SamplingRollSource source) {
  std::lock_guard lock(rollSourceMutex());
  rollSource() = std::move(source);
}

bool APMBundler::isEventBundledAfterRoll(int32_t rate) {
  m_scheduler->checkOnWorkerQueue("isEventBundledAfterRoll");
  SamplingRollSource source;
  {
    std::lock_guard lock(rollSourceMutex());
    source = rollSource();
  }
  const auto bound = static_cast<uint32_t>(std::max(rate, 0));
  const uint32_t roll = source ? source(bound) : platform::RandomSource::current()->uniform(bound);
  return roll == 0;
}

bool APMBundler::canEventBeSampled(const APMPBEvent& event) {
  m_scheduler->checkOnWorkerQueue("canEventBeSampled");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings || !settings->isEventSamplingEnabled()) return false;
  const std::string name = APMPBGetString(&event, EventSlot::kName).value_or("");
  if (!settings->eventHasSamplingRate(name)) return false;
  if (settings->samplingRateForEvent(name) <= 1) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23154, "Invalid sampling rate provided");
    return false;
  }
  return true;
}

std::optional<platform::Array> APMBundler::sampleEvents(const platform::Array& events, platform::Error* error) {
  m_scheduler->checkOnWorkerQueue("sampleEvents");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();

  // 1. The sampling state of every name.
  platform::Error queryError;
  std::optional<std::vector<std::shared_ptr<APMEventAggregates>>> all = db->allEventAggregates(&queryError);
  if (!all) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23157, "Unable to query all event aggregates for cache. error",
                            queryError);
    if (error != nullptr) *error = queryError;
    return std::nullopt;
  }
  SamplingStates states;
  for (const std::shared_ptr<APMEventAggregates>& aggregates : *all) states[aggregates->name()] = aggregates;

  // 2. Each event in order.
  const int32_t offsetMinutes = settings->analyticsAccountTimeZoneOffsetMinutes();
  platform::Array kept;
  for (const Value& item : events) {
    if (sampleEvent(item, states, *settings, offsetMinutes)) kept.append(item);
  }

  // 3.
  if (!storeSamplingStates(*db, states, error)) return std::nullopt;
  return kept;
}

// One event: YES when it is kept. Its name's state follows.
bool APMBundler::sampleEvent(const Value& item, SamplingStates& states, APMRemoteConfig& settings,
                             int32_t offsetMinutes) {
  std::shared_ptr<APMPBEvent> event = APMPBObjectFromValue<APMPBEvent>(item);
  std::optional<std::string> name = event ? APMPBGetString(event.get(), EventSlot::kName) : std::nullopt;
  if (!name) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23155, "Dropping event at sampling. Event has no name");
    return false;
  }
  const double seconds = static_cast<double>(APMPBGetInt64(event.get(), EventSlot::kTimestamp)) / 1000.0;
  const int32_t day = accountDay(seconds, offsetMinutes);
  std::shared_ptr<APMEventAggregates> state = stateOf(states, *name);
  if (!canEventBeSampled(*event)) {
    state->setLastBundledTimestamp(seconds);
    state->setLastBundledDay(day);
    return true;
  }
  const int32_t rate = settings.samplingRateForEvent(*name);
  if (isEventBundledAfterRoll(rate)) {
    state->setLastSamplingRate(rate);
    state->setLastSampledComplexEventID(std::nullopt);
    state->setLastBundledTimestamp(seconds);
    state->setLastBundledDay(day);
    APMAddSamplingRateParameter(*event, rate);
    return true;
  }
  int32_t lastDay = state->lastBundledDay();
  if (lastDay == 0) {
    lastDay = accountDay(static_cast<double>(APMPBGetInt64(event.get(), EventSlot::kPreviousTimestamp)) / 1000.0,
                         offsetMinutes);
  }
  state->setLastSamplingRate(rate);
  if (lastDay == day) {
    const std::vector<APMPBMessageView> parameters = APMPBGetMessageViews(event.get(), EventSlot::kParams);
    if (const APMPBMessageView* eventID = findParameter(parameters, "_eid")) {
      state->setLastSampledComplexEventID(APMPBGetInt64(eventID, ParamSlot::kIntValue));
    }
    return false;
  }
  // The first event of the name on this day is kept, exempt from sampling.
  state->setLastBundledTimestamp(seconds);
  state->setLastBundledDay(day);
  APMAddSamplingRateParameter(*event, rate);
  if (!addIntegerParameter(*event, "_efs", 1)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23158, "Failed to create exempt from sampling parameter");
  }
  state->setLastExemptFromSampling(true);
  return true;
}

// The state goes back into the stored rows; NO (the error set) on failure.
bool APMBundler::storeSamplingStates(APMDatabase& db, const SamplingStates& states, platform::Error* error) {
  const std::shared_ptr<APMMonitor>& log = monitor();
  for (const auto& [name, state] : states) {
    platform::Error rowError;
    std::shared_ptr<APMEventAggregates> row = db.eventAggregatesWithName(name, &rowError);
    if (!rowError.ok()) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23151,
                        "Unable to query event aggregates to update database. Name, error",
                        APMDebugEventName(Value(name)), rowError);
      if (error != nullptr) *error = rowError;
      return false;
    }
    if (!row) continue;
    if (state->lastBundledTimestamp() != 0) row->setLastBundledTimestamp(state->lastBundledTimestamp());
    row->setLastSamplingRate(state->lastSamplingRate());
    row->setLastSampledComplexEventID(state->lastSampledComplexEventID());
    row->setLastExemptFromSampling(state->lastExemptFromSampling());
    row->setLastBundledDay(state->lastBundledDay());
    if (!db.updateEventAggregates(row.get(), &rowError)) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23152,
                        "Failed to update event aggregates after removing removing events due to sampling. Error",
                        rowError);
      if (error != nullptr) *error = rowError;
      return false;
    }
  }
  return true;
}
