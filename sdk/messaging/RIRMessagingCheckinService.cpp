/*
 * Performs the device check-in over HTTP. It turns existing preferences into a JSON request, POSTs
 * it to the check-in server through one shared session, and parses the JSON answer into a new
 * preferences object handed to the completion. The session pointer is guarded by a mutex;
 * stopFetching and the destructor take it out and invalidate it, after which every check-in fails
 * immediately. IDs go out as JSON numbers and come back as exact decimal text, so the helpers
 * convert in each direction.
 */
#include "sdk/messaging/RIRMessagingCheckinService.h"

#include "platform/storage/Json.h"
#include "platform/time/TimeZone.h"
#include "sdk/installations/RIRInstallationsLogger.h"
#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "sdk/messaging/internal/RIRMessagingSupport.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr long kCodeHttpError = 27000;
constexpr long kCodeJsonError = 27001;
constexpr long kCodeFutureTimestamp = 27002;
constexpr long kCodeSuccess = 27003;
constexpr long kCodeSessionInvalid = 27005;
constexpr long kCodeParameters = 27006;
constexpr long kCodeInvalidSetting = 27008;

// A stored decimal ID as the JSON number the request carries: signed when it
// fits, else unsigned; 0 for anything that is not a decimal 64-bit number.
Value idNumber(const std::string& text) {
  // A leading '-' is taken off and remembered. At most 20 digits may remain, the most a 64-bit
  // unsigned value has.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 20) return Value(0LL);
  unsigned long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Value(0LL);
    unsigned long long digit = static_cast<unsigned long long>(c - '0');
    // Checked before multiplying, so the value never wraps past UINT64_MAX; any overflow makes the
    // ID 0.
    if (value > (UINT64_MAX - digit) / 10) return Value(0LL);
    value = value * 10 + digit;
  }
  if (negative) {
    // Magnitudes up to INT64_MAX + 1 are allowed, so "-9223372036854775808" becomes INT64_MIN;
    // anything larger gives 0.
    if (value > static_cast<unsigned long long>(INT64_MAX) + 1) return Value(0LL);
    return Value(static_cast<long long>(0 - value));
  }
  // For example, "123" becomes signed 123, while "18446744073709551615" exceeds INT64_MAX and
  // stays unsigned.
  if (value <= static_cast<unsigned long long>(INT64_MAX)) return Value(static_cast<long long>(value));
  return Value(value);
}

// The exact decimal text of an ID in an answer when it is a positive 64-bit
// integer (an integer number or a string of digits); empty for anything else.
// 0 is the request's own "no device", so it is no ID either.
std::string idText(const Value& value) {
  std::string text;
  // Integral numbers are turned into text and strings are taken as they are; any other type leaves
  // the text empty.
  if (value.isNumber() && value.isInteger()) {
    text = value.stringValue();
  } else if (const std::string* string = value.asString()) {
    text = *string;
  }
  if (text.empty()) return "";
  unsigned long long number = 0;
  for (char c : text) {
    // Only digits pass, so signs, spaces and decimal points reject the ID. A string with leading
    // zeros, such as "007", is kept exactly as written.
    if (c < '0' || c > '9') return "";
    const unsigned long long digit = static_cast<unsigned long long>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return "";
    number = number * 10 + digit;
  }
  // "0" or "000" sums to zero and is rejected.
  return number > 0 ? text : "";
}

std::string stringOrEmpty(const Value& value) {
  const std::string* text = value.asString();
  return text ? *text : std::string();
}

platform::Error notAnObjectError() {
  return platform::Error::make(platform::Json::kErrorDomain, platform::Json::kErrorCode,
                               "The check-in answer is not a JSON object.");
}

}  // namespace

RIRMessagingCheckinService::RIRMessagingCheckinService() {
  platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::defaultConfiguration();
  // Bounds how long a whole check-in resource load may take.
  configuration.timeoutIntervalForResource = kResourceTimeout;
  m_session = platform::HttpSession::create(configuration);
}

RIRMessagingCheckinService::~RIRMessagingCheckinService() {
  std::shared_ptr<platform::HttpSession> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    session = std::move(m_session);
  }
  // The session is moved out under the lock and invalidated outside it, leaving m_session null.
  if (session) session->invalidateAndCancel();
}

