/*
 * Exercises ClassRegistry through a fixture that owns a fresh registry, not the shared one, seeded
 * with Greeter (a factory, an instance and a class "greet", one protocol) and LoudGreeter
 * inheriting from it. The cases cover registration and removal rules, the generation counter,
 * inheritance-aware look-ups and the exception for unknown selectors, replacing methods while
 * keeping old implementations callable, run-time subclasses and class changes of live objects,
 * factory-based creation with typed casts, and replacements racing with sends on four threads.
 */
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/ClassRegistry.h"
#include "platform/values/Exception.h"

namespace platform {
namespace {

// std::any_cast throws std::bad_any_cast when the answer holds anything but a std::string, which
// fails the test.
std::string text(const std::any& value) { return std::any_cast<std::string>(value); }

// Captures answer by value so the implementation owns its string; it ignores receiver and
// arguments.
Implementation answering(std::string answer) {
  return [answer](Object*, const Arguments&) { return std::any(answer); };
}

class ClassRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry.registerClass("Greeter", ClassRegistry::kRootClass,
                                       [] { return std::make_shared<Object>("Greeter"); }));
    // LoudGreeter has no factory or methods of its own, so everything it answers comes through
    // Greeter.
    ASSERT_TRUE(registry.registerClass("LoudGreeter", "Greeter"));
    // Results are not asserted: both tables are empty in a freshly made registry, so these adds
    // succeed.
    registry.addMethod("Greeter", "greet", answering("hello"));
    registry.addMethod("Greeter", "greet", answering("class hello"), MethodKind::Class);
    registry.addProtocol("Greeter", "NSApplicationDelegate");
  }
  ClassRegistry registry;
};

TEST_F(ClassRegistryTest, RegistrationRules) {
  struct Case {
    std::string name, superclass;
    bool accepted;
  };
  // One row per refusal rule of registerClass plus one accepted name; c.name is streamed into the
  // failure message to tell the rows apart.
  for (const Case& c : {Case{"Greeter", "NSObject", false},  // taken
                        Case{"Orphan", "Missing", false},    // unknown superclass
                        Case{"", "NSObject", false},         //
                        Case{"ROZAdavurudo", "NSObject", true}}) {
    EXPECT_EQ(registry.registerClass(c.name, c.superclass), c.accepted) << c.name;
  }
  EXPECT_TRUE(registry.exists("NSObject"));
  EXPECT_TRUE(registry.exists("ROZAdavurudo"));
  EXPECT_FALSE(registry.exists("VUVEDatabase"));
  // LoudGreeter still names Greeter as superclass, so Greeter can go only after LoudGreeter, which
  // the next line removes.
  EXPECT_FALSE(registry.removeClass("Greeter"));  // has a subclass
  EXPECT_TRUE(registry.removeClass("LoudGreeter"));
  EXPECT_FALSE(registry.exists("LoudGreeter"));
  EXPECT_EQ(registry.superclass("Greeter"), "NSObject");
  EXPECT_EQ(registry.superclass("NSObject"), std::nullopt);
}

// Whoever keeps what exists() answered looks again once the generation moved.
TEST_F(ClassRegistryTest, TheClassesGenerationMovesWithEveryClassRegisteredOrRemoved) {
  // Failed register and remove calls leave the counter alone; only the successful pair moves it,
  // and the test checks for change, not a particular step.
  uint64_t generation = registry.classesGeneration();
  EXPECT_FALSE(registry.registerClass("Greeter"));  // taken: nothing changed
  EXPECT_FALSE(registry.removeClass("Missing"));
  EXPECT_EQ(registry.classesGeneration(), generation);
  ASSERT_TRUE(registry.registerClass("Waver"));
  EXPECT_NE(registry.classesGeneration(), generation);
  generation = registry.classesGeneration();
  ASSERT_TRUE(registry.removeClass("Waver"));
  EXPECT_NE(registry.classesGeneration(), generation);
}

