/*
 * Checks the debug-name and file-location helpers of the measurement base. The first two tests
 * switch the shared monitor into debug mode and register the class "ROZAdavurudo". They show that
 * internal event, parameter and user-property names gain a readable public form, and that
 * parameter descriptions become sorted, indented lines. The last two tests check where preference,
 * application-support and measurement plists are placed under the environment's config and data
 * homes. They also cover how moving a plist from the preferences place to the measurement place
 * treats empty names, missing files, files at both places and folders in the way.
 */
#include "measurement/base/APMDebugNames.h"

#include <gtest/gtest.h>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMValue.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"
#include "platform/storage/UserDefaults.h"

namespace {

using measurementtest::MeasurementTestEnvironment;

// Debug mode on the shared monitor with the analytics front's class
// registered, both undone afterwards.
class DebugModeScope {
 public:
  // Only a true result from registerClass is kept, so the destructor removes the class only when
  // this scope added it and leaves a registration made elsewhere in place.
  DebugModeScope() {
    m_registered = platform::ClassRegistry::shared().registerClass("ROZAdavurudo");
    std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
    // The empty block runs synchronously on the monitor's queue, so the call returns only once the
    // queue has reached it; debug mode is switched after that.
    monitor->monitorQueue().sync([] {});
    monitor->setDebugModeEnabled(true);
  }
  ~DebugModeScope() {
    // Teardown runs in the reverse order of setup: debug mode goes off first, then the class is
    // removed.
    APMEngineServices::monitor()->setDebugModeEnabled(false);
    if (m_registered) platform::ClassRegistry::shared().removeClass("ROZAdavurudo");
  }

