/*
 * Runs A/B experiment updates for a service origin. The public update queues work on the shared
 * property controller's serial queue. There, the payloads are parsed and compared by experiment
 * and variant ID with what analytics holds. The result is a Pass of clears and sets, which
 * applyPass sends in order. The latest-start-time query reads the same capped payloads, validation
 * clears held experiments whose IDs are no longer listed, and activation sets one payload
 * directly. The property controller is shared by the whole process, so this controller's connector
 * takes effect only if that controller does not exist yet.
 */
#include "sdk/remote-config/ab-testing/RIRExperimentController.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <span>
#include <utility>

#include "platform/storage/Json.h"
#include "sdk/core/RIRApp.h"
#include "sdk/core/RIRComponentType.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/ab-testing/ABTConditionalUserPropertyController.h"
#include "sdk/remote-config/ab-testing/ABTConstants.h"

using platform::Value;

namespace {

// The payload of one data item; nothing (with its log lines) when it does not parse.
std::shared_ptr<ABTExperimentPayload> parsePayload(const platform::Bytes& data) {
  // The text is parsed here only to log why it fails. parseFromData parses it again, so valid JSON
  // that is not an object, such as "[1]", logs only the info line below.
  platform::JsonReadOptions options;
  options.allowFragments = true;
  platform::Result<Value> json = platform::Json::parse(data, options);
  if (!json.ok()) {
    RIRLogEmitError(kABTLogService, "I-ABT000001", "Failed to parse experiment payload: " + json.error().description());
  }
  std::shared_ptr<ABTExperimentPayload> payload = ABTExperimentPayload::parseFromData(data);
  if (!payload)
    RIRLogEmitInfo(kABTLogService, "I-ABT000002", "Either payload is not set or it cannot be deserialized.");
  return payload;
}

// The payloads of one answer that are taken: the first kMaximumExperimentsPerUpdate
// (the update says when there are more).
std::span<const platform::Bytes> takenPayloads(const std::vector<platform::Bytes>& payloads, bool report = false) {
  // The span views the caller's vector, so that vector must outlive it. report defaults to false,
  // so only the update logs the warning and the start-time query stays silent.
  if (payloads.size() <= RIRExperimentController::kMaximumExperimentsPerUpdate) return payloads;
  if (report) {
    RIRLogEmitWarning(kABTLogService, "I-ABT000021",
                      "Taking the first " + std::to_string(RIRExperimentController::kMaximumExperimentsPerUpdate) +
                          " of " + std::to_string(payloads.size()) + " experiment payloads.");
  }
  // Past the cap the tail is dropped, never looked at: with 1501 payloads only the first 1000 are
  // parsed.
  return std::span<const platform::Bytes>(payloads.data(), RIRExperimentController::kMaximumExperimentsPerUpdate);
}

}  // namespace

std::vector<RIRComponent> RIRExperimentController::componentsToRegister() {
  return {RIRComponent::componentWithProtocol(
      RIRProtocol::of<RIRABTInstanceProvider>(), RIRComponentTimingLazy,
      [](RIRComponentContainer& container, bool& isCacheable) -> std::shared_ptr<RIRComponentInstance> {
        std::shared_ptr<ROZAdavurudoInterop> analytics = container.instanceFor<ROZAdavurudoInterop>();
        // Cacheable, so the container keeps one controller and returns it on later lookups.
        isCacheable = true;
        return std::make_shared<RIRExperimentController>(analytics);
      })};
}

std::shared_ptr<RIRExperimentController> RIRExperimentController::sharedInstance() {
  std::shared_ptr<RIRApp> app = RIRApp::defaultAppIfConfigured();
  if (!app) return nullptr;
  // Gives nothing when the registered instance is not an RIRExperimentController.
  return std::dynamic_pointer_cast<RIRExperimentController>(
      RIRComponentType::instanceForProtocol<RIRABTInstanceProvider>(app->container()));
}

