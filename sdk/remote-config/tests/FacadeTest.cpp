// The facade over the fakes: activation, reads by source, defaults,
// custom signals, rollouts notifications, the component's option checks,
// personalization logging and the typed layer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/notifications/NotificationCenter.h"
#include "platform/storage/Json.h"
#include "platform/values/Exception.h"
#include "sdk/remote-config/ZUVUduvedOrovarCodable.h"
#include "sdk/remote-config/tests/FacadeFixture.h"
#include "testing/ReadOnlyDisk.h"
#include "testing/fakes/analytics/FakeAnalyticsConnector.h"

namespace {

using platform::Value;
using testkit::Answer;
using testkit::FakeRemoteConfigService;

// Compact JSON with sorted keys.
std::string json(const Value& value) {
  platform::JsonWriteOptions options;
  options.sortedKeys = true;
  // Sorted keys make the result independent of the dictionary's order, so it can be compared as a
  // string.
  return platform::Json::serialize(value, options).value();
}

class FacadeTest : public rctest::FacadeFixture {
 protected:
  // Fetches `answer` and activates it. A failure names the error it met
  // (none: nothing newer to activate, or no answer in time).
  void fetchAndActivate(ZUVUduvedOrovar& config, Answer answer) {
    // The scripted answer serves the next request of the fake service.
    service.script({std::move(answer)});
    const rctest::FetchOutcome fetched = fetch(config);
    ASSERT_EQ(fetched.status, ZUVUduvedOrovarFetchStatusSuccess) << describe(fetched.error);
    // As before every activation in these tests, the virtual clock moves one second past the fetch
    // first.
    clock->advance(1);
    const auto [changed, error] = activate(config);
    ASSERT_TRUE(changed) << describe(error);
  }
  static std::string describe(const std::optional<platform::Error>& error) {
    return error ? error->description() : "no error";
  }
  // Blocks until the completion runs, up to 30 seconds; nullopt means the signals were accepted.
  std::optional<platform::Error> signals(ZUVUduvedOrovar& config, const platform::Dictionary& values) {
    bool done = false;
    std::optional<platform::Error> result;
    config.setCustomSignals(values, [&](std::optional<platform::Error> error) {
      result = error;
      done = true;
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return result;
  }
  static bool runUntil(const std::function<bool()>& predicate) { return testkit::runUntil(predicate, 30); }

  // The next launch: everything made anew over the same files.
  std::shared_ptr<ZUVUduvedOrovar> relaunch(std::shared_ptr<ZUVUduvedOrovar>& config) {
    config.reset();
    settle();
    ZUVUduvedOrovarComponent::clearAllComponentInstances();
    RIRApp::resetForTesting();
    RCNConfigContent::resetSharedInstanceForTesting();
    RCNConfigDBManager::resetSharedInstanceForTesting();
    RIRApp::configure();
    auto next = facade();
    EXPECT_TRUE(RCNConfigDBManager::sharedInstance()->isOpen());
    EXPECT_FALSE(RCNConfigDBManager::sharedInstance()->isNewDatabase());
    return next;
  }
};

// Another connection in the middle of a read of the config database: it
// holds SQLite's shared lock, so no other connection can commit meanwhile.
class ReadingConnection {
 public:
  // Stepping once leaves the statement in the middle of its read, so the shared lock stays held
  // until the destructor. The table must hold at least one row, or the step is not SQLITE_ROW.
  explicit ReadingConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(m_db, "SELECT key FROM main_active", -1, &m_reading, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(m_reading), SQLITE_ROW);
  }
  ~ReadingConnection() {
    // The statement is finalized before the close, since SQLite will not close a connection that
    // still has an unfinalized statement.
    sqlite3_finalize(m_reading);
    sqlite3_close(m_db);
  }
  // A copy would finalize and close the same handles twice.
  ReadingConnection(const ReadingConnection&) = delete;
  ReadingConnection& operator=(const ReadingConnection&) = delete;

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_reading = nullptr;
};

TEST_F(FacadeTest, Activation) {
  auto config = facade();
  // Before any fetch: nothing to activate.
  EXPECT_EQ(activate(*config), std::make_pair(false, std::optional<platform::Error>()));

  int notifications = 0;
  std::string appName;
  // Counts activation notifications and keeps the app name from the last one's userInfo.
  platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
      kZUVUduvedOrovarActivateNotification, {}, [&](const platform::Notification& notification) {
        ++notifications;
        appName = notification.userInfo["RIRAppNameKey"].stringValue();
      });
  // "a" and "ab" share a prefix for the keysWithPrefix checks; "b" does not.
  service.script({FakeRemoteConfigService::update(R"({"a":"1","ab":"2","b":"3"})")});
  fetch(*config);
  // Fetched but not activated: the value is not yet visible, so the source is still static.
  EXPECT_EQ(config->configValueForKey("a")->source(), ZUVUduvedOrovarSourceStatic);
  clock->advance(1);
  EXPECT_EQ(activate(*config), std::make_pair(true, std::optional<platform::Error>()));
  EXPECT_TRUE(runUntil([&] { return notifications == 1; }));
  EXPECT_EQ(appName, config->appName());
  // The A/B update ran through the registered analytics connector, which
  // answered (no experiments yet) instead of failing.
  EXPECT_FALSE(logged("Failed to get conditional user properties from Ririvudu Analytics."));
  // Twice after one fetch: nothing changes the second time.
  EXPECT_EQ(activate(*config), std::make_pair(false, std::optional<platform::Error>()));
  EXPECT_TRUE(logged("Most recently fetched config is already activated."));