 private:
  bool m_registered = false;
};

// Wraps an APMValue in its object form, the typed entries the description helpers read from a
// parameter dictionary.
platform::Value typed(APMValuePtr value) { return APMValue::toObject(std::move(value)); }

TEST(APMDebugNamesTest, NamesShowTheirPublicFormOnlyInDebugMode) {
  MeasurementTestEnvironment env;
  // Outside debug mode an event name comes back unchanged, yet "_exp_42" already shows as
  // "experiment_id (_exp_42)", so that user-property form does not wait for debug mode.
  EXPECT_EQ(APMDebugEventName("_cmp"), "_cmp");
  EXPECT_EQ(APMDebugUserPropertyName("_exp_42"), "experiment_id (_exp_42)");
  {
    DebugModeScope debug;
    EXPECT_EQ(APMDebugEventName("_cmp"), "ga_campaign (_cmp)");
    EXPECT_EQ(APMDebugEventName("_vs"), "screen_view (_vs)");
    EXPECT_EQ(APMDebugEventName("_unknown"), "_unknown");
    EXPECT_EQ(APMDebugParameterName("_c"), "ga_conversion (_c)");
    EXPECT_EQ(APMDebugParameterName("_ffr"), "ririvudu_feature_rollouts (_ffr)");
    EXPECT_EQ(APMDebugParameterName("ad_unit_id"), "ad_unit_id");
    EXPECT_EQ(APMDebugUserPropertyName("_id"), "user_id (_id)");
    // A name that is not text is printed as its value's text, here "12", with no lookup.
    EXPECT_EQ(APMDebugName(platform::Value(12), APMEventNameMap()), "12");
    // An empty map leaves even a known name such as "_vs" unchanged, so the public forms come only
    // from the map passed in.
    EXPECT_EQ(APMDebugName("_vs", APMNameMap()), "_vs");
  }
  // Without the analytics front names stay plain even in debug mode.
  std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
  // The scope has removed the class by now, so debug mode alone gives plain names. Debug mode is
  // switched off again so later tests start without it.
  monitor->setDebugModeEnabled(true);
  EXPECT_EQ(APMDebugEventName("_cmp"), "_cmp");
  monitor->setDebugModeEnabled(false);
}

TEST(APMDebugNamesTest, DescriptionsAreSortedIndentedLines) {
  MeasurementTestEnvironment env;
  platform::Value parameters = platform::Value::dict({
      {"b", typed(APMValue::initWithInt64(1))},
      {"A", typed(APMValue::initWithString("x"))},
      {"_err", typed(APMValue::initWithInt64(2))},
      {"_c", typed(APMValue::initWithInt64(1))},
  });
  EXPECT_EQ(APMDescriptionString(platform::Value::dict({{"b", 1}})), "{\"b\": 1}");
  DebugModeScope debug;
  // Entries are sorted by their shown names, not their keys. By raw key, "_c" and "_err" would
  // fall between "A" and "b", because '_' lies between 'A' and 'b'. Shown as "ga_conversion" and
  // "ga_error", they come after "b". The error value 2 is written with its name, "InvalidEventName
  // (2)".
  EXPECT_EQ(APMDescriptionString(parameters),
            "{\n"
            "    A = x;\n"
            "    b = 1;\n"
            "    ga_conversion (_c) = 1;\n"
            "    ga_error (_err) = InvalidEventName (2);\n"
            "}");
  // 25 is shown as a bare number, so only some error codes get a name.
  EXPECT_EQ(APMDescriptionString(platform::Value::dict({{"_err", typed(APMValue::initWithInt64(25))}})),
            "{\n    ga_error (_err) = 25;\n}");
  // A text "2" is not spelled out, unlike the integer 2 above; only integer error values are
  // named.
  EXPECT_EQ(APMDescriptionString(platform::Value::dict({{"_err", typed(APMValue::initWithString("2"))}})),
            "{\n    ga_error (_err) = 2;\n}");
  platform::Value items = typed(APMValue::initWithArray(platform::Value::array(
      {platform::Value::dict({{"item_id", typed(APMValue::initWithString("p1"))}}), platform::Value::dict()})));
  // Each list element is a braced block whose braces sit at the key's indent and whose entries sit
  // one level deeper. The empty dictionary becomes an empty block, and elements are joined by ","
  // with none after the last.
  EXPECT_EQ(APMDescriptionString(platform::Value::dict({{"items", items}})),
            "{\n"
            "    items = [\n"
            "    {\n"
            "        item_id = p1;\n"
            "    },\n"
            "    {\n"
            "    }\n"
            "    ];\n"
            "}");
  // A value that is not a list is described as its plain text.
  EXPECT_EQ(APMArrayDescriptionString(platform::Value("plain")), "plain");
}

TEST(APMFileLocationsTest, PathsFollowTheXdgFolders) {
  MeasurementTestEnvironment env;
  const std::string bundle = platform::StandardFolders::bundleIdentifier();
  EXPECT_EQ(APMPreferencesPlistPath("com.zoruvu.vod.measurement"),
            env.home().configHome() + "/" + bundle + "/Preferences/com.zoruvu.vod.measurement.plist");
  // The preferences path for a suite name is the same file UserDefaults uses for that suite.
  EXPECT_EQ(APMPreferencesPlistPath("suite"), platform::UserDefaults::suite("suite")->filePath());
  EXPECT_EQ(APMApplicationSupportPath("zoruvu-app-measurement.sql"),
            env.home().dataHome() + "/" + bundle + "/Zoruvu/Measurement/zoruvu-app-measurement.sql");
  EXPECT_EQ(APMMeasurementPlistPath("a.plist"), APMApplicationSupportPath("a.plist"));
  // ".plist" is appended unless the name already ends with it, so "a" and "a.plist" give one path
  // while "a.txt" becomes "a.txt.plist".
  EXPECT_EQ(APMMeasurementPlistPath("a"), APMApplicationSupportPath("a.plist"));
  EXPECT_EQ(APMMeasurementPlistPath("a.txt"), APMApplicationSupportPath("a.txt.plist"));
  // An empty name gives an empty path, not a folder path.
  EXPECT_EQ(APMPreferencesPlistPath(""), "");

  platform::Error error;
  // The error out-parameter is filled with code 1 and the message checked below.
  EXPECT_FALSE(APMDeleteFile("", &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.localizedDescription(), "Received empty path for deleting file");
}

TEST(APMFileLocationsTest, MigrationMovesWithoutEverReplacing) {
  MeasurementTestEnvironment env;
  const std::string name = "com.zoruvu.test.migrate";
  const std::string oldPath = APMPreferencesPlistPath(name);
  const std::string newPath = APMMeasurementPlistPath(name);
  // These file-system calls return a failure value that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(platform::fs::createDirectory(platform::fs::parentPath(oldPath)));

  // Nothing to move counts as done.
  EXPECT_TRUE(APMMigratePlistToApplicationSupport(name));
  // An empty name fails, unlike a name whose file simply does not exist.
  EXPECT_FALSE(APMMigratePlistToApplicationSupport(""));

  // Old file only: moved.
  ASSERT_FALSE(platform::fs::writeFile(oldPath, std::string_view("old")));
  EXPECT_TRUE(APMMigratePlistToApplicationSupport(name));
  EXPECT_FALSE(platform::fs::exists(oldPath));
  // valueOr("") makes a failed read compare as empty, so a missing file fails the check.
  EXPECT_EQ(platform::fs::readTextFile(newPath, SIZE_MAX).valueOr(""), "old");

  // Both: the old one goes, the new one stays.
  ASSERT_FALSE(platform::fs::writeFile(oldPath, std::string_view("older")));
  EXPECT_TRUE(APMMigratePlistToApplicationSupport(name));
  EXPECT_FALSE(platform::fs::exists(oldPath));
  // The new file still reads "old": the second old file, "older", was deleted rather than moved
  // over it.
  EXPECT_EQ(platform::fs::readTextFile(newPath, SIZE_MAX).valueOr(""), "old");

  // A folder at the new place: nothing moves, nothing is lost.
  ASSERT_FALSE(platform::fs::removeItem(newPath));
  ASSERT_FALSE(platform::fs::createDirectory(newPath));
  ASSERT_FALSE(platform::fs::writeFile(oldPath, std::string_view("kept")));
  // The migration reports failure, and the old file keeps its content "kept".
  EXPECT_FALSE(APMMigratePlistToApplicationSupport(name));
  EXPECT_EQ(platform::fs::readTextFile(oldPath, SIZE_MAX).valueOr(""), "kept");

  // A folder at the old place fails too.
  ASSERT_FALSE(platform::fs::removeItem(oldPath));
  ASSERT_FALSE(platform::fs::createDirectory(oldPath));
  // The new place is still the folder made above, so this call meets folders at both places.
  EXPECT_FALSE(APMMigratePlistToApplicationSupport(name));
}

}  // namespace
