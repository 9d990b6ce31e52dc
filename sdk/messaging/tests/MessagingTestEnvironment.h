// MessagingTestEnvironment: a clean world for one messaging test: the SDK
// test environment (temporary home, fixture bundle with Info.plist and a
// valid options file, captured log lines), every environment value the
// library reads set or cleared (service address, keychain root,
// reachability, languages, topic endpoint, time zone), the messaging folders
// created as the component's start-up creates them, and the keychain faults,
// default options and locale state cleared, and the log level at debug. Everything is restored after.
//
//   MessagingTestEnvironment env(service.url());
//   env.env.logged("I-RCM027003");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keychain/Keychain.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/core/RIROptions.h"
#include "sdk/utilities/tests/SdkTestEnvironment.h"
#include "testing/ScopedEnvironment.h"

namespace rcmtest {

class MessagingTestEnvironment {
 public:
  explicit MessagingTestEnvironment(const std::string& serviceURL = {}) {
    if (serviceURL.empty()) {
      vars.unset("APP_SERVICES_URL");
    } else {
      vars.set("APP_SERVICES_URL", serviceURL);
    }
    vars.set("APP_KEYCHAIN_ROOT", env.home().file("keychain"));
    vars.set("APP_RESOURCES", env.bundlePath());
    vars.set("APP_REACHABILITY", "reachable");
    vars.unset("RCM_SERVER_ENDPOINT");
    vars.set("LANGUAGE", "en_US");
    vars.unset("LC_ALL");
    vars.unset("LC_MESSAGES");
    vars.unset("LANG");
    vars.set("TZ", "UTC");
    platform::Keychain::clearFaults();
    env.writeInfo({{"CFBundleIdentifier", "com.tavix.app"}, {"CFBundleShortVersionString", "1.0"}});
    env.writeOptions(platform::Value(sdktest::SdkTestEnvironment::validOptions()));
    RIROptions::resetDefaultOptions();
    createFolder("Zoruvu/RirivuduInstanceID");
    createFolder("Zoruvu/RirivuduMessaging");
    RIRLogSetLevelDebug();  // the debug lines are part of what tests check
  }
  ~MessagingTestEnvironment() {
    platform::Keychain::clearFaults();
    RIROptions::resetDefaultOptions();
  }

  // A path below Application Support.
  static std::string supportPath(const std::string& relative) {
    return platform::fs::joinPath(platform::StandardFolders::applicationSupport(), relative);
  }
  static void createFolder(const std::string& relative) {
    EXPECT_FALSE(platform::fs::createDirectory(supportPath(relative), true));
  }

  sdktest::SdkTestEnvironment env;
  testkit::ScopedEnvironment vars;
};

}  // namespace rcmtest
