// Analytics subcommands: the session (analytics-start, analytics-advance),
// events and default parameters through the public interface, what the engine
// stored (analytics-raw, analytics-props), monitor lines, consent, the bundle
// consent fields, the log sink and the previous hour.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMASLLogger.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ROZAdavurudo.h"
#include "measurement/engine/bundles/APMBundleIdentifiers.h"
#include "measurement/engine/deep-links/APMStoredDeepLink.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/text/NumberText.h"
#include "sdk/utilities/ZULLogger.h"
#include "testing/probes/sdk/AnalyticsSession.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"
#include "testing/probes/sdk/ProbeSupport.h"

namespace sdkprobe {

namespace {

using platform::Dictionary;
using platform::Value;

// A JSON argument that must be an object (or null when allowed).
std::optional<Value> jsonObject(const std::string& argument, bool allowNull) {
  // A failure from jsonArgument is passed on as none. A dictionary is accepted, and null is
  // accepted only when allowNull is set, so analytics-defaults can take null while every other
  // caller requires an object.
  std::optional<Value> json = jsonArgument(argument);
  if (!json) return std::nullopt;
  if (!json->isDictionary() && !(allowNull && json->isNull())) {
    badArgument(allowNull ? "JSON must be an object or null" : "JSON must be an object");
    return std::nullopt;
  }
  return json;
}

// Builds a single line from the live consent signals, the diagnostics and the numeric source. It
// is printed both after analytics-consent and by analytics-consent-state, so the two commands give
// the same format.
std::string consentState() {
  return "consent signals=" + APMConsentSettingsUtil::consentSignals() +
         " diagnostics=" + APMConsentSettingsUtil::consentDiagnostics() +
         " source=" + std::to_string(APMConsentSettingsUtil::consentSource());
}

// An identity described by the test driver.
class DescribedIdentity : public APMIdentityValues {
 public:
  // Answers the engine's identity questions from the driver's JSON object, using the keys att,
  // lat, adid, vendor, instance and ephemeral; the object is copied, so it outlives the caller's
  // dictionary.
  explicit DescribedIdentity(const Dictionary& description) : m_description(description) {}

  // Only the presence of the key decides; the value is read separately by
  // trackingAuthorizationStatus.
  bool hasTrackingAuthorization() override { return m_description.contains("att"); }
  uint64_t trackingAuthorizationStatus() override { return m_description.get("att").unsignedLongLongValue(); }
  // As with att, "lat" only needs to be present here; its truth comes from limitedAdTracking.
  bool hasLimitedAdTracking() override { return m_description.contains("lat"); }
  bool limitedAdTracking() override { return m_description.get("lat").boolValue(); }
  // A key that is missing or holds a non-string gives none, so that identifier is treated as
  // absent.
  std::optional<std::string> resettableDeviceID() override { return text("adid"); }
  std::optional<std::string> identifierForVendor() override { return text("vendor"); }
  std::optional<std::string> appInstanceID() override { return text("instance"); }
  // Unlike the other identifiers, this one has no optional form, so an absent or non-string
  // "ephemeral" becomes the empty string.
  std::string ephemeralAppInstanceID() override { return text("ephemeral").value_or(""); }

