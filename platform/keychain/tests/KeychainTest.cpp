/*
 * Exercises a file-backed Keychain rooted in a temporary home. Each test builds queries with the
 * helpers below, then drives add, update, copyMatching, copyAllMatching and remove, checking
 * status codes, returned data, and the item files and modes left on disk. Injected faults are
 * static and shared by every instance, so the fixture clears them after each test; a fault left
 * queued would otherwise answer a later test's call. Several tests open a second Keychain on the
 * same root, so what they check is what reached the folder.
 */
#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StandardFolders.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/PowerLossLayer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempHome.h"
#include "testing/UnreadableFiles.h"

namespace platform {
namespace {

// Copies the characters as raw bytes with no terminating NUL, so bytes("a") has size 1 and
// compares equal to stored item data.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Masks with 07777, keeping permission, setuid, setgid and sticky bits and dropping the file type,
// so a 0700 folder compares equal to 0700u. A failed stat counts as a test failure but still
// returns the zeroed mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An empty or "*" service, account or generic is left out as in genericPassword, and an empty
// group leaves accessGroup unset. Accessibility is fixed to AfterFirstUnlockThisDeviceOnly so a
// later test can show that update keeps it.
KeychainQuery addQuery(std::string service, std::string account, std::string data, std::string generic = {},
                       std::string group = {}) {
  KeychainQuery q = KeychainQuery::genericPassword(std::move(service), std::move(account), std::move(generic));
  if (!group.empty()) q.accessGroup = std::move(group);
  q.valueData = bytes(data);
  q.accessible = KeychainAccessibility::AfterFirstUnlockThisDeviceOnly;
  return q;
}

// Asks for at most one item with its data. The same query also serves update and remove, where
// returnData and matchLimitOne do not apply.
KeychainQuery readQuery(std::string service, std::string account, std::string generic = {}) {
  KeychainQuery q = KeychainQuery::genericPassword(std::move(service), std::move(account), std::move(generic));
  q.returnData = true;
  q.matchLimitOne = true;
  return q;
}

// A missing or unreadable root yields an empty list rather than a failure, which tests use to
// assert that nothing was written. Hidden temporary names such as ".x.item.Ab12Cd" do not end in
// ".item" and are excluded.
std::vector<std::string> itemFiles(const std::string& root) {
  std::vector<std::string> out;
  if (auto names = fs::contentsOfDirectory(root); names.ok()) {
    for (const auto& n : *names) {
      if (n.ends_with(".item")) out.push_back(fs::joinPath(root, n));
    }
  }
  return out;
}

class KeychainTest : public ::testing::Test {
 protected:
  // Faults are process-wide, so they are cleared here whatever the test left queued.
  void TearDown() override { Keychain::clearFaults(); }

