// Sessions, screens, automatic reports and user state on a real engine:
// first open and its hour, a returning start, sessions on the virtual clock,
// screen views, user-property limits, the user ID, the session identifier,
// "_npa" and its consent link, the stored campaign, the purchase filter and
// the reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/engine/deep-links/APMStoredDeepLink.h"
#include "measurement/engine/tests/APMMeasurementTestAccess.h"
#include "measurement/engine/tests/MeasurementEngineTestSupport.h"
#include "measurement/engine/tests/MeasurementEngineWorld.h"
#include "measurement/features/APMInAppPurchaseTransactionReporter.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "measurement/features/APMSessionReporter.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"

namespace {

using measurementtest::MeasurementEngineWorld;
using measurementtest::RawEventRow;
using platform::Dictionary;
using platform::Value;

void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

// Copies out the rows whose name matches, keeping their stored order. An empty result means no
// such event, which several checks rely on with EXPECT_TRUE(...empty()).
std::vector<RawEventRow> named(const std::vector<RawEventRow>& rows, const std::string& name) {
  std::vector<RawEventRow> found;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(found),
               [&](const RawEventRow& r) { return r.name == name; });
  return found;
}

Value param(const RawEventRow& row, const char* name) { return measurementtest::parameterValue(row, name); }

// Reads the attribute on the worker queue so the read comes after any write still queued there.
// `found` is captured by reference, so this relies on onWorkerQueue having run the lambda before
// it returns. The error is not looked at: a missing attribute simply comes back null, which the
// tests use as "not stored".
std::shared_ptr<APMUserAttribute> property(MeasurementEngineWorld& world, const std::string& name) {
  std::shared_ptr<APMUserAttribute> found;
  world.onWorkerQueue([&](APMMeasurement& engine) {
    platform::Error error;
    found = engine.database()->userAttributeWithName(name, &error);
  });
  return found;
}

// The rounding always moves to the next hour, never to the same one. 1709290800000 - 2400000 goes
// up to 1709290800000. A value already on the hour, 1709290800000, moves a whole hour to
// 1709294400000. One millisecond past it also lands there. 0 becomes 3600000.
TEST(FirstOpenTest, TheFirstOpenTimeIsRoundedUpToTheNextHour) {
  const struct {
    int64_t millis;
    int64_t rounded;
  } cases[] = {
      {1709290800000 - 2400000, 1709290800000},  // 10:20 -> 11:00
      {1709290800000, 1709294400000},            // exactly 11:00 -> 12:00
      {1709290800000 + 1, 1709294400000},
      {0, 3600000},
  };
  for (const auto& c : cases) {
    // The input milliseconds are streamed into the failure message, so a failing case names
    // itself.
    EXPECT_EQ(APMMeasurementTestAccess::timestampMillisRoundedUpToNextHour(c.millis), c.rounded) << c.millis;
  }
}

TEST(FirstOpenTest, AFirstStartReportsFirstOpenAndAReturningOneRemovesAnExpiredSession) {
  {
    MeasurementEngineWorld world;
    world.start();
    const std::vector<RawEventRow> rows = world.rawEvents();
    // ASSERT_GE guards the indexing into rows[0] and rows[1] below. "_f" must be the first stored
    // event, with its "_e" right after it.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "_f");
    EXPECT_EQ(param(rows[0], "_uwa"), Value(0LL));
    EXPECT_EQ(param(rows[0], "_pfo"), Value(0LL));
    EXPECT_EQ(rows[1].name, "_e");
    EXPECT_TRUE(named(rows, "_au").empty());  // no version was stored before
    ASSERT_TRUE(property(world, "_fi"));
    EXPECT_EQ(property(world, "_fi")->value()->int64Value(), 1);
    // The persisted first-open time is the clock's start in whole milliseconds, not the
    // hour-rounded value from the test above.
    EXPECT_EQ(world.engine()->persistedConfig()->firstOpenTimestampMilliseconds(),
              static_cast<int64_t>(MeasurementEngineWorld::kEpoch * 1000));
  }
  MeasurementEngineWorld world;
  // Seeding an earlier first open before the start makes this a returning start, so no "_f" is
  // expected.
  MeasurementEngineWorld::seedEarlierFirstOpen();
  {
    platform::Error error;
    // The database is opened directly before world.start(), so the three session attributes
    // already exist when the engine reads them.
    auto db =
        APMDatabase::initWithDatabaseName(APMDatabase::kDatabaseName, APMPersistedConfig::sharedInstance(), &error);
    ASSERT_TRUE(db);
    // Each session attribute is stamped two hours before the start. The returning start treats
    // that session as expired and removes all three, as the loop after the start checks.
    for (const char* name : {"_sid", "_sno", "_se"}) {
      db->updateUserAttribute(APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(7),
                                                               MeasurementEngineWorld::kEpoch - 7200)
                                  .get(),
                              &error);
    }
  }
  // "0.9" differs from the running version, so the start logs exactly one "_au", carrying the old
  // version as "_pv".
  APMPersistedConfig::sharedInstance()->setAppVersion(std::string("0.9"));
  world.start();
  const std::vector<RawEventRow> rows = world.rawEvents();
  EXPECT_TRUE(named(rows, "_f").empty());
  for (const char* name : {"_sid", "_sno", "_se"}) EXPECT_FALSE(property(world, name)) << name;
  // A stored version that differs from the running one is an update.
  const std::vector<RawEventRow> updates = named(rows, "_au");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(param(updates[0], "_pv"), Value("0.9"));
}

