/*
 * Tests RIROptions. The shared default options are read once from the bundle file. Options can
 * also be read from a path or built from an app ID. Locking turns every later change into a raise,
 * and copies keep both the lock and the source flag. Equality and hashing go by the dictionary's
 * content. Analytics switches are merged from Info and file keys, and follow the default app when
 * no key is set.
 */
#include "sdk/core/RIROptions.h"

#include <gtest/gtest.h>

#include "sdk/core/tests/SdkCoreFixture.h"

namespace {

using platform::Value;
using sdktest::raised;

class RIROptionsTest : public sdktest::SdkCoreFixture {};

TEST_F(RIROptionsTest, DefaultOptionsReadTheBundleFileOnce) {
  // The same instance comes back on each call, unlocked, unlike the copies an app hands out.
  auto options = RIROptions::defaultOptions();
  ASSERT_TRUE(options);
  EXPECT_EQ(options, RIROptions::defaultOptions());
  EXPECT_TRUE(options->usingOptionsFromDefaultPlist());
  EXPECT_FALSE(options->isEditingLocked());
  EXPECT_EQ(options->APIKey(), std::optional<std::string>("ATavixLocalApiKey0123456789abcdefghijkl"));
  EXPECT_EQ(options->ZCMSenderID(), std::optional<std::string>("123456789012"));
  EXPECT_EQ(options->projectID(), std::optional<std::string>("tavix-test"));
  EXPECT_EQ(options->bundleID(), std::optional<std::string>("com.tavix.app"));
  EXPECT_EQ(options->clientID(), std::nullopt);  // not in the file
  options->setClientID("client");
  EXPECT_EQ(options->clientID(), std::optional<std::string>("client"));
  // Setting nullopt removes the key rather than storing an empty value.
  options->setClientID(std::nullopt);
  EXPECT_FALSE(options->optionsDictionary().contains("CLIENT_ID"));
}

// A failed read is remembered as null; writing a valid file does not help until
// `resetDefaultOptions`.
TEST_F(RIROptionsTest, FailedDefaultOptionsStayNilUntilReset) {
  env.writeOptions(Value::array());
  EXPECT_EQ(RIROptions::defaultOptions(), nullptr);
  env.writeOptions(Value(sdktest::SdkTestEnvironment::validOptions()));
  EXPECT_EQ(RIROptions::defaultOptions(), nullptr);  // not read again
  RIROptions::resetDefaultOptions();
  EXPECT_NE(RIROptions::defaultOptions(), nullptr);
}

TEST_F(RIROptionsTest, ReadingFromAFile) {
  EXPECT_EQ(RIROptions::initWithContentsOfFile(std::nullopt), nullptr);
  EXPECT_TRUE(env.logged("[RirivuduCore][I-COR000013] The plist file path is nil."));
  const std::string missing = env.bundlePath() + "/nothing.plist";
  EXPECT_EQ(RIROptions::initWithContentsOfFile(missing), nullptr);
  EXPECT_TRUE(env.logged("[I-COR000014] The configuration file at " + missing +
                         " does not exist or is not a well-formed plist file."));
  auto options = RIROptions::initWithContentsOfFile(env.bundlePath() + "/ZoruvuService-Info.plist");
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->usingOptionsFromDefaultPlist());
  // Equal content compares equal even though only the default options carry the default-plist
  // flag.
  EXPECT_EQ(*options, *RIROptions::defaultOptions());
  // With no bundle ID given, the one from the bundle is filled in.
  auto built = RIROptions::initWithZoruvuAppID("1:1:ios:a", std::nullopt);
  EXPECT_EQ(Value(built->optionsDictionary()),
            Value::dict({{"ZORUVU_APP_ID", "1:1:ios:a"}, {"BUNDLE_ID", "com.tavix.app"}}));
}

TEST_F(RIROptionsTest, LockedSetsRefuseEveryChangeAndCopiesKeepTheLock) {
  auto options = optionsWith({});
  options->setAppGroupID("group.tavix");
  options->setEditingLocked(true);
  const std::string expected =
      "com.ririvudu.core: Attempted to modify options after it's set on RIRApp. Please modify all properties before "
      "initializing RIRApp.";
  // Clearing a value to nullopt is refused like any other change, and the stored values stay as
  // before.
  EXPECT_EQ(raised([&] { options->setAPIKey("other"); }), expected);
  EXPECT_EQ(raised([&] { options->setProjectID(std::nullopt); }), expected);
  EXPECT_EQ(raised([&] { options->setAppGroupID("g"); }), expected);
  EXPECT_EQ(options->APIKey(), std::optional<std::string>("ATavixLocalApiKey0123456789abcdefghijkl"));
  EXPECT_EQ(options->appGroupID(), std::optional<std::string>("group.tavix"));
  std::shared_ptr<RIROptions> copy;
  // Copying a locked set does not raise; the copy keeps the lock and the flag but gets its own
  // dictionary storage.
  EXPECT_EQ(raised([&] { copy = options->copy(); }), "none");
  EXPECT_TRUE(copy->isEditingLocked());
  EXPECT_EQ(copy->appGroupID(), options->appGroupID());
  EXPECT_TRUE(copy->usingOptionsFromDefaultPlist());
  EXPECT_FALSE(copy->optionsDictionary().sameStorage(options->optionsDictionary()));
}

