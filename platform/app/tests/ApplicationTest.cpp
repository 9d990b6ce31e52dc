/*
 * Tests the Application life cycle, its launch arguments and its replaceable shared instance. A
 * fixture observes six application notification names on the default centre for its app and logs
 * each post. A recording delegate writes into the same log, so tests can check that the delegate
 * is called before each post, once per real state change. The tests also check that calls out of
 * order or after terminate add nothing, and that background and foreground steps follow a fixed
 * order. Others cover running without a delegate, keeping launch arguments whole, and replacing
 * the shared instance.
 */
#include "platform/app/Application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"

namespace platform {
namespace {

// Logs by reference into the fixture's vector, which outlives the app that holds the delegate.
struct RecordingDelegate : ApplicationDelegate {
  explicit RecordingDelegate(std::vector<std::string>& log) : m_log(log) {}
  void applicationDidFinishLaunching(const Notification& n) override { m_log.push_back("delegate " + n.name); }
  void applicationDidBecomeActive(const Notification& n) override { m_log.push_back("delegate " + n.name); }
  void applicationWillResignActive(const Notification& n) override { m_log.push_back("delegate " + n.name); }
  void applicationWillTerminate(const Notification& n) override { m_log.push_back("delegate " + n.name); }
  std::vector<std::string>& m_log;
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
                             kApplicationWillResignActiveNotification, kApplicationWillTerminateNotification,
                             kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification}) {
      m_tokens.push_back(
          NotificationCenter::defaultCenter().addObserver(name, NotificationObject(app), [this](const Notification& n) {
            log.push_back("posted " + n.name);
            // Each post must name this fixture's app as its object.
            EXPECT_EQ(n.object.as<Application>(), app);
            // The launch userInfo is kept so a test can check that launch options arrive
            // unchanged.
            if (n.name == kApplicationDidFinishLaunchingNotification) launchInfo = n.userInfo;
          }));
    }
    app->setDelegate(std::make_shared<RecordingDelegate>(log));
  }
  void TearDown() override {
    // Removing the observers stops later posts on the default centre from writing into a destroyed
    // fixture.
    for (auto token : m_tokens) NotificationCenter::defaultCenter().removeObserver(token);
  }

  std::shared_ptr<Application> app = std::make_shared<Application>();
  std::vector<std::string> log;
  Dictionary launchInfo;

 private:
  std::vector<ObserverToken> m_tokens;
};

TEST_F(ApplicationTest, LifeCycleCallsDelegateThenPostsOncePerStateChange) {
  const std::string launched = kApplicationDidFinishLaunchingNotification;
  const std::string active = kApplicationDidBecomeActiveNotification;
  const std::string resign = kApplicationWillResignActiveNotification;
  const std::string terminate = kApplicationWillTerminateNotification;

  app->becomeActive();  // before launch: ignored
  app->finishLaunching(Dictionary{{"UIApplicationLaunchOptionsURLKey", "tavix://open"}});
  // A second launch adds nothing; the expected log holds one launch.
  app->finishLaunching();
  // Launching alone does not make the app active.
  EXPECT_FALSE(app->isActive());
  app->becomeActive();
  app->becomeActive();
  EXPECT_TRUE(app->isActive());
  app->resignActive();
  app->resignActive();
  EXPECT_FALSE(app->isActive());
  app->becomeActive();
  app->terminate();
  app->terminate();
  // These calls come after terminate, so they must leave the log and state unchanged.
  app->resignActive();
  app->becomeActive();
  EXPECT_TRUE(app->isTerminating());

  std::vector<std::string> expected;
  // Five real state changes each give a delegate line and then a posted line, ten entries in all.
  for (const auto& name : {launched, active, resign, active, terminate}) {
    expected.push_back("delegate " + name);
    expected.push_back("posted " + name);
  }
  EXPECT_EQ(log, expected);
  EXPECT_EQ(launchInfo.get("UIApplicationLaunchOptionsURLKey"), Value("tavix://open"));
}

// An active application resigns before it enters the background, and one
// that becomes active from the background enters the foreground first.
TEST_F(ApplicationTest, TheBackgroundKeepsTheOrderOfAMobileApplication) {
  const std::string active = kApplicationDidBecomeActiveNotification;
  const std::string resign = kApplicationWillResignActiveNotification;
  const std::string background = kApplicationDidEnterBackgroundNotification;
  const std::string foreground = kApplicationWillEnterForegroundNotification;
  auto steps = [&](const std::vector<std::string>& names) {
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      // RecordingDelegate overrides no background or foreground callbacks, so only the active and
      // resign steps expect delegate lines.
      if (name == active || name == resign) expected.push_back("delegate " + name);
      expected.push_back("posted " + name);
    }
    return expected;
  };

  app->enterBackground();  // before launch: ignored
  app->finishLaunching();
  app->becomeActive();
  // Cleared so the launch and activation entries do not count.
  log.clear();
  app->enterBackground();
  app->enterBackground();
  EXPECT_TRUE(app->isInBackground());
  EXPECT_FALSE(app->isActive());
  app->enterForeground();
  app->enterForeground();
  EXPECT_FALSE(app->isInBackground());
  app->becomeActive();
  // Background on an active app resigns first, and the repeated calls add nothing.
  EXPECT_EQ(log, steps({resign, background, foreground, active}));

  // Inactive when it goes; made active straight from the background.
  log.clear();
  app->resignActive();
  app->enterBackground();
  // Becoming active straight from the background is expected to pass through entering the
  // foreground.
  app->becomeActive();
  EXPECT_EQ(log, steps({resign, background, foreground, active}));

  // Nothing after terminate.
  log.clear();
  app->terminate();
  app->enterBackground();
  app->enterForeground();
  // Only terminate is logged; background and foreground requests after it are ignored.
  EXPECT_EQ(log, (std::vector<std::string>{"delegate " + std::string(kApplicationWillTerminateNotification),
                                           "posted " + std::string(kApplicationWillTerminateNotification)}));
}

TEST_F(ApplicationTest, WorksWithoutDelegateAndKeepsLaunchArgumentsWhole) {
  app->setDelegate(nullptr);
  app->finishLaunching();
  // With a null delegate, only the post is logged.
  EXPECT_EQ(log, std::vector<std::string>{"posted " + std::string(kApplicationDidFinishLaunchingNotification)});

  // The arguments include a space and an empty string, and argc 4 counts the empty last one.
  const char* argv[] = {"/usr/bin/tavix", "-DebugDeferredDeepLink", "two words", ""};
  app->setLaunchArguments(4, argv);
  EXPECT_EQ(app->launchArguments(),
            (std::vector<std::string>{"/usr/bin/tavix", "-DebugDeferredDeepLink", "two words", ""}));
  EXPECT_TRUE(app->hasLaunchArgument("two words"));
  // Only a whole argument matches; a part of "two words" does not.
  EXPECT_FALSE(app->hasLaunchArgument("two"));
}

TEST(ApplicationSharedTest, SharedInstanceIsReplaceable) {
  auto original = Application::shared();
  EXPECT_EQ(Application::shared(), original);
  auto replacement = std::make_shared<Application>();
  Application::setShared(replacement);
  EXPECT_EQ(Application::shared(), replacement);
  Application::setShared(nullptr);
  // After setShared(nullptr), shared() hands out some instance other than the replacement.
  EXPECT_NE(Application::shared(), replacement);
}

}  // namespace
}  // namespace platform
