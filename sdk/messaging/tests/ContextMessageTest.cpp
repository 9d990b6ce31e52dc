// Context messages: notifications scheduled at a local wall-clock time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "platform/app/UserNotificationCenter.h"
#include "sdk/messaging/RIRMessagingContextManagerService.h"
#include "sdk/messaging/tests/MessagingTestEnvironment.h"
#include "testing/VirtualClockFixture.h"

namespace {

using platform::Dictionary;
using platform::Value;
using Service = RIRMessagingContextManagerService;

// Local time is UTC here; the clock stands at 2023-11-14 22:13:20.
class ContextMessageTest : public ::testing::Test {
 protected:
  // `previous` is filled during member initialisation, before this body swaps in `center`, so the
  // destructor puts back whatever centre was current before the test. Each test therefore sees
  // only the requests that it scheduled itself.
  ContextMessageTest() { platform::UserNotificationCenter::setCurrent(center); }
  ~ContextMessageTest() override { platform::UserNotificationCenter::setCurrent(previous); }

  // Yields nothing unless exactly one request is pending. A later `ASSERT_TRUE(request)` therefore
  // also checks that the count is one: two pending requests fail the test just as zero would.
  std::optional<platform::UserNotificationRequest> onlyRequest() {
    auto pending = center->pendingRequests();
    if (pending.size() != 1) return std::nullopt;
    return pending.front();
  }

  rcmtest::MessagingTestEnvironment env;
  // Keeps the clock at the time given in the class comment while the fixture lives. Because of
  // this, "past", "now" and "ahead" in the cases below are fixed instants.
  testkit::VirtualClockScope clock;
  std::shared_ptr<platform::UserNotificationCenter> previous = platform::UserNotificationCenter::current();
  std::shared_ptr<platform::UserNotificationCenter> center = std::make_shared<platform::UserNotificationCenter>();
};

// Sets all six date fields. `expectTrigger` compares all six, so none can be left at its default.
platform::DateComponents at(int64_t year, int month, int day, int hour, int minute, int second) {
  platform::DateComponents c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return c;
}

// `ASSERT_TRUE` inside a void helper leaves only the helper, not the calling test. The six fields
// are compared as one tuple, so a mismatch reports the whole date at once.
void expectTrigger(const platform::UserNotificationRequest& request, const platform::DateComponents& expected) {
  ASSERT_TRUE(request.trigger);
  EXPECT_FALSE(request.trigger->repeats);
  const platform::DateComponents& c = request.trigger->dateComponents;
  EXPECT_EQ(
      std::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second),
      std::make_tuple(expected.year, expected.month, expected.day, expected.hour, expected.minute, expected.second));
}

// The clock reads 22:13:20 and the start is 23:13:20, an hour ahead. The trigger is expected at
// exactly that local time.
TEST_F(ContextMessageTest, AStartAheadIsScheduledAtThatLocalTimeWithTheMessageContent) {
  const Dictionary message{{"zoruvu.c.cm.lt_start", "2023-11-14 23:13:20"},
                           {"zcm.message_id", "msg-1"},
                           {"zcm.notification.title", "Title"},
                           {"zcm.notification.body", "Body"},
                           {"zcm.notification.badge", 3},
                           {"zcm.notification.sound", "chime"},
                           {"zcm.notification.click_action", "OPEN"},
                           {"zcm.notification.content-available", 1},
                           {"zoruvu.c.cm.other", "x"},
                           {"aps", Value::dict({{"alert", "a"}})},
                           {"custom", "kept"}};
  EXPECT_TRUE(Service::isContextManagerMessage(message));
  EXPECT_TRUE(Service::handleContextManagerMessage(message));
  auto request = onlyRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->identifier, "msg-1");
  expectTrigger(*request, at(2023, 11, 14, 23, 13, 20));
  EXPECT_EQ(request->content.title, "Title");
  EXPECT_EQ(request->content.body, "Body");
  EXPECT_EQ(request->content.badge, 3);
  EXPECT_EQ(request->content.sound, "chime");
  // The click action becomes the category identifier.
  EXPECT_EQ(request->content.categoryIdentifier, "OPEN");
  // `userInfo` keeps the `zcm.message_id` and `zcm.notification.*` keys and unknown keys such as
  // `custom`. It drops every `zoruvu.c.cm.*` key, `aps`, and `zcm.notification.content-available`.
  EXPECT_EQ(Value(request->content.userInfo), Value::dict({{"zcm.message_id", "msg-1"},
                                                           {"zcm.notification.title", "Title"},
                                                           {"zcm.notification.body", "Body"},
                                                           {"zcm.notification.badge", 3},
                                                           {"zcm.notification.sound", "chime"},
                                                           {"zcm.notification.click_action", "OPEN"},
                                                           {"custom", "kept"}}));
}

