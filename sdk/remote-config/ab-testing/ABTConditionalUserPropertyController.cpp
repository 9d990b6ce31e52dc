#include "sdk/remote-config/ab-testing/ABTConditionalUserPropertyController.h"

#include <algorithm>
#include <mutex>

#include "platform/time/Clock.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/ab-testing/ABTConstants.h"

using platform::Value;

namespace {

std::mutex& controllerMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<ABTConditionalUserPropertyController>& controllerSlot() {
  static auto* const controller = new std::shared_ptr<ABTConditionalUserPropertyController>();
  return *controller;
}

platform::Dictionary experimentParameters(const std::string& experimentID, const std::string& variantID) {
  return platform::Dictionary{{experimentID, Value(variantID)}};
}

}  // namespace

std::shared_ptr<ABTConditionalUserPropertyController> ABTConditionalUserPropertyController::sharedInstanceWithAnalytics(
    const std::shared_ptr<ROZAdavurudoInterop>& analytics) {
  std::lock_guard<std::mutex> lock(controllerMutex());
  if (!controllerSlot()) controllerSlot() = std::make_shared<ABTConditionalUserPropertyController>(analytics);
  return controllerSlot();
}

void ABTConditionalUserPropertyController::resetSharedInstanceForTesting() {
  std::shared_ptr<ABTConditionalUserPropertyController> controller;
  {
    std::lock_guard<std::mutex> lock(controllerMutex());
    controller = std::move(controllerSlot());
  }
  if (controller) controller->m_queue.sync([] {});
}

ABTConditionalUserPropertyController::ABTConditionalUserPropertyController(
    std::shared_ptr<ROZAdavurudoInterop> analytics)
    : m_queue(kABTQueueLabel), m_analytics(std::move(analytics)) {}

std::optional<platform::Array> ABTConditionalUserPropertyController::experimentsWithOrigin(
    const std::string& origin) const {
  if (!m_analytics) return std::nullopt;
  return m_analytics->conditionalUserProperties(origin, "");
}

int32_t ABTConditionalUserPropertyController::maxNumberOfExperimentsOfOrigin(const std::string& origin) const {
  return m_analytics ? m_analytics->maxUserProperties(origin) : 0;
}

std::string ABTConditionalUserPropertyController::experimentIDOfExperiment(const Value& experiment) {
  return experiment["name"].isNull() ? std::string() : experiment["name"].stringValue();
}

std::string ABTConditionalUserPropertyController::variantIDOfExperiment(const Value& experiment) {
  return experiment["value"].isNull() ? std::string() : experiment["value"].stringValue();
}

bool ABTConditionalUserPropertyController::isExperimentTheSameAsPayload(const Value& experiment,
                                                                        const ABTExperimentPayload& payload) {
  return experimentIDOfExperiment(experiment) == payload.experimentId() &&
         variantIDOfExperiment(experiment) == payload.variantId();
}

int32_t ABTConditionalUserPropertyController::overflowPolicyWithPayload(const ABTExperimentPayload& payload,
                                                                        int32_t originalPolicy) {
  if (payload.overflowPolicyIsValid()) return payload.overflowPolicy();
  if (originalPolicy == ABTExperimentPayloadExperimentOverflowPolicyDiscardOldest ||
      originalPolicy == ABTExperimentPayloadExperimentOverflowPolicyIgnoreNewest) {
    return originalPolicy;
  }
  return ABTExperimentPayloadExperimentOverflowPolicyDiscardOldest;
}

void ABTConditionalUserPropertyController::setExperimentWithOrigin(const std::string& origin,
                                                                   const ABTExperimentPayload& payload,
                                                                   const RIRLifecycleEvents& events, int32_t policy) {
  const int32_t limit = maxNumberOfExperimentsOfOrigin(origin);
  if (limit < 0) return;
  std::optional<platform::Array> experiments = experimentsWithOrigin(origin);
  if (!experiments) {
    RIRLogEmitInfo(kABTLogService, "I-ABT000003", "Failed to get conditional user properties from Ririvudu Analytics.");
    return;
  }
  Pass pass(*experiments, limit);
  pass.set(std::make_shared<const ABTExperimentPayload>(payload), policy);
  applyPass(origin, events, pass);
}

ABTConditionalUserPropertyController::Pass::Pass(const platform::Array& experiments, int32_t limit) : m_limit(limit) {
  for (const Value& experiment : experiments) {
    m_held.push_back({experimentIDOfExperiment(experiment), variantIDOfExperiment(experiment)});
  }
}

void ABTConditionalUserPropertyController::Pass::remove(size_t index,
                                                        const std::shared_ptr<const ABTExperimentPayload>& payload,
                                                        Reason reason) {
  m_steps.push_back({false, m_held[index].experimentID, m_held[index].variantID, payload, reason});
  m_held.erase(m_held.begin() + static_cast<std::ptrdiff_t>(index));
}

void ABTConditionalUserPropertyController::Pass::clear(const std::string& experimentID, const std::string& variantID) {
  for (size_t i = 0; i < m_held.size(); ++i) {
    if (m_held[i].experimentID == experimentID && m_held[i].variantID == variantID) {
      remove(i, nullptr, Reason::NotRunning);
      return;
    }
  }
}