void RIRMessagingCheckinService::stopFetching() {
  std::shared_ptr<platform::HttpSession> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    session = std::move(m_session);
  }
  // Once the session is gone, checkinWithExistingCheckin reports an error without sending
  // anything.
  if (session) session->invalidateAndCancel();
}

Dictionary RIRMessagingCheckinService::checkinParametersWithExistingCheckin(
    const std::shared_ptr<RIRMessagingCheckinPreferences>& checkin) const {
  // A null checkin sends a zero timestamp, an empty digest and 0 for both IDs.
  const long long lastCheckin = checkin ? checkin->lastCheckinTimestampMillis() : 0;
  Dictionary iosbuild{{"model", Value(ZULAppEnvironmentUtil::deviceModel())},
                      {"os_version", Value("IOS_" + ZULAppEnvironmentUtil::systemVersion())}};
  Dictionary checkinPart{{"iosbuild", Value(iosbuild)},
                         {"type", Value(2)},
                         {"user_number", Value(0)},
                         {"last_checkin_msec", Value(lastCheckin)}};
  Dictionary parameters{
      {"checkin", Value(checkinPart)},
      {"fragment", Value(0)},
      {"locale", Value(RIRMessagingCurrentLocale())},
      {"version", Value(2)},
      {"digest", Value(checkin ? checkin->digest() : std::string())},
      {"time_zone", Value(platform::TimeZone::name())},
      {"user_serial_number", Value(0)},
      {"id", checkin ? idNumber(checkin->deviceID()) : Value(0LL)},
      {"security_token", checkin ? idNumber(checkin->secretToken()) : Value(0LL)},
  };
  RIRMessagingSharedLogger().logLazy(ZULLoggerLevelDebug, kCodeParameters, [&] {
    // The token is masked in a copy made inside the lambda, so the returned parameters keep the
    // real value.
    Dictionary shown = parameters.copy();
    shown.set("security_token", Value(kRIRInstallationsRedacted));
    return "Checkin parameters: " + Value(shown).description();
  });
  return parameters;
}

platform::Result<std::shared_ptr<RIRMessagingCheckinPreferences>> RIRMessagingCheckinService::parseCheckinResponse(
    const platform::Bytes& body) {
  const RIRMessagingLogger& logger = RIRMessagingSharedLogger();
  platform::Result<Value> parsed = platform::Json::parse(body);
  std::optional<platform::Error> parseError;
  // A JSON syntax error and a top-level value that is not an object both end here with an error.
  if (!parsed) {
    parseError = parsed.error();
  } else if (!parsed->isDictionary()) {
    parseError = notAnObjectError();
  }
  if (parseError) {
    logger.logFuncDebug(kCodeJsonError,
                        "Error serializing json object. Error Code: " + std::to_string(parseError->code));
    return *parseError;
  }
  const Value& response = parsed.value();
  // Each ID must be a positive integer or a digit string; android_id values such as 0, "-1" or
  // "12a" all become empty and fail below.
  const std::string deviceID = idText(response["android_id"]);
  const std::string secret = idText(response["security_token"]);
  if (deviceID.empty()) {
    return RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeInvalidDeviceAuthID,
                                                      "Invalid device auth ID.");
  }
  if (secret.empty()) {
    return RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeInvalidDeviceAuthID,
                                                      "Invalid device auth secret.");
  }

  // A missing or non-integer time_msec gives 0.
  int64_t timestamp = response["time_msec"].asInt64().value_or(0);
  // A number that does not fit int64 but does fit uint64 becomes INT64_MAX, so the future-time
  // clamp below catches it.
  if (response["time_msec"].isNumber() && !response["time_msec"].asInt64()) {
    // An unsigned value beyond the signed range lies in the future too.
    if (response["time_msec"].asUInt64()) timestamp = INT64_MAX;
  }
  const int64_t now = RIRMessagingCurrentTimestampInMilliseconds();
  // A server time ahead of the local clock is clamped to now, so the stored age is never negative.
  if (timestamp > now) {
    logger.logLazy(ZULLoggerLevelDebug, kCodeFutureTimestamp, [&] {
      return "Invalid last checkin timestamp " + Value::date(static_cast<double>(timestamp) / 1000.0).description() +
             " in future.";
    });
    timestamp = now;
  }

  // Missing or non-string fields become empty strings.
  const std::string deviceDataVersion = stringOrEmpty(response["device_data_version_info"]);
  const std::string digest = stringOrEmpty(response["digest"]);
  const std::string versionInfo = stringOrEmpty(response["version_info"]);
  logger.logFuncDebug(kCodeSuccess, "Checkin successful with authId: " + deviceID + ", digest: " + digest +
                                        ", lastCheckinTimestamp: " + std::to_string(timestamp));

  Dictionary settings;
  // Settings arrive as an array of name/value objects and are flattened into one dictionary; a
  // missing or non-array field leaves it empty.
  if (auto list = response["setting"].asArray()) {
    for (const Value& entry : platform::Array(*list)) {
      const Value& name = entry["name"];
      const Value& value = entry["value"];
      // An entry with a non-string name or a null value is logged and skipped without failing the
      // check-in.
      if (!name.isString() || value.isNull()) {
        logger.logLazy(ZULLoggerLevelDebug, kCodeInvalidSetting, [&] {
          return "Invalid setting in checkin response: (" +
                 (name.isNull() ? std::string("(null)") : name.description()) + ": " +
                 (value.isNull() ? std::string("(null)") : value.description()) + ")";
        });
        continue;
      }
      settings.set(*name.asString(), value);
    }
  }

  auto checkin = std::make_shared<RIRMessagingCheckinPreferences>(deviceID, secret);
  // Uses the same update method as stored plist contents, so parsed and restored fields follow one
  // set of type rules.
  checkin->updateWithCheckinPlistContents(Dictionary{
      {kRIRMessagingCheckinDigestKey, Value(digest)},
      {kRIRMessagingCheckinVersionInfoKey, Value(versionInfo)},
      {kRIRMessagingCheckinLastCheckinTimestampKey, Value(static_cast<long long>(timestamp))},
      {kRIRMessagingCheckinZServicesDataKey, Value(settings)},
      {kRIRMessagingCheckinDeviceDataVersionKey, Value(deviceDataVersion)},
  });
  return checkin;
}