 private:
  // Looks the key up once and copies the string out; every non-string value gives nullopt.
  std::optional<std::string> text(const char* key) const {
    const Value* value = m_description.find(key);
    return value && value->isString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
  }
  Dictionary m_description;
};

// Builds a blank measurement bundle and seeds fields 9, 10 and 63 from the "bundle" object's
// string values. It then applies identifiers under consent, the consent extras and redaction in
// that order. Finally it prints one "tag N=value" line for each field that is set afterwards. For
// example, {"bundle":{"9":"17.0"}} prints "tag 9=17.0" unless a later step clears that field.
int bundleConsent(const Dictionary& description) {
  auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  const Dictionary fields = description.get("bundle").asDictionary().value_or(Dictionary());
  // The keys are the field tags written as text, the same numbers that the printed lines use.
  for (const auto& [tag, slot] : {std::pair{"9", APMPBMeasurementBundleSlot::kOSVersion},
                                  std::pair{"10", APMPBMeasurementBundleSlot::kDeviceModel},
                                  std::pair{"63", APMPBMeasurementBundleSlot::kSessionStitchingToken}}) {
    if (const Value* value = fields.find(tag); value && value->isString())
      APMPBSetString(bundle.get(), slot, *value->asString());
  }
  // Key "29" is a count of empty audience results, clamped to 0..1000. For example, 5 adds five
  // results, -3 adds none and 5000 adds 1000. The array is set even when it is empty.
  if (const Value* count = fields.find("29")) {
    platform::Array results;
    for (int64_t index = 0; index < std::clamp<int64_t>(count->longLongValue(), 0, 1000); ++index) {
      results.append(APMPBObjectValue(APMPBAudienceLeafFilterResult::initWithMessageInfo(nullptr)));
    }
    APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kAudienceEvaluationResults, results);
  }
  // A missing or non-object "identity" becomes an empty dictionary, so every identifier is absent.
  DescribedIdentity identity(description.get("identity").asDictionary().value_or(Dictionary()));
  const Value signals = description.get("signals");
  // A "signals" value that is not a string becomes the empty string. A missing "gate" goes through
  // boolValue.
  APMApplyIdentifiersUnderConsent(*bundle, signals.isString() ? *signals.asString() : std::string(),
                                  description.get("gate").boolValue(), identity, true);
  // The extras read the process-wide consent settings, so their outcome depends on any
  // analytics-consent run earlier in the same process.
  APMApplyConsentExtras(*bundle, APMConsentSettingsUtil::consentDiagnostics(),
                        APMConsentSettingsUtil::isAdUserDataDenied(), nullptr, *APMMeasurement::remoteConfig(), true);
  // Non-string entries in "redact" are skipped silently.
  std::vector<std::string> redacted;
  for (const Value& name : description.get("redact").asArray().value_or(platform::Array())) {
    if (name.isString()) redacted.push_back(*name.asString());
  }
  APMRedactBundleFields(*bundle, redacted, identity);

  // Prints only when the slot holds a string, so absent fields produce no line.
  auto string = [&bundle](int tag, int32_t slot) {
    if (std::optional<std::string> value = APMPBGetString(bundle.get(), slot))
      result("tag " + std::to_string(tag) + "=" + *value);
  };
  string(9, APMPBMeasurementBundleSlot::kOSVersion);
  string(10, APMPBMeasurementBundleSlot::kDeviceModel);
  string(19, APMPBMeasurementBundleSlot::kResettableDeviceID);
  // Field presence is checked first so that a stored false still prints "tag 20=0".
  if (APMPBHasField(bundle.get(), APMPBMeasurementBundleSlot::kLimitedAdTracking)) {
    result(std::string("tag 20=") +
           (APMPBGetBool(bundle.get(), APMPBMeasurementBundleSlot::kLimitedAdTracking) ? "1" : "0"));
  }
  string(21, APMPBMeasurementBundleSlot::kAppInstanceID);
  string(27, APMPBMeasurementBundleSlot::kVendorID);
  // The audience results are counted rather than printed; a count of zero prints nothing.
  const size_t results = APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kAudienceEvaluationResults)
                             .value_or(platform::Array())
                             .size();
  if (results > 0) result("tag 29=" + std::to_string(results));
  string(52, APMPBMeasurementBundleSlot::kConsentSignals);
  // The int32 is reinterpreted as unsigned, so a stored -1 prints as 4294967295.
  if (APMPBHasField(bundle.get(), APMPBMeasurementBundleSlot::kTrackingAuthorizationStatus)) {
    result("tag 53=" + std::to_string(static_cast<uint32_t>(
                           APMPBGetInt32(bundle.get(), APMPBMeasurementBundleSlot::kTrackingAuthorizationStatus))));
  }
  string(63, APMPBMeasurementBundleSlot::kSessionStitchingToken);
  const platform::Array names =
      APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kRedactedFields).value_or(platform::Array());
  // The redacted names are joined with commas in stored order, for example "tag 64=a,b".
  if (!names.empty()) {
    std::string joined;
    for (const Value& name : names) joined += (joined.empty() ? "" : ",") + name.stringValue();
    result("tag 64=" + joined);
  }
  string(65, APMPBMeasurementBundleSlot::kEphemeralAppInstanceID);
  // This always succeeds; everything the caller sees comes through the result lines.
  return 0;
}

