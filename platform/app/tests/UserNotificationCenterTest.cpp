/*
 * Tests UserNotificationCenter in five areas: keeping, replacing and removing pending requests;
 * refusing requests when notifications are disallowed; running hooks before the delegate for
 * presentations and responses; delivering requests whose calendar trigger is due; and building
 * attachments from file URLs. The helpers at the top build a fully filled request, turn
 * addRequest's completion callback into a blocking call, and list pending identifiers in the
 * centre's order.
 */
#include "platform/app/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/storage/FileSystem.h"
#include "platform/time/Calendar.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

// Every content field is set, and the identifier is copied into the title and userInfo, so
// callbacks can tell which request they saw. Leaving trigger empty makes the request due at once,
// as the "now" case shows.
UserNotificationRequest request(std::string id, std::optional<CalendarNotificationTrigger> trigger = {}) {
  UserNotificationRequest r;
  r.identifier = std::move(id);
  r.content.title = "Title " + r.identifier;
  r.content.body = "Body";
  r.content.badge = 1;
  r.content.sound = "default";
  r.content.categoryIdentifier = "cat";
  r.content.userInfo = Dictionary{{"zcm.message_id", r.identifier}};
  r.trigger = std::move(trigger);
  return r;
}

// The promise makes the call block until the completion runs, whether that happens inline or on
// another thread. done lives in this frame until get() returns, so capturing it by reference is
// valid.
std::optional<Error> addAndWait(UserNotificationCenter& center, UserNotificationRequest r) {
  std::promise<std::optional<Error>> done;
  center.addRequest(std::move(r), [&done](std::optional<Error> error) { done.set_value(std::move(error)); });
  return done.get_future().get();
}

// Keeps the order pendingRequests returns, which the tests compare against insertion order.
std::vector<std::string> pendingIds(const UserNotificationCenter& center) {
  std::vector<std::string> ids;
  for (const auto& r : center.pendingRequests()) ids.push_back(r.identifier);
  return ids;
}

TEST(UserNotificationCenterTest, PendingRequestsAreKeptReplacedAndRemoved) {
  UserNotificationCenter center;
  EXPECT_FALSE(addAndWait(center, request("a")));
  EXPECT_FALSE(addAndWait(center, request("b")));
  // Reusing identifier "a" replaces that request in its first position instead of adding a third
  // entry.
  UserNotificationRequest replacement = request("a");
  replacement.content.title = "replaced";
  Dictionary callerInfo = replacement.content.userInfo;
  EXPECT_FALSE(addAndWait(center, replacement));
  callerInfo.set("late", "change");  // the centre kept its own copy

  auto pending = center.pendingRequests();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].identifier, "a");
  EXPECT_EQ(pending[0].content.title, "replaced");
  EXPECT_FALSE(pending[0].content.userInfo.contains("late"));
  EXPECT_EQ(pending[1].content.badge, 1);

  // An identifier that is not pending is ignored.
  center.removePendingRequests({"a", "unknown"});
  EXPECT_EQ(pendingIds(center), std::vector<std::string>{"b"});
  center.removeAllPendingRequests();
  EXPECT_TRUE(center.pendingRequests().empty());

  // Once notifications are disallowed, addRequest reports kNotificationsNotAllowed through its
  // completion and stores nothing.
  center.setNotificationsAllowed(false);
  auto error = addAndWait(center, request("c"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, UserNotificationError::kDomain);
  EXPECT_EQ(error->code, UserNotificationError::kNotificationsNotAllowed);
  EXPECT_TRUE(center.pendingRequests().empty());
}

TEST(UserNotificationCenterTest, HooksRunBeforeTheDelegateWhichRunsOnce) {
  UserNotificationCenter center;
  std::vector<std::string> log;
  std::vector<std::pair<bool, bool>> changes;
  // Recording only whether each side is null turns setDelegate(delegate) into {false, true} and
  // setDelegate(nullptr) into {true, false}.
  center.addDelegateObserver([&](const auto& oldDelegate, const auto& newDelegate) {
    changes.emplace_back(oldDelegate != nullptr, newDelegate != nullptr);
  });
  // A hook pairs a presentation callback with a response callback; it runs even with no delegate
  // set, as the first present shows.
  center.addHook({[&](const UserNotification& n) { log.push_back("hook present " + n.request.identifier); },
                  [&](const UserNotificationResponse& r) {
                    log.push_back("hook response " + r.notification.request.identifier);
                  }});

  // Without a delegate the completions are answered at once.
  int presentCalls = 0;
  center.present({request("x"), 0}, [&](UserNotificationPresentation p) {
    EXPECT_EQ(p, UserNotificationPresentation::None);
    ++presentCalls;
  });
  EXPECT_EQ(presentCalls, 1);

  auto delegate = std::make_shared<UserNotificationCenterDelegate>();
  // Reads the message id back out of userInfo, showing the delegate gets the request's content
  // unchanged.
  delegate->willPresent = [&](UserNotificationCenter&, const UserNotification& n, auto completion) {
    log.push_back("delegate present " + n.request.content.userInfo.get("zcm.message_id").stringValue());
    completion(UserNotificationPresentation::Alert);
    completion(UserNotificationPresentation::Sound);  // a second call does nothing
  };
  center.setDelegate(delegate);
  center.present({request("y"), 0}, [&](UserNotificationPresentation p) {
    EXPECT_EQ(p, UserNotificationPresentation::Alert);
    ++presentCalls;
  });
  EXPECT_EQ(presentCalls, 2);

  // The delegate lacks the response callback: completion at once, hook still runs.
  bool responded = false;
  // The delegate sets only willPresent, so the response completion fires at once; the hook still
  // logs z.
  center.respond({{request("z"), 0}}, [&] { responded = true; });
  EXPECT_TRUE(responded);
  center.setDelegate(nullptr);

  // The hook entry for y comes before the delegate entry, which fixes the order: hooks first, then
  // the delegate.
  EXPECT_EQ(log,
            (std::vector<std::string>{"hook present x", "hook present y", "delegate present y", "hook response z"}));
  EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
}

