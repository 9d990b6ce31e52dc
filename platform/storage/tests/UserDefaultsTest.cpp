/*
 * Tests UserDefaults suites and the Preferences API that shares them, each test inside a fresh
 * temporary HOME. resetForTesting drops every loaded suite, so the next access reads the suite's
 * plist file as after a restart; most tests write, reset and read back. They cover value kinds and
 * coercing getters, copies in and out, damaged, hostile or non-regular files set aside as
 * ".corrupt", refused values, failed and retried writes, stale temporary files, file permissions
 * and concurrent writers. The fs helpers used here return a value that is false on success, hence
 * their ASSERT_FALSE and EXPECT_FALSE.
 */
#include <sys/stat.h>

#include <limits>
#include <thread>

#include "platform/storage/FileSystem.h"
#include "platform/storage/Preferences.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StandardFolders.h"
#include "platform/storage/UserDefaults.h"
#include "platform/storage/tests/TempHome.h"
#include "testing/Fixtures.h"
#include "testing/PowerLossLayer.h"
#include "testing/UnreadableFiles.h"

namespace platform::storage_test {
namespace {

using UserDefaultsTest = TempHome;

TEST_F(UserDefaultsTest, KindsSurviveAReload) {
  {
    auto d = UserDefaults::suite("APMAnalyticsSuiteName");
    d->setBool("flag", true);
    d->setInteger("one", 1);
    d->setDouble("real", 1.0);
    d->set("token", Value::data(Bytes{1, 2, 3}));
    d->set("big", Value(std::numeric_limits<unsigned long long>::max()));
    d->set("nested", Value::dict({{"list", Value::array({Value("a"), Value(false)})}}));
  }
  UserDefaults::resetForTesting();  // as after a restart: everything comes from the file
  auto d = UserDefaults::suite("APMAnalyticsSuiteName");
  EXPECT_TRUE(d->object("flag")->isTrueObject());
  EXPECT_TRUE(d->object("one")->isInteger());
  EXPECT_EQ(*d->object("one"), Value(1));
  EXPECT_TRUE(d->object("real")->isFloatingNumber());
  EXPECT_EQ(d->data("token"), (Bytes{1, 2, 3}));
  EXPECT_EQ(d->object("big")->asUInt64(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE((*d->object("nested"))["list"][1].isFalseObject());
  EXPECT_TRUE(fs::exists(StandardFolders::preferences() + "/APMAnalyticsSuiteName.plist"));
}

// A power loss at any step of a suite's saves keeps the last one reported
// whole, the folders the first one made included.
TEST_F(UserDefaultsTest, EveryReportedSaveSurvivesAPowerLoss) {
  const std::vector<std::string> values = {"first", "second", "third"};
  std::vector<std::function<void()>> saves;
  for (const std::string& value : values) {
    saves.push_back([value] { EXPECT_TRUE(UserDefaults::suite("power")->set("k", Value(value))); });
  }
  // The callback receives how many saves reported success and how many had begun; after a reset
  // the stored value must be one the helper accepts for those counts.
  testkit::expectSavesSurvivePowerLoss(m_root, saves, [&](size_t reported, size_t begun) {
    UserDefaults::resetForTesting();
    testkit::expectSurvivingValue(UserDefaults::suite("power")->string("k"), values, reported, begun);
  });
}

// "YES" reads as true, "12abc" as 12 from its leading digits, 3.75 as 3 for integerFor, and
// numbers read back as their text; a missing key gives false, 0, 0 and no string.
TEST_F(UserDefaultsTest, GettersCoerceAndDefault) {
  auto d = UserDefaults::standard();
  d->set("yes", Value("YES"));
  d->set("num", Value("12abc"));
  d->set("pi", Value(3.75));
  d->set("count", Value(5));
  struct Case {
    const char* key;
    bool b;
    int64_t i;
    double x;
    std::optional<std::string> s;
  };
  for (const Case& c :
       {Case{"yes", true, 0, 0, "YES"}, Case{"num", true, 12, 12, "12abc"}, Case{"pi", true, 3, 3.75, "3.75"},
        Case{"count", true, 5, 5, "5"}, Case{"missing", false, 0, 0, std::nullopt}}) {
    EXPECT_EQ(d->boolFor(c.key), c.b) << c.key;
    EXPECT_EQ(d->integerFor(c.key), c.i) << c.key;
    EXPECT_EQ(d->doubleFor(c.key), c.x) << c.key;
    EXPECT_EQ(d->string(c.key), c.s) << c.key;
  }
  // The typed getters do not coerce: a string is not a number and a number is not a dictionary; a
  // set value is refused and nothing is stored.
  EXPECT_FALSE(d->number("yes"));
  EXPECT_FALSE(d->dictionary("count"));
  EXPECT_FALSE(d->set("bad", Value::set({Value(1)})));
  EXPECT_FALSE(d->object("bad"));
}

TEST_F(UserDefaultsTest, ValuesAreCopiedInAndOut) {
  auto d = UserDefaults::suite("s");
  Dictionary mine{{"k", Value(1)}};
  d->set("dict", Value(mine));
  mine.set("k", Value(2));  // the caller's later change is not stored
  Dictionary out = *d->dictionary("dict");
  out.set("k", Value(3));  // nor a change to a returned value
  EXPECT_EQ(d->dictionary("dict")->get("k"), Value(1));
}

// suite returns the same object for the same name, and the empty name gives the standard suite;
// storing an empty Value removes the key, and clear is saved, as the reset shows.
TEST_F(UserDefaultsTest, RemoveClearRemoveSuiteAndSharedObjects) {
  auto a = UserDefaults::suite("x");
  EXPECT_EQ(a, UserDefaults::suite("x"));
  EXPECT_EQ(UserDefaults::suite(""), UserDefaults::standard());
  a->setInteger("k1", 1);
  a->setInteger("k2", 2);
  a->remove("k1");
  EXPECT_EQ(a->keys(), std::vector<std::string>{"k2"});
  a->set("k2", Value());
  EXPECT_TRUE(a->keys().empty());
  a->setInteger("k3", 3);
  a->clear();
  UserDefaults::resetForTesting();
  EXPECT_TRUE(UserDefaults::suite("x")->keys().empty());

  UserDefaults::suite("x")->setBool("b", true);
  EXPECT_TRUE(UserDefaults::removeSuite("x"));
  // removeSuite deletes the file, and the value is gone after the next reload too.
  EXPECT_FALSE(fs::exists(UserDefaults::suite("x")->filePath()));
  UserDefaults::resetForTesting();
  EXPECT_FALSE(UserDefaults::suite("x")->object("b"));
}

// The text begins like a binary property list but is not one; the suite opens empty, the file is
// renamed with ".corrupt" and the next save writes a new one.
TEST_F(UserDefaultsTest, DamagedFileIsSetAsideNotCrashedOn) {
  std::string file = UserDefaults::suite("broken")->filePath();
  UserDefaults::resetForTesting();
  ASSERT_FALSE(fs::createDirectory(fs::parentPath(file)));
  ASSERT_FALSE(fs::writeFile(file, std::string_view("bplist00 garbage")));
  auto d = UserDefaults::suite("broken");
  EXPECT_TRUE(d->keys().empty());
  EXPECT_TRUE(fs::exists(file + ".corrupt"));
  EXPECT_TRUE(d->setBool("ok", true));
  UserDefaults::resetForTesting();
  EXPECT_TRUE(UserDefaults::suite("broken")->boolFor("ok"));
}

// Puts a fixture in place of the suite's file, as if a run had left it.
std::string installSuiteFile(const std::string& suite, const std::string& fixtureName) {
  // The path is taken from the suite and the suite then dropped, so the next access reads the
  // installed fixture.
  std::string file = UserDefaults::suite(suite)->filePath();
  UserDefaults::resetForTesting();
  EXPECT_FALSE(fs::createDirectory(fs::parentPath(file)));
  EXPECT_FALSE(fs::writeFile(file, testkit::fixture("platform/storage/tests/fixtures/" + fixtureName)));
  return file;
}

TEST_F(UserDefaultsTest, HostileSuiteFilesAreSetAsideQuickly) {
  // A string holding U+0000 (once an abort at every start) and 130 bytes of
  // shared references (once 44 s and 775 MB, then written back as 10 MB).
  for (const char* name : {"string-with-nul.plist", "shared-references.plist"}) {
    SCOPED_TRACE(name);
    std::string file = installSuiteFile("hostile", name);
    auto d = UserDefaults::suite("hostile");
    EXPECT_TRUE(d->keys().empty());
    EXPECT_TRUE(fs::exists(file + ".corrupt"));
    EXPECT_TRUE(d->setBool("ok", true));
    UserDefaults::resetForTesting();
    EXPECT_EQ(UserDefaults::suite("hostile")->keys(), std::vector<std::string>{"ok"});
    // Removed so the next fixture is installed into a free place.
    ASSERT_FALSE(fs::removeItem(file));
  }
}

// A FIFO, a link to a device or an oversized file in place of a suite's file
// is damage: the suite starts empty at once, without reading it, the thing
// is set aside as ".corrupt" and the suite's next save is a file again.
TEST_F(UserDefaultsTest, WhatIsNotARegularFileOfItsSizeIsSetAsideUnread) {
  for (const testkit::UnreadableFile& unreadable : testkit::unreadableFiles()) {
    SCOPED_TRACE(unreadable.name);
    const std::string file = UserDefaults::suite("odd")->filePath();
    UserDefaults::resetForTesting();
    // Each kind is made one byte past the property-list limit, so the oversized case is over it;
    // the read counter must grow by less than a negligible amount, showing the file was not read.
    testkit::placeUnreadableFile(file, unreadable.kind, PropertyList::kMaxBytes + 1);
    testkit::FifoUnblocker unblocker(file);
    const uint64_t before = testkit::bytesReadSoFar();
    auto d = UserDefaults::suite("odd");
    EXPECT_TRUE(d->keys().empty());
    EXPECT_LT(testkit::bytesReadSoFar() - before, testkit::kNegligibleRead);
    EXPECT_FALSE(unblocker.unblocked()) << "the read waited for the FIFO's writer";
    EXPECT_FALSE(fs::exists(file));
    struct stat aside {};
    // lstat, so a link set aside counts as present even though it points to a device.
    EXPECT_EQ(::lstat((file + ".corrupt").c_str(), &aside), 0);
    EXPECT_TRUE(d->setBool("ok", true));
    // After the save the suite's path holds a regular file again.
    EXPECT_TRUE(fs::attributes(file)->isRegularFile);
    UserDefaults::resetForTesting();
    EXPECT_EQ(UserDefaults::suite("odd")->keys(), std::vector<std::string>{"ok"});
    ASSERT_FALSE(fs::removeItem(file));
    ASSERT_FALSE(fs::removeItem(file + ".corrupt"));
  }
}

TEST_F(UserDefaultsTest, ADamagedDateIsDroppedAndLaterWritesSucceed) {
  std::string file = installSuiteFile("dated", "date-year-minus-one.plist");
  auto d = UserDefaults::suite("dated");
  // The fixture's damaged date is dropped while the other key stays, and the file is not set aside
  // as a whole.
  EXPECT_EQ(d->keys(), std::vector<std::string>{"flag"});
  EXPECT_TRUE(d->boolFor("flag"));
  EXPECT_TRUE(d->setInteger("next", 2));
  EXPECT_FALSE(fs::exists(file + ".corrupt"));
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::suite("dated")->keys(), (std::vector<std::string>{"flag", "next"}));
}

TEST_F(UserDefaultsTest, ValuesTheFileCannotHoldAreRefusedAndChangeNothing) {
  auto d = UserDefaults::suite("strict");
  ASSERT_TRUE(d->setInteger("kept", 1));
  const double inf = std::numeric_limits<double>::infinity();
  // Each value must be refused under a new key, over "kept", and inside a setMultiple that would
  // also remove "kept"; the suite is left exactly as it was, so setMultiple is all or nothing.
  for (const Value& bad :
       {Value("F3\xB3"), Value(std::string("refresh\0SECRET", 14)), Value::dict({{"k", Value::date(inf)}}),
        Value::array({Value::dateSinceReference(-1e12)}), Value::dict({{std::string("a\0b", 3), Value(1)}})}) {
    SCOPED_TRACE(bad.description());
    EXPECT_FALSE(d->set("bad", bad));
    EXPECT_FALSE(d->set("kept", bad));
    EXPECT_FALSE(d->setMultiple(Dictionary{{"other", Value(2)}, {"bad", bad}}, {"kept"}));
    EXPECT_EQ(d->keys(), std::vector<std::string>{"kept"});
    EXPECT_EQ(d->integerFor("kept"), 1);
  }
  // After the refusals, writes and synchronize work again.
  EXPECT_TRUE(d->setInteger("later", 3));
  EXPECT_TRUE(d->synchronize());
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::suite("strict")->keys(), (std::vector<std::string>{"kept", "later"}));
}

TEST_F(UserDefaultsTest, AFailedWriteIsReportedAndRetried) {
  auto d = UserDefaults::suite("retry");
  // The next atomic write fails before its rename: setInteger reports the failure, the value stays
  // in memory, and synchronize writes it.
  fs::testing::failAtomicWritesBeforeRename(1);
  EXPECT_FALSE(d->setInteger("k", 1));
  EXPECT_EQ(d->integerFor("k"), 1);  // kept for the next save
  EXPECT_TRUE(d->synchronize());
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::suite("retry")->integerFor("k"), 1);
}

TEST_F(UserDefaultsTest, OpeningASuiteRemovesOnlyItsOwnStaleTemporaryFiles) {
  std::string file = UserDefaults::suite("tidy")->filePath();
  UserDefaults::resetForTesting();
  std::string folder = fs::parentPath(file);
  ASSERT_FALSE(fs::createDirectory(folder));
  // The second field is an age in seconds and the third whether the file should be gone
  // afterwards: only a dot-named temporary of this suite, old enough and of the exact pattern, is
  // removed.
  const std::vector<testkit::Leftover> leftovers = {
      {".tidy.plist.Ab12Cd", 3600, true},    // an interrupted write of this suite
      {".tidy.plist.Xy98Zw", 0, false},      // a write that may be in progress
      {".other.plist.Ab12Cd", 3600, false},  // another suite's
      {".tidy.plist.Ab12C", 3600, false},    // not the temporary-name pattern
      {".tidy.plist.corrupt.Ab12Cd", 3600, false},
      {"tidy.plist.Ab12Cd", 3600, false},
  };
  testkit::writeLeftovers(folder, leftovers);
  // keys() is called only to open the suite, which does the cleaning.
  UserDefaults::suite("tidy")->keys();
  testkit::expectLeftoversCleaned(folder, leftovers);
}

TEST_F(UserDefaultsTest, ASuiteFoundReadableByOthersIsMadePrivateWhenOpened) {
  ASSERT_TRUE(UserDefaults::suite("private")->set("id", Value("identifier")));
  const std::string file = UserDefaults::suite("private")->filePath();
  EXPECT_EQ(fs::attributes(file)->permissions, 0600u);
  // Loosened by hand after a save that wrote 0600; reopening and a read alone restore 0600 on the
  // file and 0700 on its folder.
  ASSERT_FALSE(fs::setPermissions(file, 0644));
  ASSERT_FALSE(fs::setPermissions(fs::parentPath(file), 0755));
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::suite("private")->string("id"), "identifier");  // a read alone
  EXPECT_EQ(fs::attributes(file)->permissions, 0600u);
  EXPECT_EQ(fs::attributes(fs::parentPath(file))->permissions, 0700u);
}

