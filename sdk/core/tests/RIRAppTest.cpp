/*
 * Tests how apps are configured, looked up and deleted. `configure`, `configureWithName` and
 * `configureWithOptions` check names, options and app IDs, then create an app. The app is
 * announced through the default notification center and may start analytics by class name. Eager
 * components are created before the readiness post. The data-collection switch is stored per app
 * in user defaults, and it gates heartbeat logging on each become-active post. The fixture's env
 * supplies the bundle files and captured log lines, and `optionsWith` and `cleanCore` come from
 * the same fixture. Raise texts and log lines are compared literally, so any wording change in the
 * core must be copied here.
 */
#include "sdk/core/RIRApp.h"

#include <gtest/gtest.h>

#include <any>

#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/core/RIRComponentType.h"
#include "sdk/core/ROZAdavurudoConfiguration.h"
#include "sdk/core/tests/SdkCoreFixture.h"

namespace {

using platform::Value;
using sdktest::raised;

// Adds nothing to `SdkCoreFixture`; it only gives these cases their own gtest suite name.
class RIRAppTest : public sdktest::SdkCoreFixture {};

// Records the posts of one notification name.
struct Recorder {
  // The observer's block captures `this`, so a Recorder must stay where it was built: a copy or
  // move would leave the block pushing into the old object.
  explicit Recorder(const std::string& name)
      : token(platform::NotificationCenter::defaultCenter().addObserver(
            name, {}, [this](const platform::Notification& n) { posts.push_back(n); })) {}
  // Unregistering in the destructor means a post made after the test's scope ends never reaches a
  // destroyed vector.
  ~Recorder() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
  // Holds the posts in the order they arrive. It is declared before `token`, so it is constructed
  // before the observer is added.
  std::vector<platform::Notification> posts;
  platform::ObserverToken token;
};

// The Recorder is built before `configure` so the one readiness post made during configuration is
// captured.
TEST_F(RIRAppTest, ConfigureCreatesTheDefaultAppAndAnnouncesIt) {
  Recorder ready(kRIRAppReadyToConfigureSDKNotification);
  // Precondition: the fixture starts each test with no default app.
  EXPECT_FALSE(RIRApp::isDefaultAppConfigured());
  RIRApp::configure();
  auto app = RIRApp::defaultApp();
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->isDefaultApp());
  EXPECT_EQ(app->name(), "__RIRAPP_DEFAULT");
  EXPECT_EQ(RIRApp::appNamed("__RIRAPP_DEFAULT"), app);
  auto options = app->options();
  EXPECT_TRUE(options->isEditingLocked());
  // `options()` hands out a locked copy, so two calls give two distinct pointers even though their
  // contents match.
  EXPECT_NE(options, app->options());  // a new copy every time
  // The app ID comes from the bundle's options file written by the test environment.
  EXPECT_EQ(options->zoruvuAppID(), std::optional<std::string>(sdktest::SdkTestEnvironment::kValidAppID));
  ASSERT_EQ(ready.posts.size(), 1u);
  // The sender is the shared `notificationObject()`, not the app itself.
  EXPECT_EQ(ready.posts[0].object, RIRApp::notificationObject());
  // Wrapping both sides in `Value` compares the whole dictionary, so an extra or missing key fails
  // the test, not just a wrong value.
  EXPECT_EQ(Value(ready.posts[0].userInfo),
            Value::dict({{"RIRAppNameKey", "__RIRAPP_DEFAULT"},
                         {"RIRAppIsDefaultAppKey", true},
                         {"RIRZoruvuAppIDKey", sdktest::SdkTestEnvironment::kValidAppID}}));
}

// A repeated `configure` raises and leaves the first default app in place; named apps follow the
// same once-only rule, keyed by name.
TEST_F(RIRAppTest, SecondConfigureRaisesAndKeepsTheFirstApp) {
  RIRApp::configure();
  auto first = RIRApp::defaultApp();
  EXPECT_EQ(raised([] { RIRApp::configure(); }), "com.ririvudu.core: Default app has already been configured.");
  EXPECT_EQ(RIRApp::defaultApp(), first);
  RIRApp::configureWithName("other", optionsWith({}));
  EXPECT_EQ(raised([this] { RIRApp::configureWithName("other", optionsWith({})); }),
            "com.ririvudu.core: App named other has already been configured.");
}