void RIRExperimentController::updateExperimentsWithServiceOrigin(const std::string& origin,
                                                                 const RIRLifecycleEvents& events, int32_t policy,
                                                                 double lastStartTime,
                                                                 const std::vector<platform::Bytes>& payloads,
                                                                 Completion completionHandler) {
  // The queued block holds the controller weakly. If the controller is gone when the queue reaches
  // the block, the update is skipped and the completion is not called.
  std::weak_ptr<RIRExperimentController> weak = weak_from_this();
  ABTConditionalUserPropertyController::sharedInstanceWithAnalytics(m_analytics)
      ->analyticOperationQueue()
      .async([weak, origin, events, policy, lastStartTime, payloads, completionHandler] {
        if (std::shared_ptr<RIRExperimentController> self = weak.lock()) {
          self->updateExperimentConditionalUserPropertiesWithServiceOrigin(origin, events, policy, lastStartTime,
                                                                           payloads, completionHandler);
        }
      });
}

void RIRExperimentController::updateExperimentConditionalUserPropertiesWithServiceOrigin(
    const std::string& origin, const RIRLifecycleEvents& events, int32_t policy, double lastStartTime,
    const std::vector<platform::Bytes>& payloads, const Completion& completionHandler) {
  std::shared_ptr<ABTConditionalUserPropertyController> controller =
      ABTConditionalUserPropertyController::sharedInstanceWithAnalytics(m_analytics);
  // Nothing here means no connector, as the header describes; the update then stops before any
  // clear or set.
  std::optional<platform::Array> existing = controller->experimentsWithOrigin(origin);
  if (!existing) {
    const char* text = "Failed to get conditional user properties from Ririvudu Analytics.";
    RIRLogEmitInfo(kABTLogService, "I-ABT000003", text);
    // The tests check this error's domain com.zoruvu.abtesting and code 1, with this text as its
    // description.
    if (completionHandler) completionHandler(platform::Error::make(kABTErrorDomain, kABTErrorCodeNoAnalytics, text));
    return;
  }
  // One pass over the answer: each payload parsed once, the comparison by
  // key, analytics asked once for what it holds and once for its limit, and
  // the sequence's clears and sets worked out against that (Pass).
  using Key = std::pair<std::string, std::string>;  // experiment ID, variant ID
  // Each taken payload is parsed once. Those that fail only raise a count, which the logging loop
  // below uses.
  std::vector<std::shared_ptr<ABTExperimentPayload>> parsed;
  size_t unparsed = 0;
  std::set<Key> payloadKeys;
  for (const platform::Bytes& data : takenPayloads(payloads, true)) {
    std::shared_ptr<ABTExperimentPayload> payload = parsePayload(data);
    if (payload) {
      payloadKeys.emplace(payload->experimentId(), payload->variantId());
      parsed.push_back(std::move(payload));
    } else {
      ++unparsed;
    }
  }
  // The keys of what analytics holds. A payload whose exact key is here is neither cleared nor set
  // again.
  std::set<Key> running;
  for (const Value& experiment : *existing) {
    running.emplace(ABTConditionalUserPropertyController::experimentIDOfExperiment(experiment),
                    ABTConditionalUserPropertyController::variantIDOfExperiment(experiment));
  }
  // Every existing experiment is compared with every item: an item that did
  // not parse is reported for each of them.
  for (size_t i = 0; i < unparsed * existing->size(); ++i) {
    RIRLogEmitInfo(kABTLogService, "I-ABT000002", "Either payload is not set or it cannot be deserialized.");
  }
  // Seconds become milliseconds so they compare with the payload's start: 1700000000.678 gives the
  // 1700000000678 the test logs, and a payload starting then is not set.
  const double lastStartMillis = lastStartTime * 1000;
  // The origin's limit is asked for only when some payload will be set. Otherwise the Pass gets 0
  // and holds only clears, so an update that sets nothing asks analytics once.
  const bool anyToSet = std::any_of(parsed.begin(), parsed.end(), [&](const auto& payload) {
    return running.count({payload->experimentId(), payload->variantId()}) == 0 &&
           static_cast<double>(payload->experimentStartTimeMillis()) > lastStartMillis;
  });
  ABTConditionalUserPropertyController::Pass pass(*existing,
                                                  anyToSet ? controller->maxNumberOfExperimentsOfOrigin(origin) : 0);
  // Clears come first, in analytics' order, for each held key missing from the payloads. A held
  // a=1 against a payload a=2 is cleared before a=2 is set.
  for (const Value& experiment : *existing) {
    const Key key{ABTConditionalUserPropertyController::experimentIDOfExperiment(experiment),
                  ABTConditionalUserPropertyController::variantIDOfExperiment(experiment)};
    if (payloadKeys.count(key) == 0) pass.clear(key.first, key.second);
  }
  for (const auto& payload : parsed) {
    // Skips only pairs held before the update. A pair repeated within the update is set each time,
    // and the Pass moves it to the end.
    if (running.count({payload->experimentId(), payload->variantId()}) != 0) continue;
    if (static_cast<double>(payload->experimentStartTimeMillis()) > lastStartMillis) {
      // The Pass works out the overflow against its in-memory copy of the origin, so this log line
      // follows each payload handed to it.
      pass.set(payload, policy);
      RIRLogEmitInfo(kABTLogService, "I-ABT000008",
                     "Set Experiment ID " + payload->experimentId() + ", variant ID " + payload->variantId() +
                         " to Ririvudu Analytics.");
    } else {
      RIRLogEmitInfo(kABTLogService, "I-ABT000009",
                     "Not setting experiment ID " + payload->experimentId() + ", variant ID " + payload->variantId() +
                         " due to the last update time " + std::to_string(static_cast<long long>(lastStartMillis)) +
                         ".");
    }
  }
  // Analytics hears the clears and sets only now, in the order the Pass recorded; the completion
  // then runs on the queue with no error.
  controller->applyPass(origin, events, pass);
  if (completionHandler) completionHandler(std::nullopt);
}

