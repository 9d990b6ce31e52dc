/*
 * Builds an experiment payload from JSON bytes. parseFromData accepts only a top-level object and
 * passes it to the constructor. The constructor reads each field by its type and falls back to
 * empty text or zero when a field is missing or has another type. The start time comes from the
 * text field experimentStartTime when that is a string, and from experimentStartTimeMillis
 * otherwise. The overflow policy may be given as a name or as a number.
 */
#include "sdk/remote-config/ab-testing/ABTExperimentPayload.h"

#include <cmath>

#include "platform/storage/Json.h"
#include "platform/time/DateFormatter.h"
#include "sdk/remote-config/ab-testing/ABTConstants.h"
#include "sdk/remote-config/internal/RCNIntegerField.h"

using platform::Value;

namespace {

// Gives empty text when the key is absent or its value is not a string, so the test's
// setEventToLog of 5 reads as empty.
std::string payloadText(const platform::Dictionary& dictionary, const char* key) {
  const std::string* value = dictionary[key].asString();
  return value ? *value : std::string();
}

}  // namespace

std::shared_ptr<ABTExperimentPayload> ABTExperimentPayload::parseFromData(const platform::Bytes& data) {
  platform::JsonReadOptions options;
  // Fragments are allowed, so a top-level scalar or array still parses; the dictionary check below
  // then turns it away, as with "[1]" in the tests.
  options.allowFragments = true;
  platform::Result<Value> parsed = platform::Json::parse(data, options);
  if (!parsed.ok()) return nullptr;
  std::optional<platform::Dictionary> dictionary = parsed.value().asDictionary();
  if (!dictionary) return nullptr;
  return std::make_shared<ABTExperimentPayload>(*dictionary);
}

std::optional<int64_t> ABTExperimentPayload::parseStartTime(const std::string& text) {
  // One UTC formatter is shared by every call and reads the millisecond ISO form; the tests'
  // 2023-11-14T22:13:20.678Z gives 1700000000678.
  static const platform::DateFormatter formatter = platform::DateFormatter::utc("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
  std::optional<double> seconds = formatter.parse(text);
  if (!seconds) return std::nullopt;
  // Rounded: the text has whole milliseconds, a double of seconds may not.
  return std::llround(*seconds * 1000);
}

ABTExperimentPayload::ABTExperimentPayload(const platform::Dictionary& dictionary) {
  const Value& policy = dictionary.get("overflowPolicy");
  if (const std::string* name = policy.asString()) {
    // The two names map to the known policies and any other text becomes the unrecognized value
    // (999 in the tests). A value that is neither text nor number keeps the member's initial
    // value, 0 for [1] in the tests.
    m_overflowPolicy = *name == "DISCARD_OLDEST"  ? ABTExperimentPayloadExperimentOverflowPolicyDiscardOldest
                       : *name == "IGNORE_NEWEST" ? ABTExperimentPayloadExperimentOverflowPolicyIgnoreNewest
                                                  : ABTExperimentPayloadExperimentOverflowPolicyUnrecognizedValue;
  } else if (policy.isNumber()) {
    m_overflowPolicy = policy.intValue();
  }
  m_experimentId = payloadText(dictionary, "experimentId");
  m_variantId = payloadText(dictionary, "variantId");
  // A string start time wins even when it does not parse, and then the millisecond field is not
  // read: "yesterday" with millis 5 gives 0.
  if (const std::string* start = dictionary["experimentStartTime"].asString()) {
    m_experimentStartTimeMillis = parseStartTime(*start).value_or(0);
  } else {
    // RCNIntegerField accepts the milliseconds as text as well, so "12" gives 12, while a boolean
    // gives 0 in the tests.
    m_experimentStartTimeMillis = RCNIntegerField(dictionary.get("experimentStartTimeMillis")).value_or(0);
  }
  m_triggerEvent = payloadText(dictionary, "triggerEvent");
  m_triggerTimeoutMillis = RCNIntegerField(dictionary.get("triggerTimeoutMillis")).value_or(0);
  m_timeToLiveMillis = RCNIntegerField(dictionary.get("timeToLiveMillis")).value_or(0);
  m_setEventToLog = payloadText(dictionary, "setEventToLog");
  m_activateEventToLog = payloadText(dictionary, "activateEventToLog");
  m_clearEventToLog = payloadText(dictionary, "clearEventToLog");
  m_timeoutEventToLog = payloadText(dictionary, "timeoutEventToLog");
  m_ttlExpiryEventToLog = payloadText(dictionary, "ttlExpiryEventToLog");
  // Entries without a string experimentId, including non-objects, are skipped:
  // [{"experimentId":"a"},{"experimentId":1},"x"] keeps only a.
  if (std::optional<platform::Array> ongoing = dictionary.get("ongoingExperiments").asArray()) {
    for (const Value& item : *ongoing) {
      if (const std::string* identifier = item["experimentId"].asString())
        m_ongoingExperiments.emplace_back(*identifier);
    }
  }
}

// Only the two named policies are valid, so an unrecognized name or any other number is refused
// here.
bool ABTExperimentPayload::overflowPolicyIsValid() const {
  return m_overflowPolicy == ABTExperimentPayloadExperimentOverflowPolicyDiscardOldest ||
         m_overflowPolicy == ABTExperimentPayloadExperimentOverflowPolicyIgnoreNewest;
}