void ABTConditionalUserPropertyController::Pass::set(const std::shared_ptr<const ABTExperimentPayload>& payload,
                                                     int32_t policy) {
  if (m_limit < 0) return;
  if (payload->experimentId().empty()) {
    RIRLogEmitInfo(kABTLogService, "I-ABT000020", "Experiment Id in payload is empty.");
    return;
  }
  if (static_cast<int64_t>(m_held.size()) >= m_limit) {
    const int32_t resolved = overflowPolicyWithPayload(*payload, policy);
    if (resolved == ABTExperimentPayloadExperimentOverflowPolicyDiscardOldest && !m_held.empty()) {
      remove(0, payload, Reason::Overflow);
    } else {
      RIRLogEmitDebug(kABTLogService, "I-ABT000017",
                      "Experiment ID " + payload->experimentId() + " variant ID " + payload->variantId() +
                          " won't be set due to overflow policy.");
      return;
    }
  }
  // Analytics keeps one property per name: another variant of the
  // experiment is cleared, the same one is set again and moves to the end.
  // (The overflow may have cleared it already: analytics would find nothing.)
  auto same = std::find_if(m_held.begin(), m_held.end(),
                           [&](const Held& held) { return held.experimentID == payload->experimentId(); });
  if (same != m_held.end()) {
    const auto index = static_cast<size_t>(same - m_held.begin());
    if (same->variantID != payload->variantId()) {
      remove(index, payload, Reason::OtherVariant);
    } else {
      m_held.erase(same);
    }
  }
  m_steps.push_back({true, payload->experimentId(), payload->variantId(), payload, Reason::NotRunning});
  m_held.push_back({payload->experimentId(), payload->variantId()});
}

void ABTConditionalUserPropertyController::applyPass(const std::string& origin, const RIRLifecycleEvents& events,
                                                     const Pass& pass) {
  for (const Pass::Step& step : pass.m_steps) {
    if (!step.set) {
      clearExperiment(step.experimentID, step.variantID, origin, step.payload.get(), events);
      if (step.reason == Pass::Reason::Overflow) {
        RIRLogEmitDebug(
            kABTLogService, "I-ABT000016",
            "Clear experiment ID " + step.experimentID + " variant ID " + step.variantID + " due to overflow policy.");
      } else if (step.reason == Pass::Reason::OtherVariant) {
        RIRLogEmitDebug(kABTLogService, "I-ABT000018",
                        "Clear experiment ID " + step.experimentID + " with variant ID " + step.variantID +
                            " because only one variant ID can be existed at any time.");
      }
      continue;
    }
    const ABTExperimentPayload& payload = *step.payload;
    if (m_analytics) m_analytics->setConditionalUserProperty(createExperimentFromOrigin(origin, payload, events));
    RIRLogEmitDebug(kABTLogService, "I-ABT000019",
                    "Set conditional user property, experiment ID " + payload.experimentId() + " with variant ID " +
                        payload.variantId() + " triggered event " + payload.triggerEvent() + ".");
    logEventWithOrigin(origin, payload, events);
  }
}

void ABTConditionalUserPropertyController::clearExperiment(const std::string& experimentID,
                                                           const std::string& variantID, const std::string& origin,
                                                           const ABTExperimentPayload* payload,
                                                           const RIRLifecycleEvents& events) {
  const std::string eventName = payload != nullptr && !payload->clearEventToLog().empty()
                                    ? payload->clearEventToLog()
                                    : events.clearExperimentEventName();
  if (m_analytics) {
    m_analytics->clearConditionalUserProperty(experimentID, origin, eventName,
                                              experimentParameters(experimentID, variantID));
  }
  RIRLogEmitDebug(kABTLogService, "I-ABT000015",
                  "Clear Experiment ID " + experimentID + ", variant ID " + variantID + ".");
}

platform::Dictionary ABTConditionalUserPropertyController::eventDictionaryWithOrigin(
    const std::string& origin, const std::string& eventName, const platform::Dictionary& parameters) const {
  return platform::Dictionary{{"origin", Value(origin)},
                              {"name", Value(eventName)},
                              {"timestamp", Value(platform::Clock::current()->now())},
                              {"parameters", Value(parameters)}};
}

platform::Dictionary ABTConditionalUserPropertyController::createExperimentFromOrigin(
    const std::string& origin, const ABTExperimentPayload& payload, const RIRLifecycleEvents& events) const {
  const platform::Dictionary parameters = experimentParameters(payload.experimentId(), payload.variantId());
  auto event = [&](const std::string& own, const std::string& fallback) {
    return Value(eventDictionaryWithOrigin(origin, own.empty() ? fallback : own, parameters.copy()));
  };
  platform::Dictionary property;
  property.set("origin", Value(origin));
  property.set("creationTimestamp", Value(static_cast<long long>(payload.experimentStartTimeMillis() / 1000)));
  property.set("name", Value(payload.experimentId()));
  property.set("value", Value(payload.variantId()));
  if (!payload.triggerEvent().empty()) property.set("triggerEventName", Value(payload.triggerEvent()));
  property.set("timedOutEvent", event(payload.timeoutEventToLog(), events.timeoutExperimentEventName()));
  property.set("triggerTimeout", Value(static_cast<long long>(payload.triggerTimeoutMillis() / 1000)));
  property.set("triggeredEvent", event(payload.activateEventToLog(), events.activateExperimentEventName()));
  property.set("timeToLive", Value(static_cast<long long>(payload.timeToLiveMillis() / 1000)));
  property.set("expiredEvent", event(payload.ttlExpiryEventToLog(), events.expireExperimentEventName()));
  return property;
}

void ABTConditionalUserPropertyController::logEventWithOrigin(const std::string& origin,
                                                              const ABTExperimentPayload& payload,
                                                              const RIRLifecycleEvents& events) {
  if (!m_analytics) return;
  const std::string name = payload.setEventToLog().empty() ? events.setExperimentEventName() : payload.setEventToLog();
  platform::Dictionary parameters;
  if (!payload.experimentId().empty()) parameters = experimentParameters(payload.experimentId(), payload.variantId());
  m_analytics->logEventWithOrigin(origin, name, parameters);
}