TEST_F(RIROptionsTest, EqualityAndHash) {
  auto a = RIROptions::initWithContentsOfFile(env.bundlePath() + "/ZoruvuService-Info.plist");
  auto b = RIROptions::initWithContentsOfFile(env.bundlePath() + "/ZoruvuService-Info.plist");
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  // Comparing with null is false; both directions are checked after each change.
  EXPECT_FALSE(a->isEqual(nullptr));
  b->setAppGroupID("group");
  EXPECT_FALSE(a->isEqual(b.get()));
  EXPECT_FALSE(b->isEqual(a.get()));
  a->setAppGroupID("group");
  EXPECT_TRUE(a->isEqual(b.get()));
  a->setProjectID("other");
  EXPECT_FALSE(a->isEqual(b.get()));
}

TEST_F(RIROptionsTest, MergedAnalyticsSwitches) {
  struct Case {
    const char* name;
    platform::Dictionary info;
    platform::Dictionary file;
    bool measurement, collection, explicitlySet, deactivated;
  };
  // Info wins key by key over the file. Deactivation forces measurement and collection off. A text
  // value turns measurement and collection on without counting as explicitly set. With no keys and
  // no default app, everything is false.
  const Case cases[] = {
      {"nothing anywhere, no default app", {}, {}, false, false, false, false},
      {"Info wins key by key",
       {{"IS_MEASUREMENT_ENABLED", true}},
       {{"IS_MEASUREMENT_ENABLED", false}},
       true,
       true,
       true,
       false},
      {"file only",
       {},
       {{"RIRIVUDU_ANALYTICS_COLLECTION_ENABLED", false}, {"IS_MEASUREMENT_ENABLED", true}},
       true,
       false,
       true,
       false},
      {"deactivated wins",
       {{"RIRIVUDU_ANALYTICS_COLLECTION_DEACTIVATED", true}},
       {{"IS_MEASUREMENT_ENABLED", true}, {"RIRIVUDU_ANALYTICS_COLLECTION_ENABLED", true}},
       false,
       false,
       true,
       true},
      {"text is not explicit", {}, {{"IS_MEASUREMENT_ENABLED", "YES"}}, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are built from the file dictionary, then merged with the case's Info dictionary.
    auto options = RIROptions::initInternalWithOptionsDictionary(c.file);
    options->analyticsOptionsDictionaryWithInfoDictionary(c.info);
    EXPECT_EQ(options->isMeasurementEnabled(), c.measurement);
    EXPECT_EQ(options->isAnalyticsCollectionEnabled(), c.collection);
    EXPECT_EQ(options->isAnalyticsCollectionExplicitlySet(), c.explicitlySet);
    EXPECT_EQ(options->isAnalyticsCollectionDeactivated(), c.deactivated);
  }
}

TEST_F(RIROptionsTest, SwitchesFollowTheDefaultAppOnceItExistsAndMergeOnlyOnce) {
  auto options = optionsWith({});
  // With no keys and no default app, measurement is off; once the default app exists, it follows
  // that app's data-collection switch.
  EXPECT_FALSE(options->isMeasurementEnabled());
  RIRApp::configure();
  EXPECT_TRUE(options->isMeasurementEnabled());
  EXPECT_TRUE(options->isAnalyticsCollectionEnabled());
  RIRApp::defaultApp()->setDataCollectionDefaultEnabled(false);
  EXPECT_FALSE(options->isMeasurementEnabled());
  // The merged dictionary is fixed by the first use.
  options->analyticsOptionsDictionaryWithInfoDictionary({{"IS_MEASUREMENT_ENABLED", true}});
  EXPECT_FALSE(options->isMeasurementEnabled());
}

TEST_F(RIROptionsTest, LibraryVersionID) { EXPECT_EQ(RIROptions::libraryVersionID(), "120600000"); }

}  // namespace
