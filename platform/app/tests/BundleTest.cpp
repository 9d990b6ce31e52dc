/*
 * Tests Bundle against a fixture folder that SetUp builds under a temporary home. The folder holds
 * an Info.plist, loose resource files, a dangling symlink, and per-language .lproj folders with
 * JSON string tables, one of which cannot be parsed. Each test builds Bundle objects over that
 * root, sometimes with an explicit language list. Together they check info-dictionary lookups,
 * resource path resolution, the localized string fallback chain, and how the process-wide main
 * bundle is chosen from the environment and handed on to StandardFolders.
 */
#include "platform/app/Bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StandardFolders.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each fixture step must return a falsy result, and a failed step stops the test instead of
    // leaving later lookups to fail for the wrong reason.
    ASSERT_FALSE(fs::createDirectory(root));
    // The boolean and the "YES" string let the first test check that each value keeps its own kind
    // through the plist round trip.
    Dictionary info{{"CFBundleIdentifier", "com.example.fixture"},
                    {"CFBundleShortVersionString", "1.2"},
                    {"CFBundleVersion", "42"},
                    {"IS_MEASUREMENT_ENABLED", true},
                    {"RirivuduDataCollectionDefaultEnabled", "YES"}};
    ASSERT_FALSE(PropertyList::writeFile(root + "/Info.plist", Value(info)));
    write("ZoruvuService-Info.plist", "<plist/>");
    write("yt-dlp", "#!/bin/sh\n");
    // The target is never created, so the link resolves to nothing and pathForResource must not
    // report it.
    ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
    write("en.lproj/Localizable.json", R"({"Paste": "Paste", "Download": "Download", "Count": 3})");
    write("en.lproj/Errors.json", R"({"E1": "Broken"})");
    write("de.lproj/Localizable.json", R"({"Paste": "Einfügen"})");
    write("de.lproj/flag.png", "png");
    // Truncated JSON: the French table cannot be read, which drives both the fallback to English
    // and the logged path.
    write("fr.lproj/Localizable.json", R"({"Paste": )");
  }
  // Creates the parent folder first, so nested names like en.lproj/... and ../broken/... work. An
  // ASSERT failing here returns only from this helper, not from the calling test.
  void write(const std::string& relative, std::string_view text) {
    std::string path = root + "/" + relative;
    ASSERT_FALSE(fs::createDirectory(fs::parentPath(path)));
    ASSERT_FALSE(fs::writeFile(path, text));
  }

  testkit::TempHome home;
  // Declared after home, so it is initialised from an already constructed home.
  std::string root = home.file("bundle/resources");
};

TEST_F(BundleTest, InfoDictionaryValuesKeepTheirKinds) {
  Bundle bundle(root);
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.fixture");
  EXPECT_EQ(bundle.shortVersionString(), "1.2");
  EXPECT_EQ(bundle.version(), "42");
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("IS_MEASUREMENT_ENABLED").isBool());
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("RirivuduDataCollectionDefaultEnabled").isString());
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("absent").isNull());
  // Callers get copies: changing one does not change the bundle.
  bundle.infoDictionary().set("CFBundleVersion", "changed");
  EXPECT_EQ(bundle.version(), "42");

  // A missing folder and an unparsable Info.plist both give an empty dictionary instead of a
  // failed construction. The log capture starts after the missing-folder case, so only the parse
  // failure's message is checked.
  EXPECT_TRUE(Bundle(home.file("no-such-folder")).infoDictionary().empty());
  testkit::LogCapture logs;
  // Relative to bundle/resources this lands in bundle/broken, the folder passed on the next line.
  write("../broken/Info.plist", "garbage");
  EXPECT_TRUE(Bundle(home.file("bundle/broken")).infoDictionary().empty());
  EXPECT_TRUE(logs.contains("Info.plist"));
}