TEST_F(UserDefaultsTest, PreferencesApiSharesTheSuites) {
  // setMultiple's second argument lists keys to remove, so "a" goes when "d" is added; an empty
  // Value removes "b", leaving "c" and "d".
  EXPECT_TRUE(Preferences::setMultiple(Dictionary{{"a", Value(1)}, {"b", Value("t")}}, {}, "dom"));
  EXPECT_TRUE(Preferences::setValue("c", Value(true), "dom"));
  EXPECT_TRUE(Preferences::setMultiple(Dictionary{{"d", Value(2.5)}}, {"a"}, "dom"));
  EXPECT_TRUE(Preferences::setValue("b", Value(), "dom"));
  EXPECT_EQ(Preferences::keyList("dom"), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(Preferences::synchronize("dom"));
  EXPECT_TRUE(UserDefaults::suite("dom")->boolFor("c"));
  EXPECT_EQ(Preferences::copyValue("d", "dom"), Value(2.5));
  EXPECT_FALSE(Preferences::copyValue("a", "dom"));
  // The application's domain is the standard suite, whose file is the
  // "Library/Preferences/<name>.plist" of the bundle identifier.
  Preferences::setValue("x", Value(1));
  EXPECT_EQ(UserDefaults::standard()->integerFor("x"), 1);
  EXPECT_EQ(UserDefaults::standard()->filePath(),
            StandardFolders::library() + "/Preferences/" + StandardFolders::bundleIdentifier() + ".plist");
}

// Four threads each write 25 distinct keys while reading another, so the reloaded suite must hold
// all 100.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  auto d = UserDefaults::suite("concurrent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([d, t] {
      for (int i = 0; i < 25; ++i) {
        d->setInteger("t" + std::to_string(t) + "_" + std::to_string(i), i);
        d->boolFor("t0_0");
      }
    });
  }
  for (auto& th : threads) th.join();
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::suite("concurrent")->keys().size(), 100u);
}

}  // namespace
}  // namespace platform::storage_test
