/*
 * Checks how APMUserDefaults guards and reads a named preferences suite. The checks cover refused
 * keys and values that leave the suite empty, typed getters that convert only some kinds, and the
 * separation of the default domain. They also check that backup exclusion of the preferences file
 * is attempted on each synchronize until the file exists on disk.
 */
#include "measurement/base/APMUserDefaults.h"

#include <gtest/gtest.h>

#include "measurement/base/APMFileLocations.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/UserDefaults.h"

namespace {

using measurementtest::MeasurementTestEnvironment;

TEST(APMUserDefaultsTest, InvalidKeysAndValuesAreLoggedAndIgnored) {
  MeasurementTestEnvironment env;
  APMUserDefaults defaults{std::string("com.zoruvu.test.suite")};
  // An empty key is refused on both set and get, each with its own log code.
  defaults.setObject(platform::Value("x"), "");
  EXPECT_TRUE(env.logged("[I-ACS041002] Cannot set object for invalid user default key."));
  EXPECT_EQ(defaults.objectForKey(""), std::nullopt);
  EXPECT_TRUE(env.logged("[I-ACS041001] Cannot get object for invalid user default key."));
  // A set is not a string, number or array, so it is logged and not stored; the suite must still
  // have no keys afterwards.
  defaults.setObject(platform::Value::set({1, 2}), "set");
  EXPECT_TRUE(
      env.logged("[I-ACS041003] Cannot set invalid object to user defaults. Must be a string or number or "
                 "an array. Value "));
  EXPECT_EQ(defaults.objectForKey("set"), std::nullopt);
  EXPECT_TRUE(platform::UserDefaults::suite("com.zoruvu.test.suite")->keys().empty());
}

TEST(APMUserDefaultsTest, TypedGettersReadOnlyTheirOwnKinds) {
  MeasurementTestEnvironment env;
  APMUserDefaults defaults{std::string("com.zoruvu.test.suite")};
  defaults.setObject(platform::Value("12"), "text");
  defaults.setInteger(42, "int");
  defaults.setDouble(2.5, "double");
  defaults.setBool(true, "bool");
  defaults.setObject(platform::Value::array({1}), "array");
  defaults.setObject(platform::Value::dict({{"k", "v"}}), "dict");
  // The string "12" is never parsed as a number: the integer, double and bool getters all fall
  // back to zero or false for it.
  EXPECT_EQ(defaults.integerForKey("text"), 0);
  EXPECT_EQ(defaults.doubleForKey("text"), 0);
  EXPECT_FALSE(defaults.boolForKey("text"));
  EXPECT_EQ(defaults.stringForKey("text"), "12");
  EXPECT_EQ(defaults.integerForKey("int"), 42);
  EXPECT_EQ(defaults.doubleForKey("double"), 2.5);
  // Numbers convert between each other, so the double 2.5 truncates to 2 and true reads as 1, but
  // a number is not returned as a string.
  EXPECT_EQ(defaults.integerForKey("double"), 2);
  EXPECT_TRUE(defaults.boolForKey("bool"));
  EXPECT_EQ(defaults.integerForKey("bool"), 1);
  EXPECT_EQ(defaults.stringForKey("int"), std::nullopt);
  EXPECT_EQ(defaults.numberForKey("text"), std::nullopt);
  EXPECT_TRUE(defaults.arrayForKey("array"));
  EXPECT_FALSE(defaults.arrayForKey("dict"));
  EXPECT_TRUE(defaults.dictionaryForKey("dict"));
  defaults.removeObjectForKey("int");
  EXPECT_EQ(defaults.objectForKey("int"), std::nullopt);

  // The application's own preferences are a different domain.
  APMUserDefaults application;
  // A default-constructed instance has an empty app name and does not see keys written to the
  // suite.
  EXPECT_EQ(application.appNameRef(), "");
  EXPECT_EQ(application.objectForKey("text"), std::nullopt);
  defaults.clearAllData();
  EXPECT_TRUE(platform::UserDefaults::suite("com.zoruvu.test.suite")->keys().empty());
}

TEST(APMUserDefaultsTest, BackupExclusionIsRetriedUntilTheFileExists) {
  MeasurementTestEnvironment env;
  APMUserDefaults defaults{std::string("com.zoruvu.test.backup")};
  const std::string path = APMPreferencesPlistPath("com.zoruvu.test.backup");
  // The test needs the plist to be absent at first, so the first two synchronize calls have no
  // file to exclude.
  ASSERT_FALSE(platform::fs::exists(path));
  defaults.synchronize();
  EXPECT_FALSE(defaults.isPreferenceFileExcluded());
  defaults.synchronize();
  EXPECT_FALSE(defaults.isPreferenceFileExcluded());
  // Writing a key makes the next synchronize create the file, and only then does the exclusion
  // succeed.
  defaults.setInteger(1, "key");
  defaults.synchronize();
  EXPECT_TRUE(platform::fs::exists(path));
  EXPECT_TRUE(defaults.isPreferenceFileExcluded());
  EXPECT_TRUE(APMUserDefaults::sharedUserDefaults()->isPreferenceFileExcluded());
}

}  // namespace