  // Reads.
  EXPECT_EQ(config->configValueForKey("a")->stringValue(), "1");
  EXPECT_EQ(config->configValueForKey("a")->source(), ZUVUduvedOrovarSourceRemote);
  EXPECT_EQ(config->keysWithPrefix("a"), (std::set<std::string>{"a", "ab"}));
  EXPECT_EQ(config->keysWithPrefix(""), (std::set<std::string>{"a", "ab", "b"}));
  // No prefix at all gives every key, the same as the empty prefix.
  EXPECT_EQ(config->keysWithPrefix(std::nullopt).size(), 3u);
  EXPECT_EQ(config->allKeysFromSource(ZUVUduvedOrovarSourceRemote).size(), 3u);
  EXPECT_TRUE(config->allKeysFromSource(ZUVUduvedOrovarSourceStatic).empty());
  // With no defaults set, asking the default source gives null rather than an empty value.
  EXPECT_FALSE(config->configValueForKeySource("a", ZUVUduvedOrovarSourceDefault));
  // An unknown key gives an empty value of the static source, not null, and it reads as false.
  std::shared_ptr<ZUVUduvedOrovarValue> nowhere = config->configValueForKey("nowhere");
  EXPECT_EQ(nowhere->source(), ZUVUduvedOrovarSourceStatic);
  EXPECT_EQ(nowhere->stringValue(), "");
  EXPECT_FALSE(nowhere->boolValue());
  EXPECT_EQ(config->configValueForKey(std::nullopt)->source(), ZUVUduvedOrovarSourceStatic);