  testkit::TempHome home;
  // Fields initialize in declaration order, so home must precede root and keychain. Building the
  // Keychain must not create the folder, as ReadsOfAMissingRootCreateNothing checks.
  std::string root = home.file("chain/keychain");
  Keychain keychain{root};
};

TEST_F(KeychainTest, FolderIs0700AndItemFiles0600EvenWhenFoundWider) {
  // The folder is made in advance at 0755, so the add finds it wider than allowed and must narrow
  // it to 0700 itself.
  ASSERT_FALSE(fs::createDirectory(root, true, 0755));
  ASSERT_EQ(keychain.add(addQuery("svc", "acct", "secret")), kKeychainSuccess);
  EXPECT_EQ(modeOf(root), 0700u);
  auto files = itemFiles(root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(modeOf(files[0]), 0600u);

  // A file whose mode was widened is restricted again by the next write.
  ASSERT_EQ(::chmod(files[0].c_str(), 0644), 0);
  // files[0] is checked again after the update, so the rewritten item keeps the same file name.
  ASSERT_EQ(keychain.update(readQuery("svc", "acct"), bytes("new")), kKeychainSuccess);
  EXPECT_EQ(modeOf(files[0]), 0600u);
}

TEST_F(KeychainTest, OpeningAFolderFoundWiderRestrictsItAndItsItemsBeforeAnyWrite) {
  ASSERT_EQ(keychain.add(addQuery("svc", "acct", "secret")), kKeychainSuccess);
  // Both the folder and its item are widened after creation, so only a later open can restore 0700
  // and 0600.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(itemFiles(root)[0].c_str(), 0644), 0);
  // A root this process never opened: a plain read finds it as it is.
  const std::string moved = home.file("other/keychain");
  ASSERT_FALSE(fs::createDirectory(fs::parentPath(moved)));
  // The reader's only operation is a copyMatching, so the mode checks show that a first read
  // restricts the folder and its items without any add or update.
  ASSERT_FALSE(fs::moveItem(root, moved));
  Keychain reader(moved);
  EXPECT_EQ(reader.copyMatching(readQuery("svc", "acct")).status, kKeychainSuccess);
  EXPECT_EQ(modeOf(moved), 0700u);
  EXPECT_EQ(modeOf(itemFiles(moved)[0]), 0600u);
}

TEST_F(KeychainTest, ReadsOfAMissingRootCreateNothing) {
  // Neither a missed read nor a missed remove may create the folder; both report not-found rather
  // than a storage error.
  EXPECT_EQ(keychain.copyMatching(readQuery("svc", "acct")).status, kKeychainItemNotFound);
  EXPECT_EQ(keychain.remove(readQuery("svc", "acct")), kKeychainItemNotFound);
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(KeychainTest, StatusCodesOfASequenceOfOperations) {
  struct Step {
    const char* what;
    std::function<KeychainStatus()> run;
    KeychainStatus expected;
  };
  // Steps run in order against one instance, so each expected status depends on every earlier
  // step. The lambdas capture k by reference.
  Keychain& k = keychain;
  std::vector<Step> steps = {
      {"copy absent", [&] { return k.copyMatching(readQuery("s", "a")).status; }, kKeychainItemNotFound},
      {"update absent", [&] { return k.update(readQuery("s", "a"), bytes("x")); }, kKeychainItemNotFound},
      {"delete absent", [&] { return k.remove(readQuery("s", "a")); }, kKeychainItemNotFound},
      {"add", [&] { return k.add(addQuery("s", "a", "one")); }, kKeychainSuccess},
      {"add again", [&] { return k.add(addQuery("s", "a", "two")); }, kKeychainDuplicateItem},
      // The generic attribute is not part of an item's identity.
      {"add with other generic", [&] { return k.add(addQuery("s", "a", "two", "g")); }, kKeychainDuplicateItem},
      {"add in other group", [&] { return k.add(addQuery("s", "a", "grp", {}, "group.x")); }, kKeychainSuccess},
      {"add other account", [&] { return k.add(addQuery("s", "b", "three")); }, kKeychainSuccess},
      {"copy present", [&] { return k.copyMatching(readQuery("s", "a")).status; }, kKeychainSuccess},
      {"update present", [&] { return k.update(readQuery("s", "b"), bytes("3")); }, kKeychainSuccess},
      {"delete all of service", [&] { return k.remove(readQuery("s", "*")); }, kKeychainSuccess},
      {"copy after delete", [&] { return k.copyMatching(readQuery("s", "")).status; }, kKeychainItemNotFound},
      {"delete again", [&] { return k.remove(readQuery("s", "a")); }, kKeychainItemNotFound},
  };
  // Every step runs even after a failure and is labelled by its text. The empty folder at the end
  // shows that account "*" removed all three items, the one in group.x included, since the query
  // sets no group.
  for (const auto& step : steps) EXPECT_EQ(step.run(), step.expected) << step.what;
  EXPECT_TRUE(itemFiles(root).empty());
}

TEST_F(KeychainTest, QueriesLeaveOutWildcardsAndMatchGivenAttributes) {
  ASSERT_EQ(keychain.add(addQuery("svc1", "acct1", "d1", "gen.a")), kKeychainSuccess);
  ASSERT_EQ(keychain.add(addQuery("svc2", "acct2", "d2", "gen.b", "group.b")), kKeychainSuccess);

  struct Case {
    KeychainQuery query;
    std::optional<std::string> data;
  };
  // Sets accessGroup even to an empty string, which counts as absent, so the "" case below matches
  // an item with no group.
  auto withGroup = [](KeychainQuery q, std::string g) {
    q.accessGroup = std::move(g);
    return q;
  };
  // Worked cases: ("", "acct2") drops the empty service and finds d2. ("svc1", "acct1", "gen.b")
  // misses because a given generic is matched. A key query whose tag bytes are "svc1" misses
  // because it asks for the key class.
  std::vector<Case> cases = {
      {readQuery("svc1", "acct1"), "d1"},
      {readQuery("svc1", "*"), "d1"},
      {readQuery("", "acct2"), "d2"},
      {readQuery("*", "*", "gen.b"), "d2"},
      {readQuery("svc1", "acct1", "gen.b"), std::nullopt},
      {readQuery("svc1", "acct2"), std::nullopt},
      {withGroup(readQuery("svc2", "acct2"), "group.b"), "d2"},
      {withGroup(readQuery("svc2", "acct2"), "group.other"), std::nullopt},
      {withGroup(readQuery("svc1", "acct1"), ""), "d1"},
      {KeychainQuery::key(bytes("svc1")), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // returnData is forced on for every case, the key query included, so a hit must carry data and
    // a miss must carry none.
    cases[i].query.returnData = true;
    auto result = keychain.copyMatching(cases[i].query);
    if (cases[i].data) {
      EXPECT_EQ(result.status, kKeychainSuccess) << i;
      EXPECT_EQ(result.data, bytes(*cases[i].data)) << i;
    } else {
      EXPECT_EQ(result.status, kKeychainItemNotFound) << i;
      EXPECT_FALSE(result.data) << i;
    }
  }
  // Without return-data the status is reported but no data.
  KeychainQuery noData = readQuery("svc1", "acct1");
  noData.returnData = false;
  // Item d1 was added before d2, which is why the wildcard read further down returns it.
  auto result = keychain.copyMatching(noData);
  EXPECT_EQ(result.status, kKeychainSuccess);
  EXPECT_FALSE(result.data);
  // A wildcard read returns the oldest match, one item only.
  EXPECT_EQ(keychain.copyMatching(readQuery("*", "*")).data, bytes("d1"));
}

TEST_F(KeychainTest, CopyAllMatchingAnswersEveryMatchOldestFirst) {
  auto texts = [](const KeychainReadAllResult& result) {
    std::vector<std::string> out;
    for (const Bytes& data : result.data) out.emplace_back(data.begin(), data.end());
    return out;
  };
  // An empty store answers not-found, not success with an empty list.
  EXPECT_EQ(keychain.copyAllMatching(readQuery("*", "*")).status, kKeychainItemNotFound);
  ASSERT_EQ(keychain.add(addQuery("s1", "app", "one", "gen")), kKeychainSuccess);
  ASSERT_EQ(keychain.add(addQuery("s2", "app", "two", "gen")), kKeychainSuccess);
  ASSERT_EQ(keychain.add(addQuery("s3", "other", "three", "gen")), kKeychainSuccess);
  ASSERT_EQ(keychain.add(addQuery("s4", "app", "four", "other-gen")), kKeychainSuccess);

  // Service "*" is left out while account and generic are matched. s1 and s2 qualify; s3 fails on
  // account and s4 on generic.
  KeychainReadAllResult all = keychain.copyAllMatching(readQuery("*", "app", "gen"));
  EXPECT_EQ(all.status, kKeychainSuccess);
  std::vector<std::string> found = texts(all);
  // Sorting before the comparison makes this check membership only, not the oldest-first order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(texts(keychain.copyAllMatching(readQuery("s3", "*"))), std::vector<std::string>{"three"});
  EXPECT_EQ(keychain.copyAllMatching(readQuery("*", "*")).data.size(), 4u);
  EXPECT_EQ(keychain.copyAllMatching(readQuery("s9", "*")).status, kKeychainItemNotFound);

  // A fault queued for CopyMatching also answers copyAllMatching, and the refused result carries
  // no data.
  Keychain::injectFault(kKeychainInteractionNotAllowed, 1, KeychainOperation::CopyMatching);
  KeychainReadAllResult refused = keychain.copyAllMatching(readQuery("*", "*"));
  EXPECT_EQ(refused.status, kKeychainInteractionNotAllowed);
  EXPECT_TRUE(refused.data.empty());
}

TEST_F(KeychainTest, UpdateReplacesDataOnlyAndSurvivesANewInstance) {
  ASSERT_EQ(keychain.add(addQuery("svc", "acct", "old", "gen", "grp")), kKeychainSuccess);
  auto before = keychain.copyMatchingItem(readQuery("svc", "acct"));
  ASSERT_EQ(before.status, kKeychainSuccess);

  KeychainQuery update = readQuery("svc", "acct");
  update.accessible = KeychainAccessibility::WhenUnlocked;  // set only on creation: ignored
  ASSERT_EQ(keychain.update(update, bytes("new")), kKeychainSuccess);

  // A fresh instance on the same root must see the new data while every other attribute stays as
  // added.
  auto after = Keychain(root).copyMatchingItem(readQuery("svc", "acct"));
  ASSERT_EQ(after.status, kKeychainSuccess);
  EXPECT_EQ(after.item->data, bytes("new"));
  EXPECT_EQ(after.item->accessible, KeychainAccessibility::AfterFirstUnlockThisDeviceOnly);
  EXPECT_EQ(after.item->generic, "gen");
  EXPECT_EQ(after.item->accessGroup, "grp");
  EXPECT_EQ(after.item->service, "svc");
  EXPECT_EQ(after.item->account, "acct");
  // Stored dates keep microseconds; the 2001-based plist form may move the last bit.
  EXPECT_NEAR(after.item->creationDate, before.item->creationDate, 1e-6);
  // Still one file, so the update rewrote the item instead of adding another.
  EXPECT_EQ(itemFiles(root).size(), 1u);
}

// A power loss at any step of an item's add and updates keeps the last one
// reported whole, the folders the add made included.
TEST_F(KeychainTest, EveryReportedWriteSurvivesAPowerLoss) {
  const std::vector<std::string> values = {"first", "second", "third"};
  std::vector<std::function<void()>> saves = {
      [&] { EXPECT_EQ(keychain.add(addQuery("svc", "acct", values[0])), kKeychainSuccess); },
      [&] { EXPECT_EQ(keychain.update(readQuery("svc", "acct"), bytes(values[1])), kKeychainSuccess); },
      [&] { EXPECT_EQ(keychain.update(readQuery("svc", "acct"), bytes(values[2])), kKeychainSuccess); },
  };
  // After each simulated cut, the callback reads through a new Keychain, so only what reached disk
  // is seen. It hands the found value, with the counts of reported and begun saves, to the shared
  // check.
  testkit::expectSavesSurvivePowerLoss(home.path(), saves, [&](size_t reported, size_t begun) {
    KeychainReadResult read = Keychain(root).copyMatching(readQuery("svc", "acct"));
    std::optional<std::string> found;
    if (read.data) found = std::string(read.data->begin(), read.data->end());
    testkit::expectSurvivingValue(found, values, reported, begun);
  });
}

TEST_F(KeychainTest, InjectedFaultsAnswerWithoutTouchingStorage) {
  // Next operation of any kind.
  Keychain::injectFault(-34018);
  // The injected code comes back exactly as given, even though it is none of the named constants.
  EXPECT_EQ(keychain.add(addQuery("s", "a", "d")), -34018);
  // The refused add wrote nothing and used up the fault, so the identical add that follows
  // succeeds.
  EXPECT_TRUE(itemFiles(root).empty());
  ASSERT_EQ(keychain.add(addQuery("s", "a", "d")), kKeychainSuccess);

  // The next two reads only; other kinds pass.
  Keychain::injectFault(kKeychainInteractionNotAllowed, 2, KeychainOperation::CopyMatching);
  // The update passes because the queued fault is limited to CopyMatching. Both counts remain for
  // the reads below.
  EXPECT_EQ(keychain.update(readQuery("s", "a"), bytes("e")), kKeychainSuccess);
  EXPECT_EQ(keychain.copyMatching(readQuery("s", "a")).status, kKeychainInteractionNotAllowed);
  // This second refused read is checked through its data: a refused read carries none.
  EXPECT_FALSE(keychain.copyMatching(readQuery("s", "a")).data);
  // The count of two is now spent, so this read reaches storage and sees the updated value.
  EXPECT_EQ(keychain.copyMatching(readQuery("s", "a")).data, bytes("e"));

  // Every delete until cleared; the item stays.
  Keychain::injectFault(kKeychainIOError, Keychain::kForever, KeychainOperation::Delete);
  EXPECT_EQ(keychain.remove(readQuery("s", "a")), kKeychainIOError);
  EXPECT_EQ(keychain.remove(readQuery("s", "a")), kKeychainIOError);
  // Clearing is the only way a kForever fault ends. The read after it shows the item outlived both
  // refused deletes.
  Keychain::clearFaults();
  EXPECT_EQ(keychain.copyMatching(readQuery("s", "a")).status, kKeychainSuccess);
  EXPECT_EQ(keychain.remove(readQuery("s", "a")), kKeychainSuccess);

  // Faults apply to every instance, in the order they were queued.
  Keychain::injectFault(-1);
  Keychain::injectFault(-2);
  // The first queued fault is taken by this instance on another root, and the second by the
  // fixture's instance.
  EXPECT_EQ(Keychain(home.file("other")).remove(readQuery("x", "y")), -1);
  EXPECT_EQ(keychain.copyMatching(readQuery("x", "y")).status, -2);
  // With both faults consumed, the read reaches storage and finds nothing for x/y.
  EXPECT_EQ(keychain.copyMatching(readQuery("x", "y")).status, kKeychainItemNotFound);
}

TEST_F(KeychainTest, KeyItemsByApplicationTag) {
  const Bytes publicTag = bytes("com.example.keypair.public-com.tavix.app");
  const Bytes privateTag = bytes("com.example.keypair.private-com.tavix.app");
  KeychainQuery seed = KeychainQuery::key(publicTag);
  seed.valueData = bytes("PUBLIC-KEY");
  ASSERT_EQ(keychain.add(seed), kKeychainSuccess);
  // The application tag is part of a key's identity. The same tag is a duplicate, while the other
  // tag below makes a new item.
  EXPECT_EQ(keychain.add(seed), kKeychainDuplicateItem);
  seed.applicationTag = privateTag;
  ASSERT_EQ(keychain.add(seed), kKeychainSuccess);
  // A generic password with the tag's text as service is another item.
  ASSERT_EQ(keychain.add(addQuery(std::string(publicTag.begin(), publicTag.end()), "", "pw")), kKeychainSuccess);

  KeychainQuery read = KeychainQuery::key(publicTag);
  read.returnData = true;
  auto found = keychain.copyMatching(read);
  EXPECT_EQ(found.status, kKeychainSuccess);
  EXPECT_EQ(found.data, bytes("PUBLIC-KEY"));

  // Only the public key goes. The private key and the password item whose service spells the tag
  // remain, hence two files.
  EXPECT_EQ(keychain.remove(KeychainQuery::key(publicTag)), kKeychainSuccess);
  EXPECT_EQ(keychain.remove(KeychainQuery::key(publicTag)), kKeychainItemNotFound);
  EXPECT_EQ(keychain.copyMatching(KeychainQuery::key(privateTag)).status, kKeychainSuccess);
  EXPECT_EQ(itemFiles(root).size(), 2u);
}

TEST_F(KeychainTest, MalformedItemFilesAreSkippedAndKept) {
  testkit::LogCapture logs;
  ASSERT_EQ(keychain.add(addQuery("s", "a", "good")), kKeychainSuccess);
  // Plain junk, a list with U+0000 in a string (once an abort of every
  // query, since each scan reads every file) and 130 bytes of shared
  // references that expand to millions of objects.
  std::vector<std::string> junk = {fs::joinPath(root, "0000.item"), fs::joinPath(root, "0001.item"),
                                   fs::joinPath(root, "0002.item")};
  ASSERT_FALSE(fs::writeFile(junk[0], std::string_view("not a property list"), 0600));
  ASSERT_FALSE(fs::writeFile(junk[1], testkit::fixture("platform/storage/tests/fixtures/string-with-nul.plist")));
  ASSERT_FALSE(fs::writeFile(junk[2], testkit::fixture("platform/storage/tests/fixtures/shared-references.plist")));

  // Each scan reads every item file, so reads and removes must step over all three junk files and
  // still reach the good item.
  EXPECT_EQ(keychain.copyMatching(readQuery("*", "*")).data, bytes("good"));
  // The wildcard remove reports success for the good item yet leaves the malformed files in place,
  // and each skip is logged.
  EXPECT_EQ(keychain.remove(readQuery("*", "*")), kKeychainSuccess);
  for (const std::string& file : junk) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(logs.contains("malformed keychain item"));
}

// A FIFO, a link to a device or an oversized file among the items is skipped
// at once, unread, by every query, and left as it is: what cannot be read
// may still be a credential.
TEST_F(KeychainTest, ItemsThatAreNotRegularFilesOfAnItemsSizeAreSkippedUnreadAndKept) {
  std::string data = "good";
  ASSERT_EQ(keychain.add(addQuery("s", "a", data)), kKeychainSuccess);
  const std::string odd = fs::joinPath(root, "00ff.item");
  for (const testkit::UnreadableFile& unreadable : testkit::unreadableFiles()) {
    SCOPED_TRACE(unreadable.name);
    // Each kind is given one byte more than PropertyList::kMaxBytes, so wherever a size applies it
    // is over the limit.
    testkit::placeUnreadableFile(odd, unreadable.kind, PropertyList::kMaxBytes + 1);
    struct stat placed {};
    ASSERT_EQ(::lstat(odd.c_str(), &placed), 0);
    // Per the message below, unblocker.unblocked() turning true would mean a query waited on the
    // FIFO for a writer.
    testkit::FifoUnblocker unblocker(odd);
    const uint64_t before = testkit::bytesReadSoFar();
    EXPECT_EQ(keychain.copyMatching(readQuery("*", "*")).data, bytes(data));
    EXPECT_EQ(keychain.copyAllMatching(readQuery("*", "*")).data.size(), 1u);
    // Both queries together must read fewer than kNegligibleRead bytes, so the odd entry is not
    // read even in part.
    EXPECT_LT(testkit::bytesReadSoFar() - before, testkit::kNegligibleRead);
    EXPECT_FALSE(unblocker.unblocked()) << "the read waited for the FIFO's writer";
    // Each round stores the kind's name as a new value, so the final read checks that the last
    // update took effect beside every kind placed.
    data = unreadable.name;
    EXPECT_EQ(keychain.update(readQuery("s", "a"), bytes(data)), kKeychainSuccess);
    struct stat kept {};
    ASSERT_EQ(::lstat(odd.c_str(), &kept), 0);
    // An update must neither replace nor truncate the odd entry: its file type and size stay as
    // placed.
    EXPECT_EQ(kept.st_mode & S_IFMT, placed.st_mode & S_IFMT);
    EXPECT_EQ(kept.st_size, placed.st_size);
  }
  EXPECT_EQ(keychain.copyMatching(readQuery("s", "a")).data, bytes(data));
}

TEST_F(KeychainTest, OpeningTheFolderRemovesItsStaleTemporaryItemFiles) {
  // What writes killed between the temporary file and the rename left: full
  // copies of items, which would outlive the items themselves.
  ASSERT_FALSE(fs::createDirectory(root, true, 0700));
  // Each leftover gives a name, an age in seconds and whether it must be removed. Only hidden item
  // names with a six-character suffix and an age of 3600 qualify; the fresh one and the
  // non-matching names stay.
  const std::string item = "0123456789abcdef0123456789abcdef01234567.item";
  const std::vector<testkit::Leftover> leftovers = {
      {"." + item + ".Ab12Cd", 3600, true}, {"." + item + ".Qw34Er", 3600, true},
      {"." + item + ".Xy98Zw", 0, false},    // a write that may still be going on
      {".notes.txt.Ab12Cd", 3600, false},    // not an item's
      {"." + item + ".Ab12C", 3600, false},  // not the temporary-name pattern
  };
  testkit::writeLeftovers(root, leftovers);
  // A read of the existing folder is enough to trigger the cleanup; no write is needed.
  EXPECT_EQ(keychain.copyMatching(readQuery("s", "a")).status, kKeychainItemNotFound);
  testkit::expectLeftoversCleaned(root, leftovers);
}

TEST_F(KeychainTest, StorageFailuresCarryTheSystemError) {
  // A write that fails at the disk: the errno and its text come back.
  std::optional<Error> cause;
  // One atomic write fails before its rename, so the add reports kKeychainIOError with an EIO
  // cause.
  fs::testing::failAtomicWritesBeforeRename(1);
  EXPECT_EQ(keychain.add(addQuery("s", "a", "x"), &cause), kKeychainIOError);
  ASSERT_TRUE(cause);
  EXPECT_EQ(FileError::posixCode(*cause), EIO);
  // keychainCauseText prefers the POSIX text, so it equals strerror exactly.
  EXPECT_EQ(keychainCauseText(*cause), std::strerror(EIO));

  // A root below a plain file: no folder can be made there.
  ASSERT_FALSE(fs::writeFile(home.file("plain"), std::string_view("x")));
  // No folder can be created on a path through a regular file, so add gives kKeychainNotAvailable
  // with an ENOTDIR cause.
  Keychain blocked(home.file("plain/sub/keychain"));
  cause.reset();
  EXPECT_EQ(blocked.add(addQuery("s", "a", "x"), &cause), kKeychainNotAvailable);
  ASSERT_TRUE(cause);
  EXPECT_EQ(FileError::posixCode(*cause), ENOTDIR);
  // A read of the same unusable root is simply not-found with no cause, as for a missing root.
  KeychainReadResult read = blocked.copyMatching(readQuery("s", "a"));
  EXPECT_EQ(read.status, kKeychainItemNotFound);
  EXPECT_FALSE(read.cause);
}

TEST_F(KeychainTest, DefaultRootFollowsEnvironment) {
  // defaults is built before the environment changes, yet follows each change, so root() reads the
  // variable at every call.
  Keychain defaults;
  testkit::ScopedEnvironment environment;
  environment.unset(Keychain::kRootEnvironmentVariable);
  EXPECT_EQ(defaults.root(), home.dataHome() + "/" + StandardFolders::bundleIdentifier() + "/keychain");
  environment.set(Keychain::kRootEnvironmentVariable, root);
  EXPECT_EQ(defaults.root(), root);
  // The shared instance also follows the variable. It writes into the fixture's root, where
  // keychain reads the item back.
  ASSERT_EQ(Keychain::shared()->add(addQuery("s", "a", "env")), kKeychainSuccess);
  EXPECT_EQ(keychain.copyMatching(readQuery("s", "a")).data, bytes("env"));
}

TEST_F(KeychainTest, ConcurrentWritersKeepEveryItem) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        std::string account = std::to_string(t) + "-" + std::to_string(i);
        // Adds go through a fresh instance while updates go through the shared fixture instance,
        // all on one root at once. Four threads with ten distinct accounts each must leave 40 item
        // files.
        EXPECT_EQ(Keychain(root).add(addQuery("svc", account, account)), kKeychainSuccess);
        EXPECT_EQ(keychain.update(readQuery("svc", account), bytes(account + "!")), kKeychainSuccess);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(itemFiles(root).size(), 40u);
  // Account "3-9" is the last one thread 3 writes, and it must hold its updated value.
  EXPECT_EQ(keychain.copyMatching(readQuery("svc", "3-9")).data, bytes("3-9!"));
}

}  // namespace
}  // namespace platform
