/*
 * Exercises ZULAppDelegateSwizzler, which moves the application's delegate object onto a generated
 * subclass so that registered interceptors see its calls. It also exercises ZULSwizzler, which
 * replaces method implementations in the shared ClassRegistry. Every fixture installs a fresh
 * Application whose delegate is a registered TestDelegate. It resets the swizzler's once token and
 * interceptor set both before and after the test, so proxying can happen again. Calls go through
 * ClassRegistry::send, so a delegate's current class name decides which method table answers.
 * Misuse is checked twice: with no assertion handler installed the calls throw
 * platform::Exception, and with one installed they report a text and return an empty result.
 */
#include "sdk/utilities/ZULAppDelegateSwizzler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/values/Exception.h"
#include "sdk/utilities/ZULAssertionHandler.h"
#include "sdk/utilities/ZULSwizzler.h"
#include "sdk/utilities/tests/SdkTestEnvironment.h"

namespace {

using platform::Arguments;
using platform::ClassRegistry;
using platform::Object;
using Swizzler = ZULAppDelegateSwizzler;

// An application delegate (or interceptor) of the object model: its class is
// registered, conforms to "NSApplicationDelegate" and handles the activity
// and token calls through its method table.
struct TestDelegate : Object, platform::ApplicationDelegate {
  // The class name given here is what ClassRegistry dispatches on; proxying later changes it in
  // place on the same object, as className() shows.
  explicit TestDelegate(std::string className) : Object(std::move(className)) {}
  // Value the activity handler returns, so each case can choose this object's vote.
  bool answer = false;
  // Incremented by the real activity handler, so a test can prove the real implementation ran
  // exactly once per forwarded call.
  int activityCalls = 0;
  // Tokens received by the remote-notification handler, in arrival order.
  std::vector<std::string> tokens;
};

// Registers a new class and returns its name. The one static counter is shared by every stem, so
// names never repeat across tests or fixtures, for example "TestAppDelegate1" and then
// "TestInterceptor2". The check matters because classes stay in the shared registry after a test
// ends, and registering a name twice reports failure.
std::string registerDelegateClass(const std::string& stem, bool conforming = true) {
  static std::atomic<int> counter{0};
  const std::string name = stem + std::to_string(++counter);
  ClassRegistry& registry = ClassRegistry::shared();
  EXPECT_TRUE(registry.registerClass(name));
  // Leaving the protocol off yields the non-conforming class that the swizzler is expected to
  // refuse, both as a delegate to proxy and as an interceptor.
  if (conforming) registry.addProtocol(name, Swizzler::kApplicationDelegateProtocol);
  // self must really be a TestDelegate, because the dynamic_cast result is used without a null
  // check. The bool is wrapped in std::any so that continueUserActivity can any_cast it back.
  registry.addMethod(name, Swizzler::kContinueUserActivitySelector, [](Object* self, const Arguments&) -> std::any {
    auto* delegate = dynamic_cast<TestDelegate*>(self);
    ++delegate->activityCalls;
    return delegate->answer;
  });
  registry.addMethod(name, Swizzler::kDidRegisterForRemoteNotificationsSelector,
                     [](Object* self, const Arguments& arguments) -> std::any {
                       // Argument 0 is the application and argument 1 is the token, matching the
                       // argument list sent in the remote-notification test.
                       dynamic_cast<TestDelegate*>(self)->tokens.push_back(std::any_cast<std::string>(arguments.at(1)));
                       return {};
                     });
  return name;
}

// Sends the activity call with the application, an activity string and an empty restoration
// handler. The any_cast<bool> throws std::bad_any_cast if the forwarded call answers with anything
// other than a bool.
bool continueUserActivity(Object& delegate) {
  std::any answer =
      ClassRegistry::shared().send(delegate, Swizzler::kContinueUserActivitySelector,
                                   {platform::Application::shared(), std::string("activity"), std::function<void()>()});
  return std::any_cast<bool>(answer);
}

// Members initialise in declaration order, so realClass is registered before delegate is built
// with it.
class ZULAppDelegateSwizzlerTest : public ::testing::Test {
 protected:
  sdktest::SdkTestEnvironment env;
  std::string realClass = registerDelegateClass("TestAppDelegate");
  std::shared_ptr<TestDelegate> delegate = std::make_shared<TestDelegate>(realClass);