// Runs on the engine's worker queue. It first reads each raw row's is_realtime flag by rowid, then
// walks all raw events and prints one line per event with its name, its timestamp in milliseconds,
// the realtime flag and its parameters.
int rawEvents() {
  std::vector<std::string> lines;
  const bool ran = session().onWorkerQueue([&lines](APMMeasurement& engine) {
    std::shared_ptr<APMDatabase> database = engine.database();
    // Without a database, no lines are collected and the command prints "raw none" instead of
    // failing.
    if (!database) return;
    platform::Error error;
    std::optional<std::vector<APMSqliteStore::Record>> flags = database->sqliteStore()->recordsForQuery(
        "SELECT rowid, is_realtime FROM raw_events ORDER BY rowid", {}, &error);
    // operator[] below gives false for a rowid that has no flag row, which prints rt=0.
    std::map<int64_t, bool> realtime;
    for (const APMSqliteStore::Record& row : flags.value_or(std::vector<APMSqliteStore::Record>())) {
      realtime[row.get("rowid").longLongValue()] = row.get("is_realtime").longLongValue() != 0;
    }
    for (const std::shared_ptr<APMRawEventData>& raw :
         database->allRawEventsWithError(&error).value_or(std::vector<std::shared_ptr<APMRawEventData>>())) {
      const APMEvent& event = *raw->rawEvent();
      lines.push_back("raw " + event.name() + " t=" + std::to_string(APMMillisecondsFromSeconds(event.timestamp())) +
                      " rt=" + (realtime[raw->rowID()] ? "1" : "0") + " " +
                      AnalyticsSession::parameterText(event.parameters()));
    }
  });
  // ran is false only when the session has no engine to run the closure on.
  if (!ran) return badArgument("no measurement engine");
  // An empty store still prints one line, so the driver always gets output.
  if (lines.empty()) lines.push_back("raw none");
  for (const std::string& line : lines) result(line);
  return 0;
}

// Reads every user attribute, internal ones included, on the worker queue. A read error leaves the
// list empty.
int userProperties() {
  std::vector<std::shared_ptr<APMUserAttribute>> attributes;
  const bool ran = session().onWorkerQueue([&attributes](APMMeasurement& engine) {
    platform::Error error;
    if (std::shared_ptr<APMDatabase> database = engine.database()) {
      attributes = database->userAttributesIncludingInternal(true, &error).value_or(attributes);
    }
  });
  if (!ran) return badArgument("no measurement engine");
  // Sorting by name makes the output independent of the store's order.
  std::sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) { return a->name() < b->name(); });
  if (attributes.empty()) result("prop none");
  for (const std::shared_ptr<APMUserAttribute>& attribute : attributes) {
    // Each line has the form "prop NAME=JSON set=MS", with the value turned into plain JSON.
    result("prop " + attribute->name() + "=" +
           compactJson(AnalyticsSession::plainValue(APMValue::toObject(attribute->value()))) +
           " set=" + std::to_string(APMMillisecondsFromSeconds(attribute->lastSetTimestamp())));
  }
  return 0;
}

}  // namespace

// Removes the analytics class from the shared registry when the variable is set and non-empty, so
// an empty value has no effect. Only lookups made after this call are affected.
void withoutAnalyticsIfAsked() {
  const char* without = std::getenv("SDK_PROBE_WITHOUT_ANALYTICS");
  if (without && *without) platform::ClassRegistry::shared().removeClass(ROZAdavurudo::kClassName);
}

