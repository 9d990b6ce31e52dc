/*
 * Tests how the user agent string is assembled and how libraries get into it. Environment pairs
 * and values set by name become "name/value" tokens, sorted without regard to case and joined by
 * spaces. Libraries enter through RIRApp::registerLibrary, and optional ones are found by class
 * name at the first configure. The fixture's env supplies the Info dictionary and records log
 * lines.
 */
#include "sdk/core/RIRRirivuduUserAgent.h"

#include <gtest/gtest.h>

#include "sdk/core/tests/SdkCoreFixture.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

namespace {

using sdktest::raised;

// The fixture provides env, which the tests use to write Info values and inspect logged messages.
class RIRUserAgentTest : public sdktest::SdkCoreFixture {};

TEST_F(RIRUserAgentTest, PairsAreSortedWithoutRegardToCaseAndEnvironmentKeysWin) {
  // DTSDKBuild from Info surfaces as the apple-sdk value in the expected text.
  env.writeInfo({{"CFBundleIdentifier", "com.tavix.app"}, {"DTSDKBuild", "23C53"}});
  RIRRirivuduUserAgent agent;
  // "device" is set to 1.0 here, yet the expected text carries the real device model. An
  // environment component wins over a value set under the same name.
  for (const char* name : {"riri-rcm", "riri-rc", "riri-install", "riri-ios", "Riri-Abt", "device"}) {
    agent.setValue("1.0", name);
  }
  agent.setValue("12.5.0", "riri-analytics");
  const std::string os = ZULAppEnvironmentUtil::systemVersion();
  const std::string device = ZULAppEnvironmentUtil::deviceModel();
  // The order shows the sort rules. "Riri-Abt" falls between os-version and riri-analytics despite
  // its capital, and riri-rc comes before riri-rcm because a prefix sorts first.
  const std::string expected = "apple-platform/macos apple-sdk/23C53 appstore/false deploy/swiftpm device/" + device +
                               " os-version/" + os +
                               " Riri-Abt/1.0 riri-analytics/12.5.0 riri-install/1.0 riri-ios/1.0 riri-rc/1.0 "
                               "riri-rcm/1.0";
  EXPECT_EQ(agent.ririvuduUserAgent(), expected);  // no "xcode": absent from Info
  // A second call must give the same text as the first.
  EXPECT_EQ(agent.ririvuduUserAgent(), expected);
  agent.setValue("2.0", "riri-zzz");
  EXPECT_EQ(agent.ririvuduUserAgent(), expected + " riri-zzz/2.0");
  // Setting nullopt removes the pair, so the string returns to its earlier value.
  agent.setValue(std::nullopt, "riri-zzz");
  EXPECT_EQ(agent.ririvuduUserAgent(), expected);
  agent.reset();
  // After reset, only the environment components remain.
  EXPECT_EQ(agent.valuesByComponent(), agent.environmentComponents());
}

TEST_F(RIRUserAgentTest, LibraryRegistration) {
  // Dashes, underscores and periods in a version are accepted.
  RIRApp::registerLibrary("riri-good", "1.2.3-beta_4");
  RIRApp::registerLibrary("riri bad", "1.0");
  RIRApp::registerLibrary("riri-bad2", "1 0");
  RIRApp::registerLibrary("riri-good", "1.2.4");  // replaces
  std::string agent = RIRApp::ririvuduUserAgent();
  EXPECT_NE(agent.find("riri-good/1.2.4"), std::string::npos);
  EXPECT_EQ(agent.find("bad"), std::string::npos);
  EXPECT_TRUE(
      env.logged("[RirivuduCore][I-COR000027] The library name (riri-bad2) or version number (1 0) contain "
                 "invalid characters. Only alphanumeric, dash, underscore and period characters are allowed."));
  // A library with no components function throws, and the exception text says so.
  EXPECT_EQ(raised([] {
              RIRApp::registerInternalLibrary(RIRLibrary{"RIRBroken", nullptr}, "riri-broken");
            }),
            "NSInvalidArgumentException: Class RIRBroken attempted to register components, but it does not conform "
            "to `RIRLibrary or provide a `componentsToRegister:` method.");
  // Components of a library with a bad name are registered all the same.
  RIRApp::registerInternalLibrary(RIRLibrary{"RIRSpaced", [] { return std::vector<RIRComponent>{}; }}, "bad name");
  bool found = false;
  // The registrants are scanned by class name to confirm that registration happened despite the
  // name.
  for (const RIRLibrary& library : RIRComponentContainer::registrants()) found |= library.className == "RIRSpaced";
  EXPECT_TRUE(found);
}

TEST_F(RIRUserAgentTest, OptionalLibrariesAreRegisteredByClassNameAtTheFirstConfigure) {
  // The shared class registry stands in for classes linked into the program. The first configure
  // looks them up there.
  auto& registry = platform::ClassRegistry::shared();
  ASSERT_TRUE(registry.registerClass("RIRStorage"));
  ASSERT_TRUE(registry.registerClass("RIRFunctions"));
  // RIRFunctions gets a class method sdkVersion, whose result appears as riri-fun/3.1.0.
  // RIRStorage has no such method, yet it is expected as riri-str/12.6.0.
  registry.addMethod(
      "RIRFunctions", "sdkVersion",
      [](platform::Object*, const platform::Arguments&) { return std::any(std::string("3.1.0")); },
      platform::MethodKind::Class);
  RIRApp::configure();
  std::string agent = RIRApp::ririvuduUserAgent();
  // The classes are removed right after the agent is read, so the shared registry is restored
  // before any check runs.
  registry.removeClass("RIRStorage");
  registry.removeClass("RIRFunctions");
  EXPECT_NE(agent.find("riri-str/12.6.0"), std::string::npos) << agent;
  EXPECT_NE(agent.find("riri-fun/3.1.0"), std::string::npos) << agent;
  // No class for this token was registered, so it must be absent.
  EXPECT_EQ(agent.find("riri-ses"), std::string::npos);
}

}  // namespace