TEST_F(BundleTest, ResourcesByNameAndType) {
  // There is no de-AT folder, yet the flag.png case finds de.lproj, so the region part of the
  // language is dropped.
  Bundle german(root, {"de-AT"});
  struct Case {
    std::string name, type;
    std::optional<std::string> found;
  };
  // A type matches with or without a leading dot, and a full file name with an empty type is not
  // found. Files in the chosen language folder and in en.lproj are reachable. Empty names,
  // dangling links, names climbing out with .. and absolute paths all give nullopt.
  std::vector<Case> cases = {
      {"yt-dlp", "", root + "/yt-dlp"},
      {"ZoruvuService-Info", "plist", root + "/ZoruvuService-Info.plist"},
      {"ZoruvuService-Info", ".plist", root + "/ZoruvuService-Info.plist"},
      {"ZoruvuService-Info", "", std::nullopt},
      {"flag", "png", root + "/de.lproj/flag.png"},
      {"Errors", "json", root + "/en.lproj/Errors.json"},
      {"dangling", "", std::nullopt},
      {"missing", "", std::nullopt},
      {"", "", std::nullopt},
      {"../resources/yt-dlp", "", std::nullopt},
      {"/etc/passwd", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(german.pathForResource(c.name, c.type), c.found) << c.name << "." << c.type;
  // With English preferred, the German-only flag is not found: de.lproj is not searched when de is
  // not a chosen language.
  EXPECT_FALSE(Bundle(root, {"en"}).pathForResource("flag", "png"));
}

TEST_F(BundleTest, StringsTableFallsBackToEnglishThenTheKey) {
  testkit::LogCapture logs;
  struct Case {
    std::vector<std::string> languages;
    std::string key, expected;
  };
  std::vector<Case> cases = {
      {{"de-DE"}, "Paste", "Einfügen"},    {{"de-DE"}, "Download", "Download"},  // missing in German: English
      {{"de-DE"}, "Nothing", "Nothing"},                                         // missing everywhere: the key
      {{"ja", "de"}, "Paste", "Einfügen"},                                       // first available preferred language
      {{"ja"}, "Paste", "Paste"},          {{"en"}, "Count", "Count"},           // not text: ignored
      {{"fr"}, "Paste", "Paste"},                                                // unreadable table: English
  };
  // Each case builds a fresh Bundle with its own language list. One log capture spans all cases,
  // and only the French parse failure is asserted.
  for (const auto& c : cases) EXPECT_EQ(Bundle(root, c.languages).localizedString(c.key), c.expected) << c.key;
  EXPECT_TRUE(logs.contains("fr.lproj/Localizable.json"));

  Bundle english(root, {"en-GB"});
  // en-GB reduces to the en folder.
  EXPECT_EQ(english.preferredLocalization(), "en");
  // The second argument is the value used for a missing key; the third names the table file
  // without its .json extension.
  EXPECT_EQ(english.localizedString("Nothing", "fallback", "Localizable"), "fallback");
  EXPECT_EQ(english.localizedString("E1", "", "Errors"), "Broken");
  // A table name that leaves the language folder is refused, so the key comes back.
  EXPECT_EQ(english.localizedString("E1", "", "../Errors"), "E1");
  // A folder with no tables still answers every lookup with the key itself.
  EXPECT_EQ(Bundle(home.file("empty")).localizedString("Paste"), "Paste");
}

TEST_F(BundleTest, LanguageComesFromTheEnvironment) {
  testkit::ScopedEnvironment environment;
  environment.set("LANGUAGE", "de_DE");
  // No languages are passed, so the bundle takes them from LANGUAGE; de_DE, written with an
  // underscore, still reaches de.lproj.
  EXPECT_EQ(Bundle(root).localizedString("Paste"), "Einfügen");
}

TEST_F(BundleTest, MainBundleFromEnvironmentTellsStandardFolders) {
  // Clears any main bundle left by earlier code, so main() is resolved from the environment
  // variable set below.
  Bundle::setMain(nullptr);
  {
    testkit::ScopedEnvironment environment;
    environment.set(Bundle::kResourcesEnvironmentVariable, root);
    EXPECT_EQ(Bundle::main()->resourcePath(), root);
    // StandardFolders takes its identifier, and from it the application support folder, from the
    // main bundle's Info.plist.
    EXPECT_EQ(StandardFolders::bundleIdentifier(), "com.example.fixture");
    EXPECT_EQ(StandardFolders::applicationSupport(), home.dataHome() + "/com.example.fixture");
  }

  auto fixture = std::make_shared<Bundle>(home.file("empty"));
  Bundle::setMain(fixture);
  EXPECT_EQ(Bundle::main(), fixture);
  // The empty folder has no Info.plist and so no identifier, which makes StandardFolders fall back
  // to its default.
  EXPECT_EQ(StandardFolders::bundleIdentifier(), StandardFolders::kDefaultBundleIdentifier);

  Bundle::setMain(nullptr);
  // Beside the build's bin folder: <build>/resources.
  char exe[4096];
  // readlink does not add a terminating null, so the path is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  std::string binFolder = fs::parentPath(std::string(exe, static_cast<size_t>(n)));
  EXPECT_EQ(Bundle::defaultResourcePath(), fs::parentPath(binFolder) + "/resources");
}

}  // namespace
}  // namespace platform