TEST_F(RIRAppTest, NamedAppsAndTheirNames) {
  // "none" is what `raised` returns when nothing is thrown. The cases show that letters outside
  // ASCII pass, while a blank or a dot fails the character check. The empty name gets its own
  // message.
  const std::pair<const char*, const char*> cases[] = {
      {"my-app_2", "none"},
      {"приложение1", "none"},
      {"has blank",
       "com.ririvudu.core: App name can only contain alphanumeric, hyphen (-), and underscore (_) characters"},
      {"dot.ted",
       "com.ririvudu.core: App name can only contain alphanumeric, hyphen (-), and underscore (_) characters"},
      {"", "com.ririvudu.core: Name cannot be empty."},
  };
  for (const auto& [name, expected] : cases) {
    // The name is copied into the lambda as a `std::string` so the capture owns its text.
    EXPECT_EQ(raised([this, name = std::string(name)] { RIRApp::configureWithName(name, optionsWith({})); }), expected)
        << name;
  }
  EXPECT_EQ(raised([] { RIRApp::configureWithName("x", nullptr); }),
            "com.ririvudu.core: Neither name nor options can be nil.");
  EXPECT_EQ(raised([] { RIRApp::configureWithOptions(nullptr); }),
            "com.ririvudu.core: Options is nil. Please pass a valid options.");
  // Only the two accepted names from the table were registered, so `allApps` below holds exactly
  // 2.
  auto named = RIRApp::appNamed("my-app_2");
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->isDefaultApp());
  // Named apps never fill the default slot.
  EXPECT_FALSE(RIRApp::isDefaultAppConfigured());
  auto all = RIRApp::allApps();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // An unknown name answers null and writes an info line rather than raising.
  EXPECT_EQ(RIRApp::appNamed("nobody"), nullptr);
  EXPECT_TRUE(env.logged("[RirivuduCore][I-COR000004] App with name nobody does not exist."));
}

TEST_F(RIRAppTest, LookUpsBeforeConfigureAnswerNothingWithAnErrorLine) {
  EXPECT_EQ(RIRApp::defaultApp(), nullptr);
  // Before any configure, `allApps` is an empty optional. After a failed configure it is an empty
  // list instead (see the invalid-ID test).
  EXPECT_FALSE(RIRApp::allApps().has_value());
  // `env.logged` matches fragments: this line includes the version prefix, later ones omit it, and
  // the bundle-ID test checks only a sentence tail.
  EXPECT_TRUE(
      env.logged("12.6.0 - [RirivuduCore][I-COR000003] The default Ririvudu app has not yet been configured. "
                 "Add `RirivuduApp.configure()` to your application initialization. This can be done in in "
                 "the App Delegate's application(_:didFinishLaunchingWithOptions:)` (or the `@main` struct's "
                 "initializer in SwiftUI). Read more: "));
  EXPECT_TRUE(env.logged("[RirivuduCore][I-COR000005] No app has been configured yet."));
}