// The first-open marks and the first open are stored together: when the
// first open cannot be stored (here its transaction is lost as to a power
// cut), no mark says it was reported, and the next start reports it.
TEST(FirstOpenTest, AFirstOpenThatIsNotStoredLeavesNoMarkAndTheNextStartReportsIt) {
  MeasurementEngineWorld world;
  {
    platform::Error error;
    auto db =
        APMDatabase::initWithDatabaseName(APMDatabase::kDatabaseName, APMPersistedConfig::sharedInstance(), &error);
    ASSERT_TRUE(db);
    // RAISE(ROLLBACK) undoes the whole transaction that inserts "_f", not just that row. So the
    // "_fot" and "_fi" marks written with it vanish too, which the property checks after the start
    // confirm.
    measurementtest::RawConnection(*db).exec(
        "CREATE TRIGGER lose_first_open AFTER INSERT ON raw_events WHEN NEW.name = '_f' "
        "BEGIN SELECT RAISE(ROLLBACK, 'power lost'); END");
  }
  world.start();
  EXPECT_TRUE(named(world.rawEvents(), "_f").empty());
  EXPECT_FALSE(property(world, "_fot"));
  EXPECT_FALSE(property(world, "_fi"));

  // The trigger is dropped through a separate raw connection. The restarted engine then finds no
  // first-open marks and reports "_f" exactly once.
  measurementtest::rawDatabase(world)->exec("DROP TRIGGER lose_first_open");
  world.restart();
  EXPECT_EQ(named(world.rawEvents(), "_f").size(), 1u);
  EXPECT_TRUE(property(world, "_fot"));
  EXPECT_TRUE(property(world, "_fi"));
}

