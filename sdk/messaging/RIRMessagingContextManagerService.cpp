/*
 * Decides whether a message carries a local start time and turns such a message into a local
 * notification. handleContextManagerMessage checks for a non-empty start text.
 * handleContextManagerLocalTimeMessage compares the parsed start and end times with the clock and
 * picks a fire time. scheduleLocalNotificationForMessage then builds the request from
 * contentFromContextualMessage and parseDataFromMessage and hands it to the notification center. A
 * true result means the message was taken care of, whether scheduled or dropped; false comes only
 * when the start time is missing, empty or unparseable.
 */
#include "sdk/messaging/RIRMessagingContextManagerService.h"

#include <optional>

#include "platform/app/UserNotificationCenter.h"
#include "platform/text/Uuid.h"
#include "platform/time/Calendar.h"
#include "platform/time/Clock.h"
#include "platform/time/DateFormatter.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/messaging/internal/RIRMessagingSupport.h"

namespace {

// Added to the current time when the start has passed but the message is still live, so the
// notification fires shortly after handling instead of at a past moment.
constexpr double kInvalidTimeScheduleDelay = 10;

const std::string* stringFor(const platform::Dictionary& message, const char* key) {
  const platform::Value* value = message.find(key);
  return value ? value->asString() : nullptr;
}

const std::string* nonEmptyStringFor(const platform::Dictionary& message, const char* key) {
  const std::string* text = stringFor(message, key);
  return text && !text->empty() ? text : nullptr;
}

std::optional<double> parseLocalTime(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  // One formatter shared by every call, reading the text as wall-clock time in the device's local
  // zone; text that does not match the pattern exactly parses to no value, and the message is
  // dropped.
  static const platform::DateFormatter formatter("yyyy-MM-dd HH:mm:ss", platform::DateFormatter::Zone::local());
  return formatter.parse(*text);
}

}  // namespace

bool RIRMessagingContextManagerService::isContextManagerMessage(const platform::Dictionary& message) {
  if (nonEmptyStringFor(message, kRIRMessagingContextManagerLocalTimeStart)) return true;
  logger().logFuncDebug(6000, "Received message missing local start time, not a contextual message.");
  return false;
}

bool RIRMessagingContextManagerService::handleContextManagerMessage(const platform::Dictionary& message) {
  const std::string* start = nonEmptyStringFor(message, kRIRMessagingContextManagerLocalTimeStart);
  // A missing or empty start ends here with false; the local-time handler reads the same key again
  // and parses it.
  if (start == nullptr) return false;
  logger().logFuncDebug(6001, "RIRMessagingAnalytics Received context manager message with local time " + *start);
  return handleContextManagerLocalTimeMessage(message);
}

bool RIRMessagingContextManagerService::handleContextManagerLocalTimeMessage(const platform::Dictionary& message) {
  const std::string* startText = stringFor(message, kRIRMessagingContextManagerLocalTimeStart);
  const std::optional<double> start = parseLocalTime(startText);
  if (!start) {
    logger().logFuncError(6002, "Invalid local start date format " + (startText ? *startText : std::string("(null)")) +
                                    ". Message dropped");
    return false;
  }
  const double now = platform::Clock::current()->now();
  // The start is still ahead, so the notification fires at the start itself.
  if (now < *start) {
    scheduleLocalNotificationForMessage(message, *start);
    return true;
  }
  const std::string* endText = stringFor(message, kRIRMessagingContextManagerLocalTimeEnd);
  // The start has passed and there is no end, so nothing is left to show, yet the result is true
  // because the message was handled.
  if (endText == nullptr) {
    logger().logFuncInfo(6003, "No end date specified for message, start date elapsed. Message dropped.");
    return true;
  }
  const std::optional<double> end = parseLocalTime(endText);
  // Example: with start 09:00 and end 18:00, now 20:00 drops the message, while now 12:00 falls
  // through to scheduling; an end text that does not parse does not drop it either.
  if (end && *end < now) {
    logger().logFuncInfo(6005, "End date " + *endText + " has already passed. Message dropped.");
    return true;
  }
  scheduleLocalNotificationForMessage(message, now + kInvalidTimeScheduleDelay);
  return true;
}

void RIRMessagingContextManagerService::scheduleLocalNotificationForMessage(const platform::Dictionary& message,
                                                                            double date) {
  platform::UserNotificationRequest request;
  // When the date cannot be split into local calendar fields, the request keeps no trigger.
  if (auto components = platform::Calendar::localComponents(date)) {
    platform::DateComponents trigger;
    trigger.year = components->year;
    trigger.month = components->month;
    trigger.day = components->day;
    trigger.hour = components->hour;
    trigger.minute = components->minute;
    trigger.second = components->second;
    request.trigger = platform::CalendarNotificationTrigger{trigger, false};
  }
  request.content = contentFromContextualMessage(message);
  const std::string* identifier = stringFor(message, "zcm.message_id");
  // The message's own id is used when it has one, else a fresh random UUID, so requests without an
  // id never share an identifier.
  request.identifier = identifier ? *identifier : platform::Uuid::random().string();
  // The completion runs without this object, so errors go to the shared logger.
  platform::UserNotificationCenter::current()->addRequest(std::move(request), [](std::optional<platform::Error> error) {
    if (error) {
      RIRMessagingSharedLogger().logFuncError(
          6006, "Failed scheduling local timezone notification: " + error->localizedDescription() + ".");
    }
  });
}

platform::UserNotificationContent RIRMessagingContextManagerService::contentFromContextualMessage(
    const platform::Dictionary& message) {
  platform::UserNotificationContent content;
  // Badge, sound and category are taken whenever the key exists; body and title only when they are
  // non-empty strings.
  if (const platform::Value* badge = message.find("zcm.notification.badge")) content.badge = badge->longLongValue();
  if (const std::string* body = nonEmptyStringFor(message, "zcm.notification.body")) content.body = *body;
  if (const std::string* title = nonEmptyStringFor(message, "zcm.notification.title")) content.title = *title;
  if (const platform::Value* sound = message.find("zcm.notification.sound")) content.sound = sound->stringValue();
  if (const platform::Value* category = message.find("zcm.notification.click_action")) {
    content.categoryIdentifier = category->stringValue();
  }
  platform::Dictionary userInfo = parseDataFromMessage(message);
  // userInfo stays unset when no key survived the filter.
  if (!userInfo.empty()) content.userInfo = userInfo;
  return content;
}

platform::Dictionary RIRMessagingContextManagerService::parseDataFromMessage(const platform::Dictionary& message) {
  platform::Dictionary data;
  // Every entry except the content-available flag, the aps entry and keys with the context-manager
  // prefix is copied into userInfo, each value copied.
  for (const auto& [key, value] : message) {
    if (key == "zcm.notification.content-available" || key == "aps" ||
        key.starts_with(kRIRMessagingContextManagerPrefix)) {
      continue;
    }
    data.set(key, value.copy());
  }
  return data;
}