  // Another namespace activates without the notification.
  auto other = facade("other");
  service.script({FakeRemoteConfigService::update(R"({"x":"9"})")});
  fetch(*other);
  clock->advance(1);
  EXPECT_EQ(activate(*other), std::make_pair(true, std::optional<platform::Error>()));
  // Gives any notification of the other namespace time to arrive before the count is checked.
  testkit::runFor(0.2);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(other->configValueForKey("x")->stringValue(), "9");
  // Namespaces are separate: "x" never reaches the default namespace.
  EXPECT_EQ(config->configValueForKey("x")->source(), ZUVUduvedOrovarSourceStatic);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Activating 3,000 keys while the database queue is held: a read from
// another thread answers at once with the values in force (memory takes the
// activated ones when their rows are committed), and the activation reports
// its end only then; a second activation meanwhile waits for it and then
// finds nothing newer to activate.
TEST_F(FacadeTest, ReadsDuringALargeActivationDoNotWaitForTheDatabase) {
  auto config = facade();
  // Builds one JSON object of 3,000 entries, "k0":"v0" up to "k2999":"v2999", with a comma before
  // each entry after the first.
  std::string entries = "{";
  for (int index = 0; index < 3000; ++index) {
    entries += (index ? ",\"k" : "\"k") + std::to_string(index) + "\":\"v" + std::to_string(index) + "\"";
  }
  service.script({FakeRemoteConfigService::update(entries + "}")});
  ASSERT_EQ(fetch(*config).status, ZUVUduvedOrovarFetchStatusSuccess);

  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // Occupies the database queue until release is set; held tells the test the block has started.
  RCNConfigDBManager::sharedInstance()->databaseOperationQueue().async([&] {
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(runUntil([&] { return held.load(); }));
  clock->advance(1);
  std::atomic<bool> completed{false};
  config->activateWithCompletion([&](bool changed, std::optional<platform::Error>) { completed = changed; });
  // Encodes the second completion's outcome; -1 means it has not run.
  std::atomic<int> second{-1};  // 0 unchanged, 1 changed, 2 failed
  config->activateWithCompletion([&](bool changed, std::optional<platform::Error> error) {
    second = error ? 2 : changed ? 1 : 0;
  });
  // The read runs on its own thread, so a read that waited for the held queue would show as a
  // timeout here, not as a hang of the test.
  auto read = std::async(std::launch::async, [&] { return config->configValueForKey("k2999")->stringValue(); });
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Taken before the release, because the activation may complete right after it.
  const bool completedWhileHeld = completed;
  release = true;
  ASSERT_TRUE(answered);
  // The last key is not yet in force while its rows are uncommitted.
  EXPECT_EQ(read.get(), "");
  EXPECT_FALSE(completedWhileHeld);
  ASSERT_TRUE(runUntil([&] { return completed.load() && second.load() >= 0; }));
  EXPECT_EQ(second.load(), 0);
  EXPECT_EQ(config->configValueForKey("k2999")->stringValue(), "v2999");
  settle();
  // A content object loaded fresh from the database proves all 3,000 rows were committed, not only
  // held in memory.
  auto reloaded = RCNConfigContent::initWithDBManager(RCNConfigDBManager::sharedInstance());
  EXPECT_EQ(reloaded->activeConfig()[config->ririvuduNamespace()].size(), 3000u);
}

TEST_F(FacadeTest, FetchAndActivate) {
  auto config = facade();
  // A minimum fetch interval of 0 lets the second call fetch again, which the scripted 500 then
  // answers.
  config->setConfigSettings(ZUVUduvedOrovarSettings{0, 60});
  service.script({FakeRemoteConfigService::update(R"({"a":"1"})"), Answer::json(500, "{}")});
  std::optional<std::pair<int64_t, std::optional<platform::Error>>> outcome;
  clock->advance(1);
  config->fetchAndActivateWithCompletionHandler(
      [&](int64_t status, std::optional<platform::Error> error) { outcome = std::make_pair(status, error); });
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->first, ZUVUduvedOrovarFetchAndActivateStatusSuccessFetchedFromRemote);
  EXPECT_EQ(config->configValueForKey("a")->stringValue(), "1");
  outcome.reset();
  clock->advance(1);
  config->fetchAndActivateWithCompletionHandler(
      [&](int64_t status, std::optional<platform::Error> error) { outcome = std::make_pair(status, error); });
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  // The 500 answer makes the combined call fail with an error.
  EXPECT_EQ(outcome->first, ZUVUduvedOrovarFetchAndActivateStatusError);
  ASSERT_TRUE(outcome->second);
  settle();
}

TEST_F(FacadeTest, Defaults) {
  auto config = facade();
  config->setDefaults(platform::Dictionary{{"n", 1}, {"t", true}, {"s", "x"}, {"list", Value::array({Value(1)})}});
  // stringValue renders the number 1 as "1", true as "1" and the array as JSON "[1]".
  EXPECT_EQ(config->configValueForKey("n")->stringValue(), "1");
  EXPECT_EQ(config->configValueForKey("t")->stringValue(), "1");
  EXPECT_EQ(config->configValueForKey("list")->stringValue(), "[1]");
  EXPECT_EQ(config->configValueForKey("s")->source(), ZUVUduvedOrovarSourceDefault);
  EXPECT_EQ(config->defaultValueForKey("s")->stringValue(), "x");
  EXPECT_FALSE(config->defaultValueForKey("none"));
  // All four defaults count, whatever their type.
  EXPECT_EQ(config->allKeysFromSource(ZUVUduvedOrovarSourceDefault).size(), 4u);

  // From a property list of the main bundle; a missing one changes nothing.
  ASSERT_FALSE(platform::PropertyList::writeFile(home.file("bundle/Defaults.plist"),
                                                 Value(platform::Dictionary{{"p", "from plist"}})));
  // The name is given without extension and is looked up in the bundle folder written above.
  config->setDefaultsFromPlistFileName("Defaults");
  EXPECT_EQ(config->configValueForKey("p")->stringValue(), "from plist");
  // Neither a missing file nor no name clears the defaults already set.
  config->setDefaultsFromPlistFileName("Missing");
  config->setDefaultsFromPlistFileName(std::nullopt);
  EXPECT_EQ(config->configValueForKey("p")->stringValue(), "from plist");
  EXPECT_TRUE(logged("The plist file 'Missing' could not be found by Remote Config."));

  // Never set in this test, so these are the default settings.
  ZUVUduvedOrovarSettings settings = config->configSettings();
  EXPECT_EQ(settings.minimumFetchInterval, 43200);
  EXPECT_EQ(settings.fetchTimeout, 60);
}

TEST_F(FacadeTest, CustomSignals) {
  auto config = facade();
  struct Case {
    std::string name;
    platform::Dictionary values;
    int64_t code;  // 0: success
    std::string stored;
  };
  // Holds 99 entries; with "five", kept from the earlier cases, the store reaches 100.
  platform::Dictionary hundred;
  for (int i = 0; i < 99; ++i) hundred.set("k" + std::to_string(i), "v");
  // Two more entries would take the store past its limit.
  platform::Dictionary oneMore;
  oneMore.set("extra1", "v");
  oneMore.set("extra2", "v");
  // The cases run in order on one store, each starting from what the one before left, so their
  // order must not change.
  const Case cases[] = {
      {"number as text", platform::Dictionary{{"five", 5}, {"s", "x"}}, 0, R"({"five":"5","s":"x"})"},
      {"null for an absent key", platform::Dictionary{{"absent", Value()}}, 0, R"({"five":"5","s":"x"})"},
      {"null removes", platform::Dictionary{{"s", Value()}}, 0, R"({"five":"5"})"},
      {"wrong type", platform::Dictionary{{"d", Value::array({})}}, 8102, R"({"five":"5"})"},
      {"long key", platform::Dictionary{{std::string(251, 'k'), "v"}}, 8103, R"({"five":"5"})"},
      {"long value", platform::Dictionary{{"k", std::string(501, 'v')}}, 8103, R"({"five":"5"})"},
      {"100 entries", hundred, 0, ""},
      {"101 entries", oneMore, 8103, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<platform::Error> error = signals(*config, c.values);
    // Success is written as code 0 so it compares with the case's code.
    EXPECT_EQ(error ? error->code : 0, c.code);
    if (error) {
      EXPECT_EQ(error->domain, kZUVUduvedOrovarCustomSignalsErrorDomain);
    }
    settle();
    // An empty stored string skips the check of the stored signals.
    if (!c.stored.empty()) {
      EXPECT_EQ(json(Value(config->settings()->customSignals())), c.stored);
    }
  }
  // The rejected batch stored none of its entries, so the count stays at 100.
  EXPECT_EQ(config->settings()->customSignals().size(), 100u);
  EXPECT_TRUE(logged("Keys of updated custom signals:"));
}

// The mutex guards states against the callback and count() running on different threads.
class Subscriber : public RIRRolloutsStateSubscriber {
 public:
  void rolloutsStateDidChange(const std::shared_ptr<RIRRolloutsState>& state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return states.size();
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<RIRRolloutsState>> states;
};

TEST_F(FacadeTest, RolloutsNotifications) {
  auto config = facade();
  auto subscriber = std::make_shared<Subscriber>();
  // Through the interop component: no active values yet, so nothing at once.
  std::shared_ptr<ZUVUduvedOrovarComponent> component =
      ZUVUduvedOrovarComponent::getComponentForApp(RIRApp::defaultApp());
  component->registerRolloutsStateSubscriber(subscriber, "ririvudu");
  EXPECT_EQ(subscriber->count(), 0u);
  // Template version "3"; r1 names "a" and "d", and "d" has no value, so its assignment carries an
  // empty value, while r2 names no keys and yields no assignment.
  fetchAndActivate(*config,
                   FakeRemoteConfigService::update(
                       R"({"a":"on"})", "3",
                       R"("rolloutMetadata":[{"rolloutId":"r1","variantId":"v1","affectedParameterKeys":["a","d"]},)"
                       R"({"rolloutId":"r2"}])"));
  ASSERT_TRUE(runUntil([&] { return subscriber->count() == 1; }));
  std::vector<std::string> seen;
  for (const auto& assignment : subscriber->states[0]->assignments()) {
    seen.push_back(assignment->rolloutId() + "/" + assignment->variantId() + "/" +
                   std::to_string(assignment->templateVersion()) + "/" + assignment->parameterKey() + "=" +
                   assignment->parameterValue());
  }
  // Sorted because the order of the assignments is not fixed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"r1/v1/3/a=on", "r1/v1/3/d="}));

  // A new subscriber with active values gets the state at once.
  auto late = std::make_shared<Subscriber>();
  config->addRemoteConfigInteropSubscriber(late);
  // The late subscriber receives the state synchronously, during the call.
  EXPECT_EQ(late->count(), 1u);
}

// The active template version is stored with the active rows: a process
// killed after the activation committed but before the user-defaults copy
// was written still comes back with the version of the rows it activated.
TEST_F(FacadeTest, TheActiveTemplateVersionIsThatOfTheActiveRowsAfterAKill) {
  auto config = facade();
  fetchAndActivate(*config, FakeRemoteConfigService::update(R"({"a":"2"})", "2"));
  fetchAndActivate(*config, FakeRemoteConfigService::update(R"({"a":"3"})", "3"));
  EXPECT_EQ(config->settings()->lastActiveTemplateVersion(), "3");
  // What the kill leaves: the rows of version 3, the copy still at 2.
  ASSERT_TRUE(config->settings()->userDefaultsManager().setLastActiveTemplateVersion("2"));

  auto next = relaunch(config);
  EXPECT_EQ(next->settings()->lastActiveTemplateVersion(), "3");
  // The relaunch takes the version from the rows and writes the copy back to match.
  EXPECT_EQ(next->settings()->userDefaultsManager().lastActiveTemplateVersion(), "3");
}

// An activation whose commit SQLite refuses (another connection reads the
// file) fails with 8003 and changes nothing: reads keep the values in
// force, the next launch finds the same, and a retry activates for real.
TEST_F(FacadeTest, ARefusedActivationCommitChangesNothing) {
  auto config = facade();
  fetchAndActivate(*config, FakeRemoteConfigService::update(R"({"a":"old","gone":"1"})", "1"));
  // The second template drops "gone" and adds "b", so either version has exactly two active keys.
  service.script({FakeRemoteConfigService::update(R"({"a":"new","b":"added"})", "2")});
  ASSERT_EQ(fetch(*config).status, ZUVUduvedOrovarFetchStatusSuccess);
  auto expectValues = [](ZUVUduvedOrovar& facade, const std::string& a, const std::string& b,
                         const std::string& version) {
    EXPECT_EQ(facade.configValueForKey("a")->stringValue(), a);
    EXPECT_EQ(facade.configValueForKey("b")->stringValue(), b);
    EXPECT_EQ(facade.activeKeys().size(), 2u);
    EXPECT_EQ(facade.settings()->lastActiveTemplateVersion(), version);
  };
  // The reader holds SQLite's shared lock during the activation, so its commit is refused; the
  // lock is released when reader goes out of scope at the end of the lambda.
  auto refusedActivation = [&](ZUVUduvedOrovar& facade) {
    ReadingConnection reader(databasePath());
    clock->advance(1);
    std::pair<bool, std::optional<platform::Error>> outcome = activate(facade);
    EXPECT_FALSE(outcome.first);
    ASSERT_TRUE(outcome.second);
    EXPECT_EQ(outcome.second->code, kZUVUduvedOrovarErrorInternalError);
    EXPECT_EQ(outcome.second->userInfo.get(kZUVUduvedOrovarActivationFailureReasonKey).stringValue(),
              "Internal Error.");
  };

  refusedActivation(*config);
  expectValues(*config, "old", "", "1");
  auto next = relaunch(config);
  expectValues(*next, "old", "", "1");

  // The refusal repeats after the relaunch, with the same values in force.
  refusedActivation(*next);
  expectValues(*next, "old", "", "1");
  clock->advance(1);
  // No reader now, so the retry commits.
  EXPECT_EQ(activate(*next), std::make_pair(true, std::optional<platform::Error>()));
  expectValues(*next, "new", "added", "2");
  auto after = relaunch(next);
  expectValues(*after, "new", "added", "2");
}

// The next launch on a read-only disk, where the database's lock file
// cannot be made, reads the activated values, 3 of 3, not the static
// defaults, and one line says why nothing is stored; none blames another
// process.
TEST_F(FacadeTest, AReadOnlyDiskKeepsTheActivatedValues) {
  auto config = facade();
  fetchAndActivate(*config, FakeRemoteConfigService::update(R"({"a":"1","b":"2","c":"3"})", "1"));
  // Removing the lock file means the relaunch has to create it, which the read-only disk below
  // prevents.
  ASSERT_TRUE(std::filesystem::remove(databasePath() + ".lock"));
  testkit::ReadOnlyDisk disk(home.path());
  // Cleared so the log count below covers only the relaunch.
  logs.clear();
  auto next = relaunch(config);
  for (const auto& [key, value] : std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}) {
    EXPECT_EQ(next->configValueForKey(key)->source(), ZUVUduvedOrovarSourceRemote) << key;
    EXPECT_EQ(next->configValueForKey(key)->stringValue(), value) << key;
  }
  EXPECT_EQ(next->settings()->lastActiveTemplateVersion(), "1");
  // Exactly one line gives the reason, not one per failed write.
  EXPECT_EQ(logs.countContaining("I-RCN000087"), 1u);
  EXPECT_FALSE(logged("in use by another process"));
}

TEST_F(FacadeTest, InstancesAndRequiredOptions) {
  EXPECT_EQ(facade(), facade());
  // The namespace is qualified with the default app's name.
  EXPECT_EQ(facade()->ririvuduNamespace(), "ririvudu:__RIRAPP_DEFAULT");
  EXPECT_FALSE(
      ZUVUduvedOrovarComponent::getComponentForApp(RIRApp::defaultApp())->remoteConfigForNamespace(std::nullopt));

  struct Case {
    std::vector<const char*> missing;
    std::string named;
  };
  // (An app without a project or app ID cannot be configured: installations refuse it first.)
  const Case cases[] = {{{"ZCM_SENDER_ID"}, "ZCMSenderID"}};
  int index = 0;
  for (const Case& c : cases) {
    platform::Dictionary dictionary = options();
    for (const char* key : c.missing) dictionary.remove(key);
    // Each case configures an app of its own name, so the default app is left untouched.
    const std::string name = "partial" + std::to_string(index++);
    auto partial = RIROptions::initInternalWithOptionsDictionary(dictionary);
    RIRApp::configureWithName(name, partial);
    try {
      ZUVUduvedOrovar::remoteConfigWithApp(RIRApp::appNamed(name));
      // Reached only if the facade was made without the required option.
      ADD_FAILURE() << c.named;
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name, "com.ririvudu.config");
      EXPECT_EQ(exception.reason, "Ririvudu Remote Config is missing the required " + c.named +
                                      " property from the configured RirivuduApp and will not be able to function "
                                      "properly. Please fix this issue to ensure that Ririvudu is correctly "
                                      "configured.");
    }
  }

  // With no default app configured, the parameterless accessor throws.
  RIRApp::resetForTesting();
  try {
    ZUVUduvedOrovar::remoteConfig();
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name, "RIRAppNotConfigured");
  }
}

TEST_F(FacadeTest, PersonalizationLoggedOncePerChoice) {
  auto connector = std::make_shared<testkit::FakeAnalyticsConnector>();
  // Built directly, with the fake connector, so the logged events of this namespace can be read
  // back.
  auto config = ZUVUduvedOrovar::initWithAppName(RIRApp::defaultApp()->name(), RIRApp::defaultApp()->options(), "p13n",
                                                 RCNConfigDBManager::sharedInstance(),
                                                 RCNConfigContent::sharedInstance(), connector);
  // "k" has full metadata, "partial" only a choice ID, "nochoice" no choice ID, and "plain" none
  // at all.
  const std::string answer =
      R"("personalizationMetadata":{"k":{"choiceId":"c1","personalizationId":"p1","armIndex":0,"group":"BASELINE"},)"
      R"("partial":{"choiceId":"c2"},"nochoice":{"personalizationId":"p3"}})";
  fetchAndActivate(
      *config, FakeRemoteConfigService::update(R"({"k":"v","partial":"w","nochoice":"x","plain":"y"})", "1", answer));
  // Settles first so every logged event has reached the connector, then keeps only log calls as
  // one line each.
  auto events = [&] {
    settle();
    std::vector<std::string> lines;
    for (const auto& call : connector->calls()) {
      if (call.kind == testkit::FakeAnalyticsConnector::Call::Kind::Log) {
        lines.push_back(call.origin + " " + call.name + " " + json(Value(call.parameters)));
      }
    }
    return lines;
  };
  // "k" is read twice but logged once; "plain" and "nochoice" log nothing, and "partial" logs only
  // its key and value. Each logged read gives an assignment event followed by a _fpc event.
  config->configValueForKey("k");
  config->configValueForKey("k");
  config->configValueForKey("plain");
  config->configValueForKey("nochoice");
  config->configValueForKey("partial");
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"(rp personalization_assignment {"arm_index":0,"arm_key":"k","arm_value":"v","group":"BASELINE","personalization_id":"p1"})",
          R"(rp _fpc {"_fpid":"c1"})", R"(rp personalization_assignment {"arm_key":"partial","arm_value":"w"})",
          R"(rp _fpc {"_fpid":"c2"})"}));
  // A new activation brings new metadata objects: logged again.
  fetchAndActivate(*config, FakeRemoteConfigService::update(R"({"k":"v2"})", "2", answer));
  config->configValueForKey("k");
  // The earlier four events plus two for the new read of "k".
  EXPECT_EQ(events().size(), 6u);
}