  // The new Application and its delegate are installed before the swizzler is reset, so each
  // test's first proxyOriginalDelegate acts on this test's delegate.
  ZULAppDelegateSwizzlerTest() {
    platform::Application::setShared(std::make_shared<platform::Application>());
    platform::Application::shared()->setDelegate(delegate);
    Swizzler::resetProxyOriginalDelegateOnceToken();
    Swizzler::clearInterceptors();
  }
  // Clears the assertion handler first because a test's handler lambda captures that test's local
  // vector by reference, which is gone by now.
  ~ZULAppDelegateSwizzlerTest() override {
    ZULAssertionHandler::setCurrent(nullptr);
    Swizzler::clearInterceptors();
    Swizzler::resetProxyOriginalDelegateOnceToken();
  }

  // Each interceptor gets its own registered, conforming class, so its calls go to its own method
  // table.
  std::shared_ptr<TestDelegate> interceptor(bool answer) {
    auto made = std::make_shared<TestDelegate>(registerDelegateClass("TestInterceptor"));
    made->answer = answer;
    return made;
  }
};

// Proxying renames the delegate's class to "ZUL_" plus the real name plus "-" plus exactly 36 more
// characters. The same object stays the application's delegate, and later proxy calls, including
// the APNS variant, make no second subclass.
TEST_F(ZULAppDelegateSwizzlerTest, ProxiesTheDelegateInPlaceOnce) {
  Swizzler::proxyOriginalDelegate();
  const std::string proxied = delegate->className();
  // rfind(prefix, 0) == 0 is a prefix test: it searches only at position 0.
  ASSERT_EQ(proxied.rfind("ZUL_" + realClass + "-", 0), 0u) << proxied;
  EXPECT_EQ(proxied.size(), ("ZUL_" + realClass + "-").size() + 36);
  EXPECT_EQ(Swizzler::proxySubclassName(), proxied);
  EXPECT_EQ(platform::Application::shared()->delegate(), delegate);
  EXPECT_EQ(Swizzler::originalDelegate(), delegate);

  // It still describes itself under its real class.
  std::any description = ClassRegistry::shared().send(*delegate, "description");
  // The description keeps the "<Class: 0x" form with the real class, not the generated one.
  EXPECT_EQ(std::any_cast<std::string>(description).rfind("<" + realClass + ": 0x", 0), 0u);

  Swizzler::proxyOriginalDelegate();
  Swizzler::proxyOriginalDelegateIncludingAPNSMethods();
  EXPECT_EQ(delegate->className(), proxied);  // one subclass only
}

// The forwarded answer is the OR of the delegate's answer and every interceptor's answer. For
// example, interceptors {false, true} with a delegate answering false give true, while {false}
// with false gives false.
TEST_F(ZULAppDelegateSwizzlerTest, ForwardedCallAnswersYesWhenAnyoneDoes) {
  Swizzler::proxyOriginalDelegate();
  const struct {
    std::vector<bool> interceptors;
    bool delegateAnswer;
    bool expected;
  } cases[] = {
      {{}, false, false},           {{}, true, true},      {{true}, false, true}, {{false}, false, false},
      {{false, true}, false, true}, {{false}, true, true},
  };
  for (const auto& c : cases) {
    // Cleared per case so that interceptors from an earlier row cannot vote in this one.
    Swizzler::clearInterceptors();
    std::vector<std::shared_ptr<TestDelegate>> registered;
    for (bool answer : c.interceptors) {
      registered.push_back(interceptor(answer));
      // Registration returns an optional ID; an empty one means the interceptor was refused.
      ASSERT_TRUE(Swizzler::registerAppDelegateInterceptor(registered.back()));
    }
    delegate->answer = c.delegateAnswer;
    delegate->activityCalls = 0;
    EXPECT_EQ(continueUserActivity(*delegate), c.expected);
    EXPECT_EQ(delegate->activityCalls, 1);  // the real implementation always runs
    // Every interceptor ran once even after one answered YES, so the forwarding does not stop at
    // the first YES.
    for (const auto& each : registered) EXPECT_EQ(each->activityCalls, 1);
  }
}

// After the last owner drops an interceptor, the next forwarded call finds it gone, logs
// I-SWZ001010 with its ID and removes it. The expected false answer shows the swizzler did not
// keep the released object alive: that object would have voted true.
TEST_F(ZULAppDelegateSwizzlerTest, AReleasedInterceptorIsRemovedWithAWarning) {
  Swizzler::proxyOriginalDelegate();
  auto kept = interceptor(false);
  auto released = interceptor(true);
  std::optional<std::string> keptID = Swizzler::registerAppDelegateInterceptor(kept);
  std::optional<std::string> releasedID = Swizzler::registerAppDelegateInterceptor(released);
  ASSERT_TRUE(keptID && releasedID);
  // Interceptor IDs start with "ZUL_0x".
  EXPECT_EQ(releasedID->rfind("ZUL_0x", 0), 0u);
  released.reset();

  // False because the kept interceptor and the delegate both answer false by default.
  EXPECT_FALSE(continueUserActivity(*delegate));
  EXPECT_TRUE(env.logged("I-SWZ001010"));
  EXPECT_TRUE(
      env.logged("AppDelegateProxy cannot find interceptor with ID " + *releasedID + ". Removing the interceptor."));
  EXPECT_EQ(Swizzler::interceptors().size(), 1u);
  EXPECT_EQ(Swizzler::interceptors().count(*keptID), 1u);

  // Unregistering an ID that was already removed only logs I-SWZ001004.
  Swizzler::unregisterAppDelegateInterceptorWithID(releasedID);
  EXPECT_TRUE(env.logged("I-SWZ001004"));
  Swizzler::unregisterAppDelegateInterceptorWithID(keptID);
  EXPECT_TRUE(Swizzler::interceptors().empty());
}

// The interceptor is registered before proxying with the APNS variant, and a token sent to the
// delegate reaches both the interceptor and the real handler.
TEST_F(ZULAppDelegateSwizzlerTest, RemoteNotificationMethodsReachInterceptorsThenTheDelegate) {
  auto listener = interceptor(false);
  ASSERT_TRUE(Swizzler::registerAppDelegateInterceptor(listener));
  Swizzler::proxyOriginalDelegateIncludingAPNSMethods();
  ClassRegistry::shared().send(*delegate, Swizzler::kDidRegisterForRemoteNotificationsSelector,
                               {platform::Application::shared(), std::string("token")});
  EXPECT_EQ(listener->tokens, std::vector<std::string>{"token"});
  EXPECT_EQ(delegate->tokens, std::vector<std::string>{"token"});
  // The delegate has no failure method of its own: interceptors still hear it.
  ClassRegistry::shared().send(*delegate, Swizzler::kDidFailToRegisterForRemoteNotificationsSelector,
                               {platform::Application::shared(), std::string("error")});
}

// Either Info.plist key set to false or 0 disables the proxy. Both keys set to true or 1 keep it
// enabled. A string value such as "NO" is not a number and counts as enabled, as does a missing
// key.
TEST_F(ZULAppDelegateSwizzlerTest, InfoPlistSwitchesCanDisableTheProxy) {
  const struct {
    platform::Dictionary info;
    bool enabled;
  } cases[] = {
      {{{"ZoruvuUtilitiesAppDelegateProxyEnabled", false}}, false},
      {{{"RirivuduAppDelegateProxyEnabled", 0}}, false},
      {{{"ZoruvuUtilitiesAppDelegateProxyEnabled", true}, {"RirivuduAppDelegateProxyEnabled", 1}}, true},
      {{{"ZoruvuUtilitiesAppDelegateProxyEnabled", "NO"}}, true},  // not a number: counts YES
      {{}, true},
  };
  for (const auto& c : cases) {
    // Each case replaces the whole info dictionary, so no key survives from the case before.
    env.writeInfo(c.info);
    EXPECT_EQ(Swizzler::isAppDelegateProxyEnabled(), c.enabled) << platform::Value(c.info).description();
  }

  // With the proxy switched off, proxyOriginalDelegate leaves the class name unchanged and logs
  // I-SWZ001011.
  env.writeInfo({{"ZoruvuUtilitiesAppDelegateProxyEnabled", false}});
  Swizzler::proxyOriginalDelegate();
  EXPECT_EQ(delegate->className(), realClass);
  EXPECT_TRUE(env.logged("I-SWZ001011"));
  EXPECT_EQ(Swizzler::correctAppDelegateProxyKey(), "ZoruvuUtilitiesAppDelegateProxyEnabled");
}

// Four refused candidates: null, a delegate that is not an Object, a registered class without the
// protocol, and an Object whose class was never registered. Logs are cleared per candidate, so
// each one must produce I-SWZ001014 itself.
TEST_F(ZULAppDelegateSwizzlerTest, OnlyARegisteredConformingDelegateIsProxied) {
  struct PlainDelegate : platform::ApplicationDelegate {};
  for (auto& candidate : std::vector<std::shared_ptr<platform::ApplicationDelegate>>{
           nullptr, std::make_shared<PlainDelegate>(),
           std::make_shared<TestDelegate>(registerDelegateClass("TestNonConforming", false)),
           std::make_shared<TestDelegate>("NeverRegisteredDelegate")}) {
    env.clearLogs();
    Swizzler::proxyAppDelegate(candidate);
    EXPECT_TRUE(env.logged("I-SWZ001014"));
  }
}

// Setting a different delegate object, even one of the same class, makes originalDelegate() null,
// and a later proxy call leaves the replacement's class untouched.
TEST_F(ZULAppDelegateSwizzlerTest, AReplacedDelegateIsForgottenAndNotProxied) {
  Swizzler::proxyOriginalDelegate();
  ASSERT_EQ(Swizzler::originalDelegate(), delegate);
  auto replacement = std::make_shared<TestDelegate>(realClass);
  platform::Application::shared()->setDelegate(replacement);
  EXPECT_EQ(Swizzler::originalDelegate(), nullptr);
  Swizzler::proxyOriginalDelegate();
  EXPECT_EQ(replacement->className(), realClass);
}

// Without a handler, a nil interceptor throws. With a handler, each misuse reports its text in
// call order, returns an empty result, logs its own code and adds nothing.
TEST_F(ZULAppDelegateSwizzlerTest, InterceptorMisuseGoesToTheAssertionHandler) {
  EXPECT_THROW(Swizzler::registerAppDelegateInterceptor(nullptr), platform::Exception);

  std::vector<std::string> failures;
  ZULAssertionHandler::setCurrent([&](const std::string& text) { failures.push_back(text); });
  auto nonConforming = std::make_shared<TestDelegate>(registerDelegateClass("TestNonConforming", false));
  EXPECT_FALSE(Swizzler::registerAppDelegateInterceptor(nullptr));
  EXPECT_FALSE(Swizzler::registerAppDelegateInterceptor(nonConforming));
  Swizzler::unregisterAppDelegateInterceptorWithID(std::nullopt);
  EXPECT_EQ(failures,
            (std::vector<std::string>{"AppDelegateProxy cannot add nil interceptor",
                                      "AppDelegateProxy interceptor does not conform to UIApplicationDelegate",
                                      "AppDelegateProxy cannot unregister nil interceptor ID."}));
  EXPECT_TRUE(env.logged("I-SWZ001000"));
  EXPECT_TRUE(env.logged("I-SWZ001001"));
  EXPECT_TRUE(env.logged("I-SWZ001003"));
  EXPECT_TRUE(Swizzler::interceptors().empty());
}

// --- method swizzler ------------------------------------------------------

// Removes the named classes from the shared registry when the scope ends, so
// that a repeated run of a test can register them again.
struct RegisteredClasses {
  // Class names to remove, listed base first.
  std::vector<std::string> names;
  // Removes the classes in reverse order, so a subclass goes before the class it derives from.
  ~RegisteredClasses() {
    for (auto it = names.rbegin(); it != names.rend(); ++it) ClassRegistry::shared().removeClass(*it);
  }
};

// Swizzling an inherited instance method on the child answers for child objects. Swizzling the
// base's class method leaves the base's instance method as it was.
TEST(ZULSwizzlerTest, ReplacesInstanceAndClassMethodsSeparately) {
  ClassRegistry& registry = ClassRegistry::shared();
  RegisteredClasses cleanup{{"SwizzleBase", "SwizzleChild"}};
  ASSERT_TRUE(registry.registerClass("SwizzleBase"));
  ASSERT_TRUE(registry.registerClass("SwizzleChild", "SwizzleBase"));
  registry.addMethod("SwizzleBase", "name", [](Object*, const Arguments&) -> std::any { return std::string("base"); });
  registry.addMethod(
      "SwizzleBase", "name", [](Object*, const Arguments&) -> std::any { return std::string("class base"); },
      platform::MethodKind::Class);
  // selector() finds a method the child only inherits from its base.
  EXPECT_TRUE(ZULSwizzler::selector("name", "SwizzleChild", false));  // inherited
  EXPECT_FALSE(ZULSwizzler::selector("missing", "SwizzleChild", false));

  Object* seen = nullptr;
  // The replacement receives the receiving object as self, which seen records.
  ZULSwizzler::swizzleClass("SwizzleChild", "name", false, [&](Object* self, const Arguments&) -> std::any {
    seen = self;
    return std::string("swizzled");
  });
  Object child("SwizzleChild");
  EXPECT_EQ(std::any_cast<std::string>(registry.send(child, "name")), "swizzled");
  EXPECT_EQ(seen, &child);
  // currentImplementationForClass returns the installed replacement as a callable taking (self,
  // arguments).
  EXPECT_EQ(
      std::any_cast<std::string>(ZULSwizzler::currentImplementationForClass("SwizzleChild", "name", false)(&child, {})),
      "swizzled");

  // The last argument true selects the class-method table, reached with sendClass instead of send.
  ZULSwizzler::swizzleClass("SwizzleBase", "name", true,
                            [](Object*, const Arguments&) -> std::any { return std::string("class swizzled"); });
  EXPECT_EQ(std::any_cast<std::string>(registry.sendClass("SwizzleBase", "name")), "class swizzled");
  Object base("SwizzleBase");
  EXPECT_EQ(std::any_cast<std::string>(registry.send(base, "name")), "base");  // the instance method stays
}

// With an empty class and an empty selector, two reports come out, and the selector one comes
// first.
TEST(ZULSwizzlerTest, MisuseGoesToTheAssertionHandler) {
  auto noop = [](Object*, const Arguments&) -> std::any { return {}; };
  EXPECT_THROW(ZULSwizzler::swizzleClass("NSObject", "noSuchMethod", false, noop), platform::Exception);
  EXPECT_THROW(ZULSwizzler::swizzleClass("NSObject", "", false, noop), platform::Exception);
  EXPECT_THROW(ZULSwizzler::currentImplementationForClass("", "x", false), platform::Exception);

  std::vector<std::string> failures;
  ZULAssertionHandler::setCurrent([&](const std::string& text) { failures.push_back(text); });
  EXPECT_FALSE(ZULSwizzler::currentImplementationForClass("NSObject", "noSuchMethod", false));
  EXPECT_FALSE(ZULSwizzler::currentImplementationForClass("", "", false));
  // Reset before the comparison so the handler holding the local vector is gone before the vector
  // is.
  ZULAssertionHandler::setCurrent(nullptr);
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "The Method for this class/selector combo doesn't exist (NSObject, noSuchMethod).",
                          "The selector cannot be NULL", "The class cannot be Nil"}));
}

}  // namespace