TEST(UserNotificationCenterTest, DueRequestsReachTheDelegate) {
  UserNotificationCenter center;
  std::vector<std::string> presented;
  auto delegate = std::make_shared<UserNotificationCenterDelegate>();
  delegate->willPresent = [&](UserNotificationCenter&, const UserNotification& n, auto completion) {
    presented.push_back(n.request.identifier);
    completion(UserNotificationPresentation::Alert);
  };
  center.setDelegate(delegate);

  // Builds a one-shot trigger for an exact local hour on a given day.
  auto at = [](int64_t year, int month, int day, int hour) {
    CalendarNotificationTrigger t;
    t.dateComponents.year = year;
    t.dateComponents.month = month;
    t.dateComponents.day = day;
    t.dateComponents.hour = hour;
    return t;
  };
  // Matches on the hour alone and repeats. deliverDueRequests leaves it pending, and firing it by
  // name keeps it pending.
  CalendarNotificationTrigger daily;
  daily.dateComponents.hour = 9;
  daily.repeats = true;
  CalendarComponents noon;
  noon.year = 2024, noon.month = 5, noon.day = 1, noon.hour = 12;
  // Noon of the fixture day as a local timestamp, so the 11:00 trigger is past and the 13:00
  // trigger is in the future.
  double now = *Calendar::localTimestamp(noon);

  EXPECT_FALSE(addAndWait(center, request("past", at(2024, 5, 1, 11))));
  EXPECT_FALSE(addAndWait(center, request("future", at(2024, 5, 1, 13))));
  EXPECT_FALSE(addAndWait(center, request("now")));
  EXPECT_FALSE(addAndWait(center, request("daily", daily)));

  // Two are due: "past", whose time is before now, and "now", which has no trigger. They are
  // delivered in insertion order and removed, leaving future and daily.
  EXPECT_EQ(center.deliverDueRequests(now), 2u);
  EXPECT_EQ(presented, (std::vector<std::string>{"past", "now"}));
  EXPECT_EQ(pendingIds(center), (std::vector<std::string>{"future", "daily"}));

  // Firing by name delivers a request whose time has not come. The second try on "future" returns
  // false because it was already removed, while "daily" stays because it repeats.
  EXPECT_TRUE(center.firePendingRequest("daily", now));
  EXPECT_TRUE(center.firePendingRequest("future", now));
  EXPECT_FALSE(center.firePendingRequest("future", now));
  EXPECT_EQ(pendingIds(center), std::vector<std::string>{"daily"});  // repeating stays
}

// Only file URLs naming an existing image are accepted. The scheme's case does not matter, the
// host may be empty or localhost, and %20 decodes to the space in the file name. Other schemes,
// bare paths, a non-local host and a bad escape are invalid URLs. Missing paths and folders are
// not in the data store, and text or extensionless files are unrecognized types.
TEST(UserNotificationAttachmentTest, FromFileAddresses) {
  testkit::TempHome home;
  ASSERT_FALSE(fs::writeFile(home.file("image one.png"), std::string_view("png")));
  ASSERT_FALSE(fs::writeFile(home.file("notes.txt"), std::string_view("txt")));
  ASSERT_FALSE(fs::writeFile(home.file("noextension"), std::string_view("?")));
  struct Case {
    std::string url;
    int64_t code;  // 0: success
  };
  std::vector<Case> cases = {
      {"file://" + home.file("image%20one.png"), 0},
      {"file://localhost" + home.file("image%20one.png"), 0},
      {"FILE://" + home.file("image%20one.png"), 0},
      {"file://" + home.file("missing.png"), UserNotificationError::kAttachmentNotInDataStore},
      {"file://" + home.path(), UserNotificationError::kAttachmentNotInDataStore},
      {"file://" + home.file("notes.txt"), UserNotificationError::kAttachmentUnrecognizedType},
      {"file://" + home.file("noextension"), UserNotificationError::kAttachmentUnrecognizedType},
      {"https://example.com/a.png", UserNotificationError::kAttachmentInvalidURL},
      {home.file("image one.png"), UserNotificationError::kAttachmentInvalidURL},
      {"file://relative.png", UserNotificationError::kAttachmentInvalidURL},
      {"file://" + home.file("bad%zz.png"), UserNotificationError::kAttachmentInvalidURL},
  };
  for (const auto& c : cases) {
    // An empty identifier does not stop an attachment from being made.
    auto attachment = UserNotificationAttachment::make("", c.url);
    if (c.code == 0) {
      ASSERT_TRUE(attachment.ok()) << c.url;
      EXPECT_EQ(attachment->path, home.file("image one.png"));
      // The type is the general kind "image", not the file extension.
      EXPECT_EQ(attachment->type, "image");
    } else {
      ASSERT_FALSE(attachment.ok()) << c.url;
      EXPECT_EQ(attachment.error().domain, UserNotificationError::kDomain);
      EXPECT_EQ(attachment.error().code, c.code) << c.url;
    }
  }
}

}  // namespace
}  // namespace platform