TEST_F(ClassRegistryTest, LookupsWalkTheSuperclassChain) {
  EXPECT_TRUE(registry.instancesRespondTo("LoudGreeter", "greet"));
  // This overload asks about class methods, which Greeter also has under "greet".
  EXPECT_TRUE(registry.respondsTo("LoudGreeter", "greet"));
  // hasOwnMethod does not walk the chain, so the inherited greet does not count.
  EXPECT_FALSE(registry.hasOwnMethod("LoudGreeter", "greet"));
  EXPECT_FALSE(registry.instancesRespondTo("LoudGreeter", "wave"));
  EXPECT_FALSE(registry.instancesRespondTo("Unknown", "greet"));
  EXPECT_TRUE(registry.conformsTo("LoudGreeter", "NSApplicationDelegate"));
  // Protocols pass down to subclasses only; the root does not gain Greeter's.
  EXPECT_FALSE(registry.conformsTo("NSObject", "NSApplicationDelegate"));
  EXPECT_TRUE(registry.isKindOf("LoudGreeter", "NSObject"));
  EXPECT_FALSE(registry.isKindOf("Greeter", "LoudGreeter"));
  EXPECT_EQ(text(registry.sendClass("LoudGreeter", "greet")), "class hello");

  Object loud("LoudGreeter");
  EXPECT_EQ(text(registry.send(loud, "greet")), "hello");
  try {
    registry.send(loud, "wave");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The reason starts with "-" for instance methods and names the receiver's class and the
    // selector.
    EXPECT_EQ(e.name, "NSInvalidArgumentException");
    EXPECT_EQ(e.reason, "-[LoudGreeter wave]: unrecognized selector sent to instance");
  }
  EXPECT_THROW(registry.sendClass("Greeter", "wave"), Exception);
}

TEST_F(ClassRegistryTest, SwizzledMethodRunsNewImplementationAndOldStaysCallable) {
  Object greeter("Greeter");
  // The new implementation finds greet-original at call time, not when made, so the addMethod
  // below is in place before the first send.
  Implementation old = registry.replaceMethod("Greeter", "greet", [&](Object* self, const Arguments& args) {
    return std::any(text(registry.method("Greeter", "greet-original")(self, args)) + ", swizzled");
  });
  ASSERT_TRUE(old);
  // Keeps the pre-swizzle implementation reachable under a selector of its own; Greeter has no
  // greet-original yet, so the add succeeds.
  registry.addMethod("Greeter", "greet-original", old);
  EXPECT_EQ(text(registry.send(greeter, "greet")), "hello, swizzled");
  EXPECT_EQ(text(old(&greeter, {})), "hello");
  // Instance and class tables are separate; the class method is untouched.
  EXPECT_EQ(text(registry.sendClass("Greeter", "greet")), "class hello");

  // Replacing an inherited method installs it in the subclass only and hands
  // back the inherited implementation.
  Implementation inherited = registry.replaceMethod("LoudGreeter", "greet", answering("HELLO"));
  // inherited is Greeter's current greet, the swizzled one, which calls greet-original for "hello"
  // and appends ", swizzled".
  EXPECT_EQ(text(inherited(nullptr, {})), "hello, swizzled");
  Object loud("LoudGreeter");
  EXPECT_EQ(text(registry.send(loud, "greet")), "HELLO");
  EXPECT_EQ(text(registry.send(greeter, "greet")), "hello, swizzled");

  // A class method swizzle leaves the instance method alone.
  Implementation oldClass = registry.replaceMethod("Greeter", "greet", answering("new class hello"), MethodKind::Class);
  EXPECT_EQ(text(oldClass(nullptr, {})), "class hello");
  EXPECT_EQ(text(registry.send(greeter, "greet")), "hello, swizzled");

  // An empty std::function converts to false: nothing was installed for the unknown class.
  EXPECT_FALSE(registry.replaceMethod("Missing", "greet", answering("x")));
  // greet is Greeter's own after the replacement, so addMethod refuses.
  EXPECT_FALSE(registry.addMethod("Greeter", "greet", answering("again")));  // already its own
  EXPECT_TRUE(registry.addMethod("LoudGreeter", "wave", answering("wave")));
}