// What the event listeners hear: the session events by name with their parameters.
class HeardEvents {
 public:
  // Members are built in declaration order, so m_mutex and m_events exist before the listener is
  // registered in m_token's initializer. The listener takes the mutex because events may be
  // delivered from another thread.
  HeardEvents()
      : m_token(APMAnalytics::addLogEventListener([this](const std::shared_ptr<APMEvent>& event) {
          std::lock_guard lock(m_mutex);
          m_events.emplace_back(event->name(), event->parameters());
        })) {}
  // The listener is removed in the destructor body, before m_events and m_mutex are destroyed.
  ~HeardEvents() { APMAnalytics::removeLogEventListener(m_token); }
  // Returns copies of the matching parameter dictionaries under the lock, in the order they were
  // heard.
  std::vector<Dictionary> named(const std::string& name) {
    std::lock_guard lock(m_mutex);
    std::vector<Dictionary> found;
    for (const auto& [eventName, parameters] : m_events) {
      if (eventName == name) found.push_back(parameters);
    }
    return found;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, Dictionary>> m_events;
  APMAnalytics::ListenerToken m_token;
};

// -1 stands for "missing or not convertible". Every value these tests expect is non-negative, so
// -1 can only mean absence.
int64_t int64Param(const Dictionary& parameters, const char* name) {
  APMValuePtr value = APMValue::fromObject(parameters.get(name));
  return value ? value->int64Value() : -1;
}

TEST(SessionsTest, ActivationStartsASessionResigningLogsEngagementAndAReturnInTimeKeepsIt) {
  MeasurementEngineWorld world;
  world.startReturning();
  // The listener is attached after the engine has started, so it hears only events caused by the
  // notifications posted below.
  HeardEvents heard;
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();
  // 2.5 s active becomes the "_e" event's "_et" of 2500 ms. The later 60 s away ends with a return
  // that starts no second "_s".
  world.clock()->advance(2.5);
  post(platform::kApplicationWillResignActiveNotification);
  world.settle();
  world.clock()->advance(60);
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();
  const std::vector<Dictionary> starts = heard.named("_s");
  ASSERT_EQ(starts.size(), 1u);
  // "_sid" is the activation time in whole seconds, which here is the clock's start, kEpoch.
  EXPECT_EQ(int64Param(starts[0], "_sid"), static_cast<int64_t>(MeasurementEngineWorld::kEpoch));
  EXPECT_EQ(int64Param(starts[0], "_sno"), 1);
  const std::vector<Dictionary> engagements = heard.named("_e");
  ASSERT_EQ(engagements.size(), 1u);
  EXPECT_EQ(int64Param(engagements[0], "_et"), 2500);
  ASSERT_TRUE(property(world, "_sid"));
  EXPECT_EQ(property(world, "_sno")->value()->int64Value(), 1);
}

// An activation the engine could not act on (here while collection is off;
// at a launch, while the engine is still starting) leaves the application
// active without a session: the session starts once reporting is on, once.
TEST(SessionsTest, AnActivationHeardWhileReportingIsOffStartsTheSessionWhenItIsOn) {
  MeasurementEngineWorld world;
  world.startReturning();
  HeardEvents heard;
  // With the engine disabled, the activation below is heard but not acted on. The session is left
  // pending until the engine is enabled again.
  world.engine()->setEnabled(false);
  world.settle();
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();
  EXPECT_TRUE(heard.named("_s").empty());
  world.engine()->setEnabled(true);
  world.settle();
  world.engine()->setEnabled(true);  // a second enabling starts no second session
  world.settle();
  const std::vector<Dictionary> starts = heard.named("_s");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(int64Param(starts[0], "_sno"), 1);
}

// In the background the application is no longer active: no screen view is
// tracked, and past the timeout an event that asks to extend the session
// starts the next one, marked "_aib". Back in the foreground within the
// timeout, that session goes on.
TEST(SessionsTest, InTheBackgroundAnEventStartsTheNextSessionAndTheForegroundKeepsIt) {
  MeasurementEngineWorld world;
  world.startReturning();
  HeardEvents heard;
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();
  post(platform::kApplicationWillResignActiveNotification);
  post(platform::kApplicationDidEnterBackgroundNotification);
  world.settle();
  // One second more than 1800 s. The second session's "_sid", checked at the end, equals this
  // moment: kEpoch + 1801.
  world.clock()->advance(1801);
  // This screen view is logged while the application is in the background. No "_vs" is tracked for
  // it, and the check just after it expects monitor code 31026.
  APMAnalytics::logEventWithOrigin("app", "screen_view", Dictionary{{"screen_name", "Home"}});
  // "extend_session" set to 1 is what lets this event open the next session after the timeout.
  // That session is the one marked "_aib" = 1 with "_sno" 2.
  APMAnalytics::logEventWithName("sync", Dictionary{{"extend_session", 1}});
  world.settle();
  EXPECT_TRUE(world.reported(31026));
  // Returning 60 s after that session began falls within the timeout, so only two "_s" events are
  // heard.
  world.clock()->advance(60);
  post(platform::kApplicationWillEnterForegroundNotification);
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();

  const std::vector<Dictionary> starts = heard.named("_s");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(starts[0].contains("_aib"));
  EXPECT_EQ(int64Param(starts[1], "_aib"), 1);
  EXPECT_EQ(int64Param(starts[1], "_sno"), 2);
  EXPECT_EQ(int64Param(starts[1], "_sid"), static_cast<int64_t>(MeasurementEngineWorld::kEpoch) + 1801);
}

TEST(SessionsTest, EngagementIsCappedAtAnHourAndAShortScreenChangeLogsNothing) {
  MeasurementEngineWorld world;
  world.startReturning();
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();
  APMAnalytics::logEventWithOrigin("app", "screen_view",
                                   Dictionary{{"screen_name", "Home"}, {"screen_class", "HomeView"}});
  world.settle();
  // 0.9 s on "Home" is too short for the screen change to log an "_e".
  world.clock()->advance(0.9);
  APMAnalytics::logEventWithOrigin("app", "screen_view", Dictionary{{"screen_name", "Detail"}});
  world.settle();
  std::vector<RawEventRow> rows = world.rawEvents();
  EXPECT_TRUE(named(rows, "_e").empty()) << testing::PrintToString(world.rawEventNames());
  std::vector<RawEventRow> views = named(rows, "_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(param(views[0], "_sc"), Value("HomeView"));
  // Each screen view links back to the previous one. The second view's "_pi" and "_pn" carry the
  // first view's "_si" and screen name, and its own "_si" is the first one plus 1.
  EXPECT_EQ(param(views[1], "_pi"), param(views[0], "_si"));
  EXPECT_EQ(param(views[1], "_pn"), Value("Home"));
  EXPECT_EQ(param(views[1], "_si").longLongValue(), param(views[0], "_si").longLongValue() + 1);
  // A screen without class: 31014, and "_sn" without "_sc".
  EXPECT_TRUE(world.reported(31014));
  EXPECT_FALSE(views[1].parameters.contains("_sc"));
  EXPECT_EQ(param(views[1], "_sn"), Value("Detail"));

  // Four hours pass at once: the engagement timer's event reports one hour
  // (heard by a listener: the upload takes the raw events meanwhile).
  std::mutex mutex;
  std::vector<int64_t> heard;
  // A listener, not the raw events table, captures "_e" here, because the upload that runs while
  // four hours pass may already have emptied raw_events.
  const APMAnalytics::ListenerToken token = APMAnalytics::addLogEventListener([&](const std::shared_ptr<APMEvent>& e) {
    std::lock_guard lock(mutex);
    if (e->name() == "_e") heard.push_back(APMValue::fromObject(e->parameters().get("_et"))->int64Value());
  });
  world.clock()->advance(4 * 3600);
  world.settle();
  // Removing the listener before taking the lock means no further push can race the read of
  // `heard`.
  APMAnalytics::removeLogEventListener(token);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(heard.empty());
  // Four hours of engagement are reported as 3600000 ms, one hour, the cap.
  EXPECT_EQ(heard.front(), 3600000);
}

TEST(SessionsTest, TimeoutsExpiryAndAClockSetBack) {
  MeasurementEngineWorld world;
  world.startReturning();
  // The reporter built here shares the engine's persisted config, so setting the last activity
  // time below is what it reads back.
  std::shared_ptr<APMPersistedConfig> config = world.engine()->persistedConfig();
  APMSessionReporter::Environment environment;
  // With the application reported inactive, only the timing decides whether the timeout is
  // reached.
  environment.isAppActive = [] { return false; };
  std::shared_ptr<APMSessionReporter> reporter = APMSessionReporter::initWithPersistedConfig(config, environment);
  const double now = world.clock()->now();
  const struct {
    const char* name;
    double timeout;
    double lastActivity;
    bool reached;
  } cases[] = {
      {"within the timeout", 1800, now - 1799, false},
      {"past the timeout", 1800, now - 1801, true},
      {"clock set back", 1800, now + 1801, true},
      {"negative timeout acts as 0", -5, now - 1, true},
  };
  // The activity time is set again in every case because an expired case clears it to 0. The last
  // case leaves the interval at -5, which the getter after the loop returns as 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reporter->setTimeoutSessionInterval(c.timeout);
    config->setLastSessionActivityClockTime(c.lastActivity);
    EXPECT_EQ(reporter->hasReachedSessionTimeout(), c.reached);
    EXPECT_EQ(reporter->isSessionExpired(), c.reached);
    // An expired session forgets its activity time.
    EXPECT_EQ(config->lastSessionActivityClockTime() == 0, c.reached);
  }
  EXPECT_TRUE(world.reported(33001));
  EXPECT_EQ(reporter->timeoutSessionInterval(), 0);
}

TEST(UserStateTest, PublicPropertiesStopAtTheLimitOriginsAt25AndAChangedUserIDDropsTheResetMark) {
  MeasurementEngineWorld world;
  world.startReturning();
  APMAnalytics::setUserID(std::string("a"));
  world.settle();
  // Stores "_lair" through the engine's own setter, so the user ID changes below can be seen to
  // keep or drop it.
  world.onWorkerQueue([](APMMeasurement& engine) {
    APMMeasurementTestAccess(engine).setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  });
  ASSERT_TRUE(property(world, "_lair"));
  APMAnalytics::setUserID(std::string("a"));  // the same value keeps it
  world.settle();
  EXPECT_TRUE(property(world, "_lair"));
  APMAnalytics::setUserID(std::string("b"));
  world.settle();
  EXPECT_FALSE(property(world, "_lair"));
  // Clearing the user ID removes the stored "_id" attribute.
  APMAnalytics::setUserID(std::nullopt);
  world.settle();
  EXPECT_FALSE(property(world, "_id"));

  // p0 to p99 fill the public property limit, so p100 is not stored. Changing p0's value
  // afterwards still succeeds because it replaces an existing property.
  for (int i = 0; i < 100; ++i) APMAnalytics::setUserPropertyString(std::string("v"), "p" + std::to_string(i));
  APMAnalytics::setUserPropertyString(std::string("v"), "p100");
  APMAnalytics::setUserPropertyString(std::string("w"), "p0");  // replacing one still works
  // Twenty-six internal properties with origin "xyz": "_x0" through "_x24" are stored and "_x25"
  // is refused.
  for (int i = 0; i < 26; ++i) APMAnalytics::setInternalUserProperty(Value(1LL), "_x" + std::to_string(i), "xyz");
  world.settle();
  EXPECT_FALSE(property(world, "p100"));
  EXPECT_EQ(*property(world, "p0")->value()->stringValue(), "w");
  std::vector<RawEventRow> errors = named(world.rawEvents(), "_err");
  // Two refusals, p100 and "_x25", are matched here by exactly two "_err" events. Only the first
  // one's code is checked.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(param(errors[0], "_err"), Value(9LL));
  EXPECT_TRUE(property(world, "_x24"));
  EXPECT_FALSE(property(world, "_x25"));
  EXPECT_TRUE(world.reported(23084));
}

// The front's origin limit is 32 characters, however many bytes they take.
TEST(UserStateTest, TheOriginOfAPropertyIsLimitedInCharacters) {
  MeasurementEngineWorld world;
  world.startReturning();
  auto repeated = [](const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  const struct {
    std::string origin;
    bool accepted;
  } cases[] = {
      {repeated("\xC3\xA9", 17), true}, {repeated("\xC3\xA9", 32), true},  {repeated("\xF0\x9F\x98\x80", 32), true},
      {repeated("a", 33), false},       {repeated("\xC3\xA9", 33), false}, {"", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // Clearing the monitor lines per case makes reported(25005) speak only for this case's origin.
    world.clearMonitorLines();
    // Each case uses its own property name, so a property stored by an earlier case cannot answer
    // for this one.
    const std::string name = "_o" + std::to_string(index++);
    APMAnalytics::setInternalUserProperty(Value(1LL), name, c.origin);
    world.settle();
    std::shared_ptr<APMUserAttribute> stored = property(world, name);
    EXPECT_EQ(stored != nullptr, c.accepted);
    if (stored) {
      EXPECT_EQ(stored->origin(), c.origin);
    }
    EXPECT_EQ(world.reported(25005), !c.accepted);
  }
}

TEST(UserStateTest, TheSessionIDAnswersWithTheSessionOrSaysWhyNot) {
  MeasurementEngineWorld world;
  world.startReturning();
  auto ask = [&world] {
    struct Answer {
      std::mutex mutex;
      std::string text;
    };
    // The completion captures the shared Answer, so it stays alive wherever the completion runs.
    // The mutex orders the completion's write before the read made after settle().
    auto answer = std::make_shared<Answer>();
    APMAnalytics::sessionIDWithCompletion([answer](int64_t id, std::optional<platform::Error> error) {
      std::lock_guard lock(answer->mutex);
      answer->text = error ? error->localizedDescription() : std::to_string(id);
    });
    world.settle();
    std::lock_guard lock(answer->mutex);
    return answer->text;
  };
  EXPECT_EQ(ask(), "Session expired");  // inactive, no activity yet
  post(platform::kApplicationDidBecomeActiveNotification);
  world.settle();
  // After activation the answer is the session ID, the activation time kEpoch in seconds.
  EXPECT_EQ(ask(), std::to_string(static_cast<int64_t>(MeasurementEngineWorld::kEpoch)));
  // Deleting "_sid" directly while the session is otherwise live produces the "not found" answer
  // rather than "expired".
  world.onWorkerQueue([](APMMeasurement& engine) { engine.database()->deleteUserAttributeWithName("_sid", nullptr); });
  EXPECT_EQ(ask(), "Session ID not found");
  APMAnalytics::setAnalyticsEnabled(false);
  world.settle();
  EXPECT_EQ(ask(), "Analytics disabled");
}

TEST(UserStateTest, PersonalizedAdsFollowTheStoredPreference) {
  MeasurementEngineWorld world;
  world.startReturning();
  const struct {
    std::optional<std::string> value;
    std::optional<int64_t> npa;
  } cases[] = {{"NO", 1}, {"YES", 0}, {"t", 0}, {"0", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("nil"));
    APMAnalytics::setUserPropertyString(c.value, "allow_personalized_ads");
    world.settle();
    std::shared_ptr<APMUserAttribute> npa = property(world, "_npa");
    ASSERT_TRUE(npa);
    EXPECT_EQ(npa->value()->int64Value(), *c.npa);
  }
}

platform::PaymentTransaction purchase(
    const std::string& id, platform::PaymentTransactionState state = platform::PaymentTransactionState::Purchased) {
  platform::PaymentTransaction t;
  t.state = state;
  t.transactionIdentifier = id;
  t.originalTransactionIdentifier = id;
  t.transactionDate = MeasurementEngineWorld::kEpoch;
  // Each transaction gets its own product, "pro-" plus its identifier.
  t.payment.productIdentifier = "pro-" + id;
  t.payment.quantity = 1;
  return t;
}

// The identifiers of the transactions the engine's purchase filter keeps.
std::vector<std::string> filterPurchases(MeasurementEngineWorld& world,
                                         const std::vector<platform::PaymentTransaction>& transactions) {
  // The kept list and its mutex are shared with the completion, so they outlive this frame
  // whenever it runs. settle() lets the filter finish before the list is read.
  auto kept = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  world.engine()->filterPurchaseTransactions(transactions, [kept, mutex](std::vector<platform::PaymentTransaction> t) {
    std::lock_guard lock(*mutex);
    // A transaction with no identifier would be recorded as an empty string.
    for (const auto& each : t) kept->push_back(each.transactionIdentifier.value_or(""));
  });
  world.settle();
  std::lock_guard lock(*mutex);
  return *kept;
}

TEST(UserStateTest, ThePurchaseFilterKeepsNewPurchasesOnce) {
  MeasurementEngineWorld world;
  world.startReturning();
  const std::vector<platform::PaymentTransaction> batch = {purchase("t1"),
                                                           purchase("t2", platform::PaymentTransactionState::Failed)};
  // The failed t2 is dropped, and the second pass drops t1 as already seen.
  EXPECT_EQ(filterPurchases(world, batch), (std::vector<std::string>{"t1"}));
  EXPECT_TRUE(filterPurchases(world, batch).empty());
  EXPECT_TRUE(world.reported(23141));
}

TEST(UserStateTest, APurchaseWhoseFingerprintCannotBeStoredIsKeptOnceAndCheckedAgainLater) {
  MeasurementEngineWorld world;
  world.startReturning();
  ASSERT_EQ(filterPurchases(world, {purchase("t1")}), (std::vector<std::string>{"t1"}));

  // The database refuses t2's fingerprint only.
  const platform::PaymentTransaction refused = purchase("t2");
  // The fingerprint is computed up front so the trigger can match exactly the row for t2.
  const std::optional<std::string> fingerprint = APMInAppPurchaseTransactionReporter::transactionFingerprint(&refused);
  ASSERT_TRUE(fingerprint && !fingerprint->empty());
  std::string quoted;
  // Single quotes are doubled to embed the fingerprint in a SQL string literal. For example, a'b
  // becomes a''b.
  for (char c : *fingerprint) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  std::unique_ptr<measurementtest::RawConnection> raw = measurementtest::rawDatabase(world);
  // RAISE(ABORT) in a BEFORE INSERT trigger fails only the statement inserting t2's fingerprint.
  // Rows for other transactions are still written.
  raw->exec("CREATE TRIGGER refuse BEFORE INSERT ON purchase_transactions WHEN NEW.fingerprint = '" + quoted +
            "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // Cleared so the monitor counts below cover only the next filter call.
  world.clearMonitorLines();
  // The duplicate t1 is dropped; t2 is kept although unchecked; t3 is new.
  EXPECT_EQ(filterPurchases(world, {purchase("t1"), refused, purchase("t3")}), (std::vector<std::string>{"t2", "t3"}));
  // Exactly one line with code 23140, at level 1, comes from the refused insert.
  const std::vector<measurementtest::MonitorLine> failures = world.monitorLines(23140);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, 1);
  const std::vector<measurementtest::MonitorLine> duplicates = world.monitorLines(23141);
  EXPECT_EQ(duplicates.size(), 1u);
  EXPECT_FALSE(world.reported(23139));

  // Once the database takes it, t2 is stored at its next appearance and then
  // reported no more; t3 was stored the first time.
  raw->exec("DROP TRIGGER refuse");
  // With the trigger gone, t2 is stored on this appearance and kept once more. t3, stored on the
  // first pass, is dropped.
  EXPECT_EQ(filterPurchases(world, {refused, purchase("t3")}), (std::vector<std::string>{"t2"}));
  EXPECT_TRUE(filterPurchases(world, {refused, purchase("t3")}).empty());
  // The count stays at one: storing t2 this time adds no new 23140 line.
  EXPECT_EQ(world.monitorLines(23140).size(), 1u);
}

TEST(FirstOpenTest, AStoredCampaignIsReportedWithinItsTimeToLiveAndAsNotSetPastIt) {
  constexpr const char* kLink = "tavix://open?utm_source=news&utm_medium=mail&utm_campaign=spring";
  constexpr const char* kReferrer = "https://www.zoruvu.com/search";
  // Writes the link, its timestamp and its referrer to the shared user defaults, the three keys
  // that storedKeys counts.
  auto store = [](double storedAt) {
    std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
    preferences->setObject(Value(kLink), kAPMDeepLinkKey);
    preferences->setDouble(storedAt, kAPMDeepLinkTimestampKey);
    preferences->setObject(Value(kReferrer), kAPMDeepLinkReferrerKey);
  };
  // Returns 0 to 3. The checks expect 0, meaning the engine consumed every stored key, whether the
  // link was reported or expired.
  auto storedKeys = [] {
    std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
    int count = 0;
    for (const char* key : {kAPMDeepLinkKey, kAPMDeepLinkTimestampKey, kAPMDeepLinkReferrerKey}) {
      count += preferences->objectForKey(key).has_value() ? 1 : 0;
    }
    return count;
  };
  auto campaigns = [](MeasurementEngineWorld& world) {
    std::vector<RawEventRow> found;
    for (const RawEventRow& row : world.rawEvents()) {
      if (row.name == "_cmp" || row.name == "_cmpx") found.push_back(row);
    }
    return found;
  };
  // Midway through an hour, so that "_cc" shows the hour before the click.
  const double storedAtFirstOpen = MeasurementEngineWorld::kEpoch - 1800 - 0.25;
  {
    // A first open reports the stored link once, with the click just before
    // the first open; the start does not report it again.
    MeasurementEngineWorld world;
    // Stored 1800.25 s before the start. The expected "_cc", two hours before the start, follows
    // the rule checked in the loop below: the stored time floored to the hour, minus an hour.
    store(storedAtFirstOpen);
    world.start();
    const std::vector<RawEventRow> found = campaigns(world);
    ASSERT_EQ(found.size(), 1u) << testing::PrintToString(world.rawEventNames());
    EXPECT_EQ(found[0].name, "_cmp");
    EXPECT_EQ(found[0].origin, "gs");  // the referrer is the search host
    EXPECT_EQ(param(found[0], "source"), Value("news"));
    EXPECT_EQ(param(found[0], "campaign"), Value("spring"));
    // The click is placed one millisecond before the first open.
    EXPECT_EQ(param(found[0], "click_timestamp"),
              Value(static_cast<long long>(MeasurementEngineWorld::kEpoch * 1000) - 1));
    EXPECT_EQ(param(found[0], "_cc"),
              Value(static_cast<long long>(MeasurementEngineWorld::kEpoch * 1000) - 2 * 3600000));
    EXPECT_EQ(storedKeys(), 0);
  }

  MeasurementEngineWorld world;
  // A returning start, so only the explicit report in the loop logs campaign events.
  world.startReturning();
  const double now = world.clock()->now();
  const struct {
    const char* name;
    double age;             // seconds before now the link was stored
    const char* ttlMillis;  // "measurement.attribution.cache.ttl", nullptr for the default (a week)
    bool expired;
  } cases[] = {
      {"a day old", 86400, nullptr, false},
      {"exactly the time to live", 604800, nullptr, false},
      {"a second past it", 604801, nullptr, true},
      {"stored a week ahead of a clock set back", -604801, nullptr, true},
      {"past a configured two days", 172801, "172800000", true},
      {"within a configured two days", 172799, "172800000", false},
      {"a time to live below a day acts as a day", 86399, "1000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> settings;
    // The setting is given in milliseconds. "172800000" is two days, and "1000000" is 1000 s,
    // which is raised to a day, so 86399 s is still within it.
    if (c.ttlMillis) settings.emplace_back("measurement.attribution.cache.ttl", c.ttlMillis);
    measurementtest::useSettings(world, settings);
    const double storedAt = now - c.age;
    store(storedAt);
    // Events from earlier cases remain, so each case expects exactly one more than before.
    const size_t before = campaigns(world).size();
    // The click is 5 ms before now and is reported unchanged as "click_timestamp" in both
    // outcomes.
    const int64_t click = static_cast<int64_t>(now * 1000) - 5;
    world.onWorkerQueue([click](APMMeasurement& engine) {
      APMMeasurementTestAccess(engine).reportStoredCampaignEventOnWorkerQueue(click);
    });
    world.settle();
    const std::vector<RawEventRow> found = campaigns(world);
    ASSERT_EQ(found.size(), before + 1);
    const RawEventRow& event = found.back();
    EXPECT_EQ(storedKeys(), 0);
    EXPECT_EQ(param(event, "click_timestamp"), Value(static_cast<long long>(click)));
    if (c.expired) {
      // The stored link is not reported: a campaign "(not set)" stands for it.
      EXPECT_EQ(event.name, "_cmpx");
      EXPECT_EQ(event.origin, "auto");
      // An expired link yields a "_cmpx" with "_cc" fixed at 1 and "(not set)" source and medium.
      EXPECT_EQ(param(event, "_cc"), Value(1LL));
      EXPECT_EQ(param(event, "source"), Value("(not set)"));
      EXPECT_EQ(param(event, "medium"), Value("(not set)"));
      EXPECT_FALSE(event.parameters.contains("campaign"));
    } else {
      EXPECT_EQ(event.name, "_cmp");
      EXPECT_EQ(event.origin, "gs");
      const int64_t hour = 3600000;
      // For example, a stored time of 7250000 ms floors to 7200000 and becomes 3600000 after
      // subtracting the hour.
      EXPECT_EQ(param(event, "_cc"),
                Value(static_cast<long long>(static_cast<int64_t>(storedAt * 1000) / hour * hour - hour)));
      EXPECT_EQ(param(event, "source"), Value("news"));
      EXPECT_EQ(param(event, "medium"), Value("mail"));
      EXPECT_EQ(param(event, "campaign"), Value("spring"));
    }
  }
}

TEST(UserStateTest, PersonalizedAdsFollowThePreferenceBeforeTheConsentAndTheConsentFollowsThem) {
  MeasurementEngineWorld world;
  world.startReturning();
  std::shared_ptr<APMPersistedConfig> config = world.engine()->persistedConfig();
  using Util = APMConsentSettingsUtil;
  const struct {
    const char* name;
    std::optional<bool> allow;         // the stored "allow_personalized_ads" preference
    std::optional<bool> granted;       // the ad-personalization consent
    std::optional<int64_t> npaBefore;  // "_npa" stored before
    std::optional<int64_t> npa;        // "_npa" after
    std::optional<int64_t> consent;    // the consent after (1 granted, 0 denied)
    const char* defaults = nullptr;    // the configuration's default ad-personalization consent
  } cases[] = {
      {"nothing set", {}, {}, {}, {}, {}},
      {"nothing set removes a stored value", {}, {}, 1, {}, {}},
      {"consent granted", {}, true, {}, 0, 1},
      {"consent denied replaces a stored value", {}, false, 0, 1, 0},
      {"preference YES sets the consent", true, {}, {}, 0, 1},
      {"preference NO sets the consent", false, {}, {}, 1, 0},
      {"preference YES wins over a denial", true, false, {}, 0, 1},
      {"preference NO wins over a grant", false, true, 0, 1, 0},
      {"preference and consent agree", false, false, 1, 1, 0},
      {"a default denial in any case", {}, {}, {}, 1, 0, "DENIED"},
      {"a default granted", {}, {}, 1, 0, 1, "Granted"},
      {"an unknown default is no answer", {}, {}, 0, {}, {}, "maybe"},
      {"the preference before the default", true, {}, {}, 0, 1, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double now = world.clock()->now();
    // Capturing the case by reference relies on onWorkerQueue having run before the next
    // iteration. Each case first clears "_npa", the preference, the consent and the default, so no
    // earlier case leaks in.
    world.onWorkerQueue([&c, &config, now](APMMeasurement& engine) {
      engine.database()->deleteUserAttributeWithName("_npa", nullptr);
      if (c.npaBefore) {
        engine.database()->updateUserAttribute(
            APMUserAttribute::initWithOrigin("auto", "_npa", APMValue::initWithInt64(*c.npaBefore), now).get(),
            nullptr);
      }
      config->setAllowPersonalizedAds(c.allow ? Value(*c.allow) : Value());
      Util::unsetAdPersonalization();
      // The default matches case-insensitively: "DENIED", "Granted" and "denied" are all
      // understood, while "maybe" counts as no default at all.
      Util::setDefaultSettings(
          c.defaults ? std::optional<Dictionary>(Dictionary{{Util::kAdPersonalization, c.defaults}}) : std::nullopt);
      if (c.granted)
        Util::updateSettings(Dictionary{{Util::kAdPersonalization, *c.granted ? Util::kGranted : Util::kDenied}});
    });
    // Cleared so reported(23180) covers only this case. It is expected exactly when a stored
    // "_npa" was removed.
    world.clearMonitorLines();
    world.onWorkerQueue(
        [](APMMeasurement& engine) { APMMeasurementTestAccess(engine).setPersonalizedAdsUserPropertyOnWorkerQueue(); });
    std::shared_ptr<APMUserAttribute> npa = property(world, "_npa");
    // For example, "preference NO wins over a grant": allow is false and granted is true, so
    // "_npa" becomes 1 and the consent is denied (0).
    EXPECT_EQ(npa ? std::optional<int64_t>(npa->value()->int64Value()) : std::nullopt, c.npa);
    EXPECT_EQ(Util::adPersonalization(), c.consent);
    EXPECT_EQ(world.reported(23180), c.npaBefore && !c.npa);
  }

  // Clearing the preference through the interface also clears the consent,
  // and "_npa" goes with them.
  Util::setDefaultSettings(std::nullopt);
  // The preference set through the public interface is what the clearing below undoes.
  APMAnalytics::setUserPropertyString(std::string("NO"), "allow_personalized_ads");
  world.settle();
  ASSERT_TRUE(property(world, "_npa"));
  // Setting the preference to nullopt removes it, the consent and "_npa" together.
  APMAnalytics::setUserPropertyString(std::nullopt, "allow_personalized_ads");
  world.settle();
  EXPECT_FALSE(config->allowPersonalizedAds().has_value());
  EXPECT_FALSE(Util::adPersonalization().has_value());
  EXPECT_FALSE(property(world, "_npa"));
}

TEST(UserStateTest, AResetMakesANewAppInstanceIDAndKeepsTheConsent) {
  using Util = APMConsentSettingsUtil;
  // Each pass builds a fresh world, so the granted and denied runs share no state.
  for (const bool denied : {false, true}) {
    SCOPED_TRACE(denied ? "analytics storage denied" : "analytics storage granted");
    MeasurementEngineWorld world;
    world.startReturning();
    APMAnalytics::setUserPropertyString(std::string("gold"), "plan");
    APMAnalytics::logEventWithName("before_reset", {});
    world.settle();
    const std::optional<std::string> before = APMAnalytics::appInstanceID();
    ASSERT_TRUE(before && !before->empty());
    ROZAdavurudo::setConsent(
        Dictionary{{"analytics_storage", denied ? "denied" : "granted"}, {"ad_storage", "granted"}});
    // The identifier chosen here waits in the front's suite. Below, a granted reset is expected to
    // consume it, while a denied reset leaves it for later.
    APMAnalytics::setAppInstanceIDAfterReset(std::string("chosen-earlier"));

    if (!denied) {
      // Only denied analytics storage allows a reset without an identifier.
      EXPECT_FALSE(world.engine()->resetAnalyticsDataWithAppInstanceID(std::nullopt));
      EXPECT_TRUE(world.reported(23167));
      EXPECT_TRUE(property(world, "plan"));
    }
    world.clearMonitorLines();
    APMAnalytics::resetAnalyticsData();
    world.settle();
    EXPECT_TRUE(world.reported(23168));
    // Monitor code 23218 is expected only in the denied run.
    EXPECT_EQ(world.reported(23218), denied);
    EXPECT_FALSE(world.reported(25037));
    EXPECT_EQ(APMAnalytics::resetRetryCount(), 0);

    // The data is gone; the first open is reported again, counting the one before.
    EXPECT_FALSE(property(world, "plan"));
    const std::vector<RawEventRow> rows = world.rawEvents();
    EXPECT_TRUE(named(rows, "before_reset").empty());
    const std::vector<RawEventRow> firstOpens = named(rows, "_f");
    ASSERT_EQ(firstOpens.size(), 1u) << testing::PrintToString(world.rawEventNames());
    // "_pfo" is 2 here, while the first start of a fresh install reports 0.
    EXPECT_EQ(param(firstOpens[0], "_pfo"), Value(2LL));
    ASSERT_TRUE(property(world, "_fi"));
    EXPECT_EQ(property(world, "_fi")->value()->int64Value(), 1);

    // The consent is kept, in force and stored.
    EXPECT_EQ(Util::isAnalyticsStorageDenied(), denied);
    // The consent set through ROZAdavurudo::setConsent survives the reset, still recorded with the
    // third-party source.
    EXPECT_EQ(APMAnalytics::persistedConsentSource(), Util::kSourceThirdParty);

    const std::optional<std::string> stored = world.engine()->persistedConfig()->appInstanceID();
    if (denied) {
      // No identifier while denied, and the one chosen earlier stays for later.
      EXPECT_FALSE(APMAnalytics::appInstanceID().has_value());
      EXPECT_FALSE(stored.has_value());
      EXPECT_EQ(APMAnalytics::appInstanceIDAfterReset(), std::optional<std::string>("chosen-earlier"));
      // Granted again, the identity makes a new one.
      ROZAdavurudo::setConsent(Dictionary{{"analytics_storage", "granted"}});
      const std::optional<std::string> after = APMIdentity::sharedInstance()->appInstanceID();
      ASSERT_TRUE(after && !after->empty());
      EXPECT_NE(*after, *before);
    } else {
      // The new identifier is in use and no longer waits in the front's suite.
      ASSERT_TRUE(stored && !stored->empty());
      EXPECT_NE(*stored, *before);
      EXPECT_FALSE(APMAnalytics::appInstanceIDAfterReset().has_value());
      EXPECT_EQ(APMAnalytics::appInstanceID(), stored);
      // The reset's marks went only after its values were on disk (the clock
      // stood still, so no delayed write ran): a kill now keeps the reset.
      platform::Result<platform::Dictionary> onDisk =
          platform::PropertyList::readDictionary(APMMeasurementPlistPath(APMPersistedConfig::kSharedSuiteName));
      ASSERT_TRUE(onDisk);
      EXPECT_EQ(onDisk->get(APMPersistedConfig::kAppInstanceIDKey), Value(*stored));
    }
    // Settling before the world goes out of scope lets queued work finish before the engine is
    // destroyed.
    world.settle();
  }
}

}  // namespace