TEST_F(RIRAppTest, AppIdentifierValidation) {
  // Version 1 needs exactly four colon-separated parts: "1", a signed decimal, the literal "ios"
  // and a non-empty hex part. "0xAB" passes while "abcx" fails. Any other numeric version passes
  // whatever follows its first colon, as with "17:". A missing or non-numeric version fails.
  const std::pair<const char*, bool> cases[] = {
      {"1:123:ios:abc", true},
      {"1:123456789:ios:0123abcdef", true},
      {"1:-5:ios:0xAB", true},
      {"2:anything", true},
      {"17:", true},
      {"1:123:ios:abcx", false},
      {"1:123:ios", false},
      {"1:123:android:abc", false},
      {"1:abc:ios:abc", false},
      {"1:123:ios:", false},
      {"1:123:ios:abc:def", false},
      {"", false},
      {":1:123:ios:abc", false},
      {"1", false},
      {"v1:123:ios:abc", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(RIRApp::validateAppID(id), valid) << id;
  // The unknown-version line is written only at debug level, so the level is raised before the
  // probe. The probe's result is not needed.
  RIRLogSetLevelDebug();
  RIRApp::validateAppID("2:x");
  EXPECT_TRUE(env.logged("[RirivuduCore][I-COR000010] Unknown ZORUVU_APP_ID version: 2"));
}

TEST_F(RIRAppTest, InvalidAppIdentifierFailsConfigureAfterTheErrorLine) {
  // The options file holds only an app ID with a non-"ios" platform and a bundle ID.
  env.writeOptions(Value(platform::Dictionary{{"ZORUVU_APP_ID", "1:123:android:abc"}, {"BUNDLE_ID", "com.tavix.app"}}));
  EXPECT_EQ(raised([] { RIRApp::configure(); }),
            "com.ririvudu.core: Configuration fails. It may be caused by an invalid ZORUVU_APP_ID in "
            "ZoruvuService-Info.plist or set in the customized options.");
  EXPECT_TRUE(
      env.logged("[RirivuduCore][I-COR000009] The ZORUVU_APP_ID either in the plist file "
                 "'ZoruvuService-Info.plist' or the one set in the customized options is invalid."));
  // Nothing is rolled back: the default app stays, the registry does not have it.
  EXPECT_TRUE(RIRApp::isDefaultAppConfigured());
  // Unlike before any configure, the answer here is a present but empty list.
  auto all = RIRApp::allApps();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(RIRAppTest, UnusableOptionsFileMakesConfigureRaise) {
  const std::string expected =
      "com.ririvudu.core: `RirivuduApp.configure()` could not find a valid ZoruvuService-Info.plist in your "
      "project. Please download one from https://console.ririvudu.zoruvu.com/.";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* line;
  };
  const Case cases[] = {
      {"missing", [this] { std::remove((env.bundlePath() + "/ZoruvuService-Info.plist").c_str()); },
       "[I-COR000012] Could not locate configuration file: 'ZoruvuService-Info.plist'."},
      {"array", [this] { env.writeOptions(Value::array({Value("a")})); },
       "[I-COR000011] The configuration file is not a dictionary: 'ZoruvuService-Info.plist'."},
      {"malformed", [this] { env.writeOptionsText("<plist><dict><key>A"); },
       "[I-COR000011] The configuration file is not a dictionary: 'ZoruvuService-Info.plist'."},
      // Found but unreadable as a file.
      {"unreadable",
       [this] {
         std::string path = env.bundlePath() + "/ZoruvuService-Info.plist";
         std::remove(path.c_str());
         EXPECT_FALSE(platform::fs::createDirectory(path));
       },
       "[I-COR000011] The configuration file is not a dictionary: 'ZoruvuService-Info.plist'."},
  };
  // Each case starts from `cleanCore` and cleared logs so that one case's file, app or lines
  // cannot satisfy the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cleanCore();
    env.clearLogs();
    c.prepare();
    // All four cases raise the same text; only the logged line tells a missing file (I-COR000012)
    // from one that is not a dictionary (I-COR000011).
    EXPECT_EQ(raised([] { RIRApp::configure(); }), expected);
    EXPECT_TRUE(env.logged(c.line));
    // Unlike an invalid app ID, a bad file leaves no default app behind.
    EXPECT_FALSE(RIRApp::isDefaultAppConfigured());
  }
}

TEST_F(RIRAppTest, BundleIdentifierMismatchOnlyLogs) {
  // A bundle ID that differs from the process's only writes I-COR000008; configuration still
  // succeeds.
  RIRApp::configureWithOptions(optionsWith({{"BUNDLE_ID", "com.other.app"}}));
  EXPECT_TRUE(RIRApp::isDefaultAppConfigured());
  EXPECT_TRUE(
      env.logged("[RirivuduCore][I-COR000008] The project's Bundle ID is inconsistent with either the "
                 "Bundle ID in 'ZoruvuService-Info.plist'"));
  EXPECT_TRUE(env.logged("you may change your app's bundle identifier to 'com.other.app'."));
}

TEST_F(RIRAppTest, AnalyticsStartsByClassNameOnlyForTheDefaultAppAndOnlyWhenTheClassAnswers) {
  auto& registry = platform::ClassRegistry::shared();
  RIRApp::configureWithName("first", optionsWith({}));  // no such class: nothing happens

  ASSERT_TRUE(registry.registerClass(kRIRAnalyticsClassName));
  RIRApp::configureWithName("second", optionsWith({}));  // class without the method: skipped
  std::vector<platform::Arguments> calls;
  // Registered as a class method taking (configuration, options); each call's arguments are kept
  // for checking.
  registry.addMethod(
      kRIRAnalyticsClassName, kRIRAnalyticsStartSelector,
      [&calls](platform::Object*, const platform::Arguments& arguments) {
        calls.push_back(arguments);
        // Runs under the class lock: the app is not registered yet.
        EXPECT_TRUE(RIRApp::isDefaultAppConfigured());
        return std::any();
      },
      platform::MethodKind::Class);
  // Even with the method present, a named app does not start analytics.
  RIRApp::configureWithName("third", optionsWith({}));
  EXPECT_TRUE(calls.empty());
  RIRApp::configure();
  // Configuring the default app makes exactly one call.
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2u);
  // `std::any_cast` throws if an argument has another type, so these lines also check the argument
  // types: the shared configuration first, then a locked options copy with the default app's ID.
  auto configuration = std::any_cast<std::shared_ptr<ROZAdavurudoConfiguration>>(calls[0][0]);
  auto options = std::any_cast<std::shared_ptr<RIROptions>>(calls[0][1]);
  EXPECT_EQ(configuration, ROZAdavurudoConfiguration::sharedInstance());
  EXPECT_TRUE(options->isEditingLocked());
  EXPECT_EQ(options->zoruvuAppID(), RIRApp::defaultApp()->options()->zoruvuAppID());
}