TEST_F(ClassRegistryTest, RuntimeSubclassAndClassChangeOfAnExistingObject) {
  // The delegate's real class and its real implementation.
  ASSERT_TRUE(registry.registerClass("AppDelegate"));
  registry.addMethod("AppDelegate", "application:continueUserActivity:restorationHandler:",
                     [](Object*, const Arguments&) { return std::any(false); });
  auto delegate = std::make_shared<Object>("AppDelegate");

  // A proxy subclass that asks an interceptor first, then the real class.
  const std::string proxy = "ZUL_AppDelegate-4F0C6E57-8D8E-4C47-9A3B-2B1F5F5E9A11";
  ASSERT_TRUE(registry.createSubclass(proxy, "AppDelegate"));
  EXPECT_FALSE(registry.createSubclass(proxy, "AppDelegate"));
  int interceptorCalls = 0;
  // real is copied before the proxy method is added and captured by value, so it stays the real
  // class's implementation.
  Implementation real = registry.method("AppDelegate", "application:continueUserActivity:restorationHandler:");
  registry.addMethod(
      proxy, "application:continueUserActivity:restorationHandler:", [&, real](Object* self, const Arguments& args) {
        ++interceptorCalls;
        bool interceptor = true;
        // interceptor is true, so || stops there and real is not called; the answer is true.
        return std::any(interceptor || std::any_cast<bool>(real(self, args)));
      });

  // Still of class AppDelegate, so the send reaches the real implementation and the interceptor
  // count stays at zero.
  EXPECT_FALSE(std::any_cast<bool>(registry.send(*delegate, "application:continueUserActivity:restorationHandler:")));
  EXPECT_FALSE(registry.setClass(*delegate, "NoSuchClass"));
  EXPECT_EQ(delegate->className(), "AppDelegate");
  // From here on look-ups start at the proxy, which shadows the real method and falls back to
  // AppDelegate for anything else.
  ASSERT_TRUE(registry.setClass(*delegate, proxy));
  EXPECT_EQ(delegate->className(), proxy);
  EXPECT_TRUE(std::any_cast<bool>(registry.send(*delegate, "application:continueUserActivity:restorationHandler:")));
  // Only the send after setClass reached the interceptor.
  EXPECT_EQ(interceptorCalls, 1);
  EXPECT_TRUE(registry.isKindOf(delegate->className(), "AppDelegate"));
  // Other objects of the real class are unaffected.
  Object other("AppDelegate");
  EXPECT_FALSE(std::any_cast<bool>(registry.send(other, "application:continueUserActivity:restorationHandler:")));
}

// A C++ subtype, so make<Component> can dynamic-cast to it; the constant version() proves the
// object really is a Component.
struct Component : Object {
  Component() : Object("Component") {}
  int version() const { return 3; }
};

TEST_F(ClassRegistryTest, FactoriesAndTypedMake) {
  ASSERT_TRUE(
      registry.registerClass("Component", ClassRegistry::kRootClass, [] { return std::make_shared<Component>(); }));
  ASSERT_TRUE(registry.createSubclass("Component-Sub", "Component"));
  auto made = registry.make<Component>("Component");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->version(), 3);
  // Component-Sub has no factory, so make uses Component's and renames the result.
  auto sub = registry.make<Component>("Component-Sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->className(), "Component-Sub");
  EXPECT_EQ(registry.make("Missing"), nullptr);
  // The root has no factory, and the walk ends at it.
  EXPECT_EQ(registry.make("NSObject"), nullptr);            // no factory
  // Greeter's factory builds a plain Object, which dynamic_pointer_cast turns into nullptr.
  EXPECT_EQ(registry.make<Component>("Greeter"), nullptr);  // another C++ type
}

// Four threads send greet to a LoudGreeter while the main thread replaces Greeter's greet 500
// times; every answer must be the original "hello" or some "v" version, never a missing
// implementation.
TEST_F(ClassRegistryTest, SwizzlingWhileOtherThreadsSend) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      Object greeter("LoudGreeter");
      while (!stop.load()) {
        // Looked up through LoudGreeter on every send, so each call reaches whatever Greeter holds
        // at that moment.
        std::string answer = text(registry.send(greeter, "greet"));
        ASSERT_TRUE(answer == "hello" || answer.rfind("v", 0) == 0) << answer;
      }
    });
  }
  for (int i = 0; i < 500; ++i) registry.replaceMethod("Greeter", "greet", answering("v" + std::to_string(i)));
  stop = true;
  for (auto& thread : senders) thread.join();
  Object greeter("Greeter");
  // i runs from 0 to 499, so the last replacement answers "v499".
  EXPECT_EQ(text(registry.send(greeter, "greet")), "v499");
}

}  // namespace
}  // namespace platform