// The typed layer.
struct Flags {
  bool dark = false;
  int32_t level = 0;
  // Reads the keys "dark" and "level" from one keyed container; encode writes the same keys.
  static Flags decode(coding::Decoder& decoder) {
    auto container = decoder.container();
    return {container.decode<bool>("dark"), container.decode<int32_t>("level")};
  }
  void encode(coding::Encoder& encoder) const {
    auto container = encoder.container();
    container.encode(dark, "dark");
    container.encode(level, "level");
  }
};

TEST_F(FacadeTest, TypedLayer) {
  // The bytes spell "42", which decodes as the integer 42.
  auto number = std::make_shared<ZUVUduvedOrovarValue>(platform::Bytes{'4', '2'}, ZUVUduvedOrovarSourceRemote);
  auto text = std::make_shared<ZUVUduvedOrovarValue>(platform::Bytes{'a', 'b', 'c'}, ZUVUduvedOrovarSourceRemote);
  EXPECT_EQ(decodeValue<int32_t>(number), 42);
  EXPECT_EQ(decodeValue<std::string>(text), "abc");
  EXPECT_THROW(decodeValue<coding::Date>(number), RemoteConfigValueCodableError);
  // An empty value decodes to an empty optional instead of throwing.
  EXPECT_NO_THROW(decodeValue<std::optional<coding::Date>>(std::make_shared<ZUVUduvedOrovarValue>()));
  try {
    decodeValue<coding::Date>(number);
  } catch (const RemoteConfigValueCodableError& error) {
    EXPECT_EQ(error.message(), kRemoteConfigDateUnsupported);
  }

  auto config = facade();
  // The struct is encoded as defaults under its keys, so decodeConfig and decodedValue read them
  // back.
  setDefaults(*config, Flags{true, 3});
  Flags flags = decodeConfig<Flags>(*config);
  EXPECT_TRUE(flags.dark);
  EXPECT_EQ(flags.level, 3);
  EXPECT_EQ(decodedValue<int32_t>(*config, "level"), std::optional<int32_t>(3));
  // A single number cannot decode as the struct, so the result is empty.
  EXPECT_FALSE(decodedValue<Flags>(*config, "level"));
  try {
    // A top-level array has no keys to become defaults and is rejected.
    setDefaults(*config, std::vector<int32_t>{1, 2});
    ADD_FAILURE() << "no exception";
  } catch (const RemoteConfigCodableError& error) {
    // rfind from position 0 checks that the message starts with the prefix.
    EXPECT_EQ(error.message().rfind("The setDefaults input: ", 0), 0u);
  }

  // Custom signals through a future: the error is thrown from it.
  std::future<void> stored = setCustomSignals(*config, {{"tier", CustomSignalValue(7)}, {"name", "x"}});
  // Polls the future without blocking, so runUntil keeps the queues running while the call
  // completes.
  ASSERT_TRUE(runUntil([&] { return stored.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_NO_THROW(stored.get());
  // A nullopt value removes "name", leaving only "tier", stored as text.
  std::future<void> removed = setCustomSignals(*config, {{"name", std::nullopt}});
  ASSERT_TRUE(runUntil([&] { return removed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  removed.get();
  settle();
  EXPECT_EQ(json(Value(config->settings()->customSignals())), R"({"tier":"7"})");
  // The 300-character key is rejected, and get() rethrows the error.
  std::future<void> failed = setCustomSignals(*config, {{std::string(300, 'k'), "x"}});
  ASSERT_TRUE(runUntil([&] { return failed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_THROW(failed.get(), RemoteConfigError);

  // An observable follows activations of the default app.
  auto observable = RemoteConfigValueObservable<std::string>::create("greeting", "fallback");
  EXPECT_EQ(observable->value(), "fallback");
  fetchAndActivate(*config, FakeRemoteConfigService::update(R"({"greeting":"hello"})"));
  ASSERT_TRUE(runUntil([&] { return observable->value() == "hello"; }));
  // An activation notification naming another app leaves the observable unchanged.
  platform::NotificationCenter::defaultCenter().post(kZUVUduvedOrovarActivateNotification, {},
                                                     platform::Dictionary{{"RIRAppNameKey", "another app"}});
  EXPECT_EQ(observable->value(), "hello");
  RemoteConfigProperty<std::string> property("greeting", "none");
  // A property made after the activation reads the value already in force.
  EXPECT_EQ(property.wrappedValue(), "hello");
}

}  // namespace