// A component instance that records when it was created.
class ProbeInstance : public virtual RIRComponentInstance {
 public:
  // `RIRProtocol::of<T>()` uses this name; the container test expects the name "Alpha" back from
  // its eager list.
  static constexpr const char* kProtocolName = "ProbeInstance";
};
class LazyProbe : public virtual RIRComponentInstance {
 public:
  static constexpr const char* kProtocolName = "LazyProbe";
};
class DefaultOnlyProbe : public virtual RIRComponentInstance {
 public:
  static constexpr const char* kProtocolName = "DefaultOnlyProbe";
};
// One type implements all three protocols, so one block can serve each component. Virtual
// inheritance keeps a single `RIRComponentInstance` base, so converting to it is not ambiguous.
struct AllProbes : ProbeInstance, LazyProbe, DefaultOnlyProbe {};

TEST_F(RIRAppTest, EagerComponentsAreCreatedDuringConfigureBeforeTheReadyNotification) {
  std::vector<std::string> events;
  // Builds a creation block that records its tag plus which kind of app asked, marks the result
  // cacheable and returns a fresh AllProbes.
  auto block = [&events](const char* name) {
    return [&events, name](RIRComponentContainer& container, bool& cacheable) {
      events.push_back(std::string(name) + (container.app()->isDefaultApp() ? "@default" : "@named"));
      cacheable = true;
      return std::make_shared<AllProbes>();
    };
  };
  RIRApp::registerInternalLibrary(
      RIRLibrary{"RIRProbeLibrary",
                 [&] {
                   return std::vector<RIRComponent>{
                       RIRComponent(RIRProtocol::of<ProbeInstance>(), RIRComponentTimingAlwaysEager, block("always")),
                       RIRComponent(RIRProtocol::of<DefaultOnlyProbe>(), RIRComponentTimingEagerInDefaultApp,
                                    block("default-only")),
                       RIRComponent(RIRProtocol::of<LazyProbe>(), RIRComponentTimingLazy, block("lazy")),
                   };
                 }},
      "riri-probe");
  Recorder ready(kRIRAppReadyToConfigureSDKNotification);
  // A second observer writes "ready" into the same `events` list, so creation order and the
  // readiness post can be compared in one sequence.
  auto note = platform::NotificationCenter::defaultCenter().addObserver(
      kRIRAppReadyToConfigureSDKNotification, {},
      [&events](const platform::Notification&) { events.push_back("ready"); });
  RIRApp::configure();
  RIRApp::configureWithName("named", optionsWith({}));
  platform::NotificationCenter::defaultCenter().removeObserver(note);
  // The default app creates both eager kinds before "ready". The named app creates only the
  // always-eager one. The lazy component is created by neither during configure.
  EXPECT_EQ(events,
            (std::vector<std::string>{"always@default", "default-only@default", "ready", "always@named", "ready"}));
  events.clear();
  // A lazy component is built on its first look-up, and eager-in-default is lazy in a named app.
  auto lazy = RIRComponentType::instanceForProtocol<LazyProbe>(RIRApp::defaultApp()->container());
  EXPECT_TRUE(lazy);
  RIRComponentType::instanceForProtocol<DefaultOnlyProbe>(RIRApp::appNamed("named")->container());
  EXPECT_EQ(events, (std::vector<std::string>{"lazy@default", "default-only@named"}));
}