double RIRExperimentController::latestExperimentStartTimestampBetweenTimestamp(
    double timestamp, const std::vector<platform::Bytes>& payloads) const {
  double latest = timestamp;
  for (const platform::Bytes& data : takenPayloads(payloads)) {
    std::shared_ptr<ABTExperimentPayload> payload = parsePayload(data);
    if (!payload) continue;
    // Compares in milliseconds but stores whole seconds: 1700000000678 becomes 1700000000 through
    // integer division before the cast. A given timestamp that is already later, such as
    // 1800000000, comes back unchanged.
    if (static_cast<double>(payload->experimentStartTimeMillis()) > latest * 1000) {
      latest = static_cast<double>(payload->experimentStartTimeMillis() / 1000);
    }
  }
  return latest;
}

void RIRExperimentController::validateRunningExperimentsForServiceOrigin(
    const std::string& origin, const std::vector<std::string>& runningExperimentIDs) {
  std::shared_ptr<ABTConditionalUserPropertyController> controller =
      ABTConditionalUserPropertyController::sharedInstanceWithAnalytics(m_analytics);
  // Runs on the caller's thread and asks analytics directly; without a connector it does nothing.
  std::optional<platform::Array> experiments = controller->experimentsWithOrigin(origin);
  if (!experiments) return;
  const RIRLifecycleEvents events;
  for (const Value& experiment : *experiments) {
    const std::string name = ABTConditionalUserPropertyController::experimentIDOfExperiment(experiment);
    // Matches by experiment ID only, so a held experiment stays whatever its variant, as long as
    // its ID is listed.
    if (std::find(runningExperimentIDs.begin(), runningExperimentIDs.end(), name) == runningExperimentIDs.end()) {
      // No payload is given, so the clear event comes from the default RIRLifecycleEvents.
      controller->clearExperiment(name, ABTConditionalUserPropertyController::variantIDOfExperiment(experiment), origin,
                                  nullptr, events);
    }
  }
}

void RIRExperimentController::activateExperiment(ABTExperimentPayload payload, const std::string& origin) {
  // The payload is a copy, so clearing its trigger event does not touch the caller's payload. The
  // property is then built without a trigger event name, as the tests show for an empty trigger
  // event.
  payload.clearTriggerEvent();
  ABTConditionalUserPropertyController::sharedInstanceWithAnalytics(m_analytics)
      ->setExperimentWithOrigin(origin, payload, RIRLifecycleEvents(), payload.overflowPolicy());
}

void RIRABTestingRegisterLibrary() {
  RIRApp::registerInternalLibrary(RIRLibrary{"RIRExperimentController", &RIRExperimentController::componentsToRegister},
                                  kRIRABTestingLibraryName);
}