// Each entry gives the name, the argument count, the usage text and a handler that returns an exit
// code. Handlers that need the session pass on requireStarted's code; analytics-consent-state,
// bundle-consent, asl-log and prev-hour run without a session.
std::vector<Subcommand> analyticsSubcommands() {
  return {
      {"analytics-start", 1, "analytics-start EPOCH",
       [](const std::vector<std::string>& arguments) {
         std::optional<double> epoch = platform::NumberText::parseDouble(arguments[0]);
         // NaN and infinities parse as numbers but are rejected here.
         if (!epoch || !std::isfinite(*epoch)) return badArgument("EPOCH must be a number of seconds since 1970");
         if (!session().start(*epoch)) return 1;
         std::shared_ptr<APMMeasurement> engine = session().engine();
         // Prints NO when start succeeded but there is no engine, or when the engine is disabled.
         result(std::string("analytics started enabled=") + (engine && engine->isEnabled() ? "YES" : "NO"));
         return 0;
       }},
      {"analytics-advance", 1, "analytics-advance SECONDS",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         std::optional<double> seconds = platform::NumberText::parseDouble(arguments[0]);
         // Negative steps are refused so the session clock only moves forward; 0 is allowed.
         if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
           return badArgument("SECONDS must be a number of seconds, at least 0");
         }
         if (!session().advance(*seconds)) return 1;
         result("at " + session().now());
         return 0;
       }},
      {"analytics-log", 2, "analytics-log NAME JSON",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         std::optional<Value> parameters = jsonObject(arguments[1], false);
         // jsonObject has already printed the error, so only the code is returned.
         if (!parameters) return 2;
         ROZAdavurudo::logEventWithName(arguments[0], *parameters->asDictionary());
         return settled("logged " + arguments[0]);
       }},
      {"analytics-log-internal", 3, "analytics-log-internal ORIGIN NAME JSON",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         std::optional<Value> parameters = jsonObject(arguments[2], false);
         if (!parameters) return 2;
         // ORIGIN comes first, then the event name, matching the usage text.
         ROZAdavurudo::sharedInstance()->logInternalEventWithOriginInstance(arguments[0], arguments[1],
                                                                            *parameters->asDictionary());
         return settled("logged " + arguments[1]);
       }},
      {"analytics-defaults", 1, "analytics-defaults JSON",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         // Null is allowed here; asDictionary then gives none, and that is what gets passed on.
         std::optional<Value> parameters = jsonObject(arguments[0], true);
         if (!parameters) return 2;
         ROZAdavurudo::setDefaultEventParameters(parameters->asDictionary());
         return settled("defaults set");
       }},
      {"analytics-raw", 0, "analytics-raw",
       [](const std::vector<std::string>&) {
         if (int refused = session().requireStarted()) return refused;
         return rawEvents();
       }},
      {"analytics-props", 0, "analytics-props",
       [](const std::vector<std::string>&) {
         if (int refused = session().requireStarted()) return refused;
         return userProperties();
       }},
      {"analytics-monitor", 1, "analytics-monitor CODE",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         std::optional<int64_t> code = platform::NumberText::parseInt64(arguments[0]);
         if (!code) return badArgument("CODE must be an integer");
         // When there are no lines, a single "monitor none" is printed so the output is never
         // empty.
         std::vector<AnalyticsMonitorLine> lines = session().monitorLines(*code);
         if (lines.empty()) result("monitor none");
         for (const AnalyticsMonitorLine& line : lines) {
           result("monitor " + std::to_string(line.level) + " " + std::to_string(line.code) + " " + line.message);
         }
         return 0;
       }},
      {"analytics-consent", 1, "analytics-consent JSON",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         std::optional<Value> consent = jsonObject(arguments[0], false);
         if (!consent) return 2;
         // The consent is applied first, so the state printed after it reflects the new values.
         ROZAdavurudo::setConsent(*consent->asDictionary());
         return settled(consentState());
       }},
      {"analytics-consent-state", 0, "analytics-consent-state",
       [](const std::vector<std::string>&) {
         result(consentState());
         return 0;
       }},
      {"bundle-consent", 1, "bundle-consent JSON",
       [](const std::vector<std::string>& arguments) {
         std::optional<Value> description = jsonObject(arguments[0], false);
         if (!description) return 2;
         return bundleConsent(*description->asDictionary());
       }},
      {"asl-log", 3, "asl-log LEVEL CODE TEXT",
       [](const std::vector<std::string>& arguments) {
         std::optional<int64_t> level = platform::NumberText::parseInt64(arguments[0]);
         std::optional<int64_t> code = platform::NumberText::parseInt64(arguments[1]);
         if (!level || !code) return badArgument("LEVEL and CODE must be integers");
         // The message is written with the monitor's log tag, then flushed, so the log sink
         // already holds it when the result line appears.
         APMASLLogger().logMessage(arguments[2], APMEngineServices::monitor()->logTag(), *code, *level);
         ZULLogFlush();
         // Prints the level after mapping; force is 1 only for level 7.
         result("level=" + std::to_string(APMASLLogger::ZULLoggerLevelFromLogLevel(*level)) +
                " force=" + (*level == 7 ? "1" : "0"));
         return 0;
       }},
      {"prev-hour", 1, "prev-hour MS",
       [](const std::vector<std::string>& arguments) {
         std::optional<int64_t> milliseconds = platform::NumberText::parseInt64(arguments[0]);
         if (!milliseconds) return badArgument("MS must be an integer");
         // Any int64 is accepted and passed straight through; there is no range check.
         result(std::to_string(APMPreviousHourStartMillis(*milliseconds)));
         return 0;
       }},
  };
}

}  // namespace sdkprobe