TEST_F(RIRAppTest, DataCollectionSwitchIsPersistedPerApp) {
  RIRApp::configure();
  RIRApp::configureWithName("other", optionsWith({}));
  auto app = RIRApp::defaultApp();
  auto other = RIRApp::appNamed("other");
  // With nothing stored and no Info key, the switch defaults to on.
  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());  // nothing stored, no Info key
  Recorder analytics(kROZAdavurudoConfigurationSetEnabledNotification);
  app->setDataCollectionDefaultEnabled(false);
  EXPECT_FALSE(app->isDataCollectionDefaultEnabled());
  EXPECT_TRUE(other->isDataCollectionDefaultEnabled());
  // The key is a fixed prefix, a colon, then the app's name, so each app has its own entry.
  EXPECT_EQ(
      platform::UserDefaults::standard()->object("/zoruvu/ririvudu/global_data_collection_enabled:__RIRAPP_DEFAULT"),
      std::optional<Value>(Value(false)));
  // The default app without explicit analytics keys switches analytics too, not persisted.
  ASSERT_EQ(analytics.posts.size(), 1u);
  // The posted userInfo uses the notification's own name as its key.
  EXPECT_EQ(analytics.posts[0].userInfo.get(kROZAdavurudoConfigurationSetEnabledNotification), Value(false));
  EXPECT_FALSE(platform::UserDefaults::standard()->object(kROZAdavurudoMeasurementEnabledStateKey).has_value());
  // A named app's switch never touches analytics, so the count stays 1.
  other->setDataCollectionDefaultEnabled(false);
  EXPECT_EQ(analytics.posts.size(), 1u);
  // A new process reads the stored switch.
  platform::UserDefaults::resetForTesting();
  EXPECT_FALSE(app->isDataCollectionDefaultEnabled());
  // Clearing the stored entry returns the switch to its default of on.
  app->clearDataCollectionSwitchFromUserDefaults();
  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());
}

TEST_F(RIRAppTest, DataCollectionFallsBackToTheInfoDictionaryAndExplicitAnalyticsKeysAreLeftAlone) {
  // The Info dictionary's default-enabled key supplies the value when nothing is stored.
  env.writeInfo({{"CFBundleIdentifier", "com.tavix.app"}, {"RirivuduDataCollectionDefaultEnabled", false}});
  // An explicit measurement key counts as explicit analytics settings, so changing the switch
  // below posts no analytics change.
  RIRApp::configureWithOptions(optionsWith({{"IS_MEASUREMENT_ENABLED", true}}));
  auto app = RIRApp::defaultApp();
  EXPECT_FALSE(app->isDataCollectionDefaultEnabled());
  Recorder analytics(kROZAdavurudoConfigurationSetEnabledNotification);
  app->setDataCollectionDefaultEnabled(true);
  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());
  EXPECT_TRUE(analytics.posts.empty());
}

class CountingHeartbeatLogger : public RIRNullHeartbeatLogger {
 public:
  // Counts calls so the test can see which become-active posts logged a heartbeat.
  void log() override { ++logs; }
  int logs = 0;
};

TEST_F(RIRAppTest, BecomingActiveLogsAHeartbeatWhileDataCollectionIsOn) {
  std::vector<std::string> appIDs;
  auto logger = std::make_shared<CountingHeartbeatLogger>();
  // The factory is called once per configured app with that app's ID; here every app shares one
  // logger.
  RIRApp::setHeartbeatLoggerFactory([&](const std::string& appID) {
    appIDs.push_back(appID);
    return logger;
  });
  RIRApp::configure();
  EXPECT_EQ(appIDs, std::vector<std::string>{sdktest::SdkTestEnvironment::kValidAppID});
  EXPECT_EQ(RIRApp::defaultApp()->heartbeatLogger(), logger);
  // A become-active post logs a heartbeat only while data collection is on; the second post after
  // switching off leaves the count at 1.
  platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(logger->logs, 1);
  RIRApp::defaultApp()->setDataCollectionDefaultEnabled(false);
  platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(logger->logs, 1);
  // A deleted app stops listening.
  RIRApp::defaultApp()->deleteApp(nullptr);
  RIRApp::resetApps();
  platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(logger->logs, 1);
}

TEST_F(RIRAppTest, DeleteAppForgetsItOnce) {
  RIRApp::configure();
  auto app = RIRApp::defaultApp();
  app->setDataCollectionDefaultEnabled(false);
  Recorder deleted(kRIRAppDeleteNotification);
  std::vector<bool> results;
  // The first delete reports true. The second finds no app, reports false and logs I-COR000007.
  app->deleteApp([&](bool ok) { results.push_back(ok); });
  app->deleteApp([&](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  ASSERT_EQ(deleted.posts.size(), 1u);
  // The delete notification carries only the app's name.
  EXPECT_EQ(Value(deleted.posts[0].userInfo), Value::dict({{"RIRAppNameKey", "__RIRAPP_DEFAULT"}}));
  EXPECT_FALSE(RIRApp::isDefaultAppConfigured());
  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());  // the stored switch was cleared
  EXPECT_TRUE(env.logged("[RirivuduCore][I-COR000007] App does not exist."));
  // After deletion the default slot is free, so `configure` works again.
  RIRApp::configure();  // configurable again
  EXPECT_TRUE(RIRApp::isDefaultAppConfigured());
}

}  // namespace