void RIRMessagingCheckinService::checkinWithExistingCheckin(
    const std::shared_ptr<RIRMessagingCheckinPreferences>& checkin, Completion completion) {
  std::shared_ptr<platform::HttpSession> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy of the pointer is taken, so this request keeps its session even if stopFetching runs
    // meanwhile.
    session = m_session;
  }
  if (!session) {
    RIRMessagingSharedLogger().logFuncError(kCodeSessionInvalid,
                                            "Inconsistent state: NSURLSession has been invalidated");
    if (completion) {
      completion(nullptr, RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeNoCheckin,
                                                                     "Failed to checkin. NSURLSession is invalid."));
    }
    return;
  }
  platform::HttpRequest request(RIRMessagingCheckinServer(), "POST");
  request.setValue("application/json", "content-type");
  platform::Result<platform::Bytes> body =
      platform::Json::serializeData(Value(checkinParametersWithExistingCheckin(checkin)));
  // If serialization fails, the POST is still sent, without a body.
  if (body) request.setBody(body.value());
  std::shared_ptr<platform::HttpTask> task =
      session->dataTask(std::move(request), [completion = std::move(completion)](platform::HttpResult result) {
        // Checked in order: transport error, then an HTTP status the errors helper rejects, then
        // the body parse. Each path reports either preferences or an error, never both.
        if (result.error) {
          RIRMessagingSharedLogger().logFuncDebug(
              kCodeHttpError, "Device checkin HTTP fetch error. Error Code: " + std::to_string(result.error->code));
          if (completion) completion(nullptr, result.error);
          return;
        }
        if (std::optional<platform::Error> refused = RIRMessagingErrors::errorForHTTPStatus(result)) {
          RIRMessagingSharedLogger().logFuncDebug(
              kCodeHttpError, "Device checkin HTTP fetch error. Error Code: " + std::to_string(result.statusCode()));
          if (completion) completion(nullptr, refused);
          return;
        }
        // Parsed even when no completion was given, so the parse still logs.
        platform::Result<std::shared_ptr<RIRMessagingCheckinPreferences>> parsed = parseCheckinResponse(result.body);
        if (!completion) return;
        if (parsed) {
          completion(parsed.value(), std::nullopt);
        } else {
          completion(nullptr, parsed.error());
        }
      });
  task->resume();
}