// The start equals the clock (22:13:20), which counts as past. Without an end, or with an end
// before now, the message is dropped and logged. With an end ahead, equal to now, or unparseable,
// it fires ten seconds from now, at 22:13:30.
TEST_F(ContextMessageTest, APastStartIsDroppedOrScheduledTenSecondsAheadByItsEndTime) {
  const struct {
    const char* name;
    std::optional<std::string> end;
    bool scheduled;
    const char* logged;
  } cases[] = {
      {"no end", std::nullopt, false, "I-RCM006003"},      {"end passed", "2023-11-14 22:00:00", false, "I-RCM006005"},
      {"end ahead", "2023-11-15 00:00:00", true, nullptr}, {"end now", "2023-11-14 22:13:20", true, nullptr},
      {"end unreadable", "tomorrow", true, nullptr},
  };
  for (const auto& c : cases) {
    // A single fixture serves every case, so pending requests and logs are cleared first.
    // Otherwise `onlyRequest` and `logged` would see earlier cases.
    center->removeAllPendingRequests();
    env.env.clearLogs();
    // The case name doubles as the message ID, so the identifiers of different cases never
    // collide.
    Dictionary message{{"zoruvu.c.cm.lt_start", "2023-11-14 22:13:20"}, {"zcm.message_id", c.name}};
    if (c.end) message.set("zoruvu.c.cm.lt_end", *c.end);
    EXPECT_TRUE(Service::handleContextManagerMessage(message)) << c.name;
    if (c.scheduled) {
      auto request = onlyRequest();
      ASSERT_TRUE(request) << c.name;
      expectTrigger(*request, at(2023, 11, 14, 22, 13, 30));
    } else {
      EXPECT_TRUE(center->pendingRequests().empty()) << c.name;
      EXPECT_TRUE(env.env.logged(c.logged)) << c.name;
    }
  }
}

// A missing start key, an empty string, or a non-string start all make the message not a context
// message. The same messages make `handleContextManagerMessage` return false.
TEST_F(ContextMessageTest, MessagesWithoutAReadableStartAreNotScheduled) {
  EXPECT_FALSE(Service::isContextManagerMessage(Dictionary{{"zcm.message_id", "m"}}));
  EXPECT_FALSE(Service::isContextManagerMessage(Dictionary{{"zoruvu.c.cm.lt_start", ""}}));
  EXPECT_FALSE(Service::isContextManagerMessage(Dictionary{{"zoruvu.c.cm.lt_start", 5}}));
  EXPECT_TRUE(env.env.logged("I-RCM006000"));
  EXPECT_FALSE(Service::handleContextManagerMessage(Dictionary{{"zcm.message_id", "m"}}));

  // A start key that is present, but not in the `YYYY-MM-DD HH:MM:SS` form used elsewhere, is
  // refused. The refusal is logged with the raw text and schedules nothing.
  EXPECT_FALSE(Service::handleContextManagerMessage(Dictionary{{"zoruvu.c.cm.lt_start", "2023/11/15 10:00"}}));
  EXPECT_TRUE(env.env.logged("Invalid local start date format 2023/11/15 10:00. Message dropped"));
  EXPECT_TRUE(center->pendingRequests().empty());
}

// Handling one message twice leaves two pending requests. Without `zcm.message_id` each request
// gets its own identifier, so nothing replaces or deduplicates the first.
TEST_F(ContextMessageTest, WithoutAMessageIDEachRequestGetsAFreshIdentifierAndEmptyTextsStayUnset) {
  const Dictionary message{
      {"zoruvu.c.cm.lt_start", "2023-11-15 08:00:00"}, {"zcm.notification.title", ""}, {"zcm.notification.body", ""}};
  Service::handleContextManagerMessage(message);
  Service::handleContextManagerMessage(message);
  auto pending = center->pendingRequests();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_NE(pending[0].identifier, pending[1].identifier);
  EXPECT_EQ(pending[0].identifier.size(), 36u);
  EXPECT_TRUE(pending[0].content.title.empty());
  EXPECT_TRUE(pending[0].content.body.empty());
  // Badge and sound are optionals that stay empty when the payload has no such key.
  EXPECT_FALSE(pending[0].content.badge);
  EXPECT_FALSE(pending[0].content.sound);
  // Empty title and body strings still pass into `userInfo` unchanged, even though the content
  // fields stay empty.
  EXPECT_EQ(Value(pending[0].content.userInfo),
            Value::dict({{"zcm.notification.title", ""}, {"zcm.notification.body", ""}}));
}

// A refusal from the centre does not change the return value, which stays true. The failure shows
// only in the log, written later from the centre's callback.
TEST_F(ContextMessageTest, ASchedulingRefusalIsOnlyLogged) {
  center->setNotificationsAllowed(false);
  EXPECT_TRUE(Service::handleContextManagerMessage(Dictionary{{"zoruvu.c.cm.lt_start", "2023-11-15 08:00:00"}}));
  // The centre answers on a queue of its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 ms for at most 30 s. The message check below runs after either outcome, so a
  // timeout fails there.
  while (!env.env.logged("I-RCM006006") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(env.env.logged("Failed scheduling local timezone notification: "));
}

}  // namespace
