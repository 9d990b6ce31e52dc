/*
 * Checks the fs helpers, StandardFolders and AppendFile inside a TempHome, whose path() names
 * items under the temporary root m_root. Calls that return std::optional<Error> are empty on
 * success, so ASSERT_FALSE on them means the step worked; calls that return Result are truthy on
 * success. Some tests put a layer under the file writes and keep it only for a scope:
 * fs::testing::failAtomicWritesBeforeRename, the power-loss layer, and ShortWrites, which installs
 * itself with setLayer while it lives. Failures are checked both by their FileError codes and
 * through predicates such as isNoSuchFile, isTooLarge and posixCode.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/storage/AppendFile.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/FileWriteCalls.h"
#include "platform/storage/StandardFolders.h"
#include "platform/storage/tests/TempHome.h"
#include "testing/PowerLossLayer.h"
#include "testing/UnreadableFiles.h"

namespace platform::storage_test {
namespace {

using FileSystemTest = TempHome;

// Any read failure becomes "<unreadable>", so a comparison with expected contents fails visibly
// instead of stopping the test; SIZE_MAX leaves the read unbounded.
std::string readText(const std::string& p) { return fs::readTextFile(p, SIZE_MAX).valueOr("<unreadable>"); }

TEST_F(FileSystemTest, MoveOntoExistingFileFailsAndLeavesBothIntact) {
  ASSERT_FALSE(fs::writeFile(path("a"), std::string_view("first")));
  ASSERT_FALSE(fs::writeFile(path("b"), std::string_view("second")));
  // A non-empty result is the failure under test: the move refuses to replace b instead of
  // overwriting it.
  std::optional<Error> error = fs::moveItem(path("a"), path("b"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(FileError::isFileExists(*error)) << error->description();
  EXPECT_EQ(readText(path("a")), "first");
  EXPECT_EQ(readText(path("b")), "second");

  // A folder onto an existing folder fails too; a move to a free name works.
  ASSERT_FALSE(fs::createDirectory(path("d1/x")));
  ASSERT_FALSE(fs::createDirectory(path("d2")));
  // d2 already exists, so moving d1 onto it returns an error, and d1/x stays where it was.
  EXPECT_TRUE(fs::moveItem(path("d1"), path("d2")));
  EXPECT_TRUE(fs::isDirectory(path("d1/x")));
  EXPECT_FALSE(fs::moveItem(path("a"), path("c")));
  EXPECT_FALSE(fs::exists(path("a")));
  EXPECT_EQ(readText(path("c")), "first");

  // A missing source gives the generic kNoSuchFile code, not the read-specific one.
  std::optional<Error> missing = fs::moveItem(path("nope"), path("z"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, FileError::kNoSuchFile);
}

TEST_F(FileSystemTest, AtomicWriteInterruptedBeforeRenameKeepsOldFile) {
  const std::string target = path("state.plist");
  ASSERT_FALSE(fs::writeFileAtomically(target, std::string_view("old contents")));
  ASSERT_FALSE(fs::setPermissions(target, 0600));

  // The next write stops before its rename. It returns an error, the target keeps its old
  // contents, and the write after it goes through.
  fs::testing::failAtomicWritesBeforeRename(1);
  EXPECT_TRUE(fs::writeFileAtomically(target, std::string_view("new contents that never land")));
  EXPECT_EQ(readText(target), "old contents");
  // The interrupted write left its hidden temporary file behind.
  auto names = fs::contentsOfDirectory(m_root);
  ASSERT_TRUE(names);
  // Two entries: the target and the temporary file left by the interrupted write.
  EXPECT_EQ(names->size(), 2u);

  // The next write succeeds, replaces the file and keeps its permissions.
  ASSERT_FALSE(fs::writeFileAtomically(target, std::string_view("new")));
  EXPECT_EQ(readText(target), "new");
  // The 0600 set on the old file carries over to the replacement, even though this write passed no
  // mode.
  EXPECT_EQ(fs::attributes(target)->permissions, 0600u);
}

// Without the folder's sync a power loss may undo the rename, never the
// contents: after each step of a write the file holds the old or the new
// contents (those of the write with the folder's sync: the new ones once it
// returned).
TEST_F(FileSystemTest, AtomicWriteWithoutFolderSyncLeavesOldOrNewContents) {
  const std::string target = path("state.json");
  ASSERT_FALSE(fs::writeFileAtomically(target, std::string_view("first")));
  const std::vector<std::string> saved = {"first", "second", "third"};
  // The checker receives how many saves had returned before the simulated loss; its second count
  // goes unused here.
  testkit::expectSavesSurvivePowerLoss(
      m_root,
      {[&] { ASSERT_FALSE(fs::writeFileAtomically(target, saved[1], 0644, fs::FolderSync::no)); },
       [&] { ASSERT_FALSE(fs::writeFileAtomically(target, saved[2], 0644, fs::FolderSync::yes)); }},
      [&](size_t reported, size_t) {
        const std::string found = readText(target);
        // Both saves returned, the second with the folder's sync, so its rename of "third" must
        // have lasted.
        if (reported == 2) {
          EXPECT_EQ(found, "third");
        } else {
          // Earlier, the unsynced rename of "second" may be undone, so any one whole version is
          // accepted, never a mix.
          EXPECT_TRUE(found == "first" || found == "second" || found == "third") << found;
        }
      });
}

TEST_F(FileSystemTest, MissingItemsHaveDistinguishableCodes) {
  struct Case {
    const char* what;
    std::optional<Error> error;
    int64_t code;
  };
  // Reads and listings report kReadNoSuchFile while remove and attributes report kNoSuchFile; the
  // loop checks that both match isNoSuchFile and ENOENT.
  std::vector<Case> cases = {
      {"read", fs::readFile(path("missing"), SIZE_MAX).errorOrNone(), FileError::kReadNoSuchFile},
      {"list", fs::contentsOfDirectory(path("missing")).errorOrNone(), FileError::kReadNoSuchFile},
      {"remove", fs::removeItem(path("missing")), FileError::kNoSuchFile},
      {"attributes", fs::attributes(path("missing")).errorOrNone(), FileError::kNoSuchFile},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.error) << c.what;
    EXPECT_EQ(c.error->code, c.code) << c.what;
    EXPECT_TRUE(FileError::isNoSuchFile(*c.error)) << c.what;
    EXPECT_EQ(FileError::posixCode(*c.error), ENOENT) << c.what;
  }
}

// A read takes only a regular file (a link to one included) of at most its
// bound: whatever else lies at the path is refused at once, without waiting
// for a FIFO's writer and without reading a device or the file's bytes.
TEST_F(FileSystemTest, ReadTakesOnlyARegularFileWithinItsBound) {
  ASSERT_FALSE(fs::writeFile(path("file"), std::string_view("contents")));
  ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink(path("missing").c_str(), path("dangling").c_str()), 0);
  ASSERT_FALSE(fs::createDirectory(path("folder")));
  testkit::placeUnreadableFile(path("fifo"), testkit::UnreadableFileKind::fifo, 0);
  testkit::placeUnreadableFile(path("zero"), testkit::UnreadableFileKind::linkToZeroDevice, 0);
  // The oversized file claims 200 << 20 = 209,715,200 bytes; with a 1 MB bound it must be refused
  // from its size alone.
  testkit::placeUnreadableFile(path("huge"), testkit::UnreadableFileKind::oversized, uint64_t(200) << 20);
  struct Case {
    const char* what;
    std::string path;
    size_t maxBytes;
    int64_t code;  // 0: read
  };
  // "contents" is 8 bytes, so a bound of 8 reads it and a bound of 7 gives kReadTooLarge.
  const std::vector<Case> cases = {
      {"a regular file", path("file"), 100, 0},
      {"a link to a regular file", path("link"), 100, 0},
      {"a file as long as the bound", path("file"), 8, 0},
      {"a file one byte longer than the bound", path("file"), 7, FileError::kReadTooLarge},
      {"a file of 200 MB", path("huge"), size_t(1) << 20, FileError::kReadTooLarge},
      // Its size says 0: the bound holds while reading.
      {"a file whose size is not known before reading", "/proc/self/maps", 16, FileError::kReadTooLarge},
      {"a FIFO", path("fifo"), 100, FileError::kReadCorruptFile},
      {"a link to /dev/zero", path("zero"), size_t(1) << 20, FileError::kReadCorruptFile},
      {"a device", "/dev/null", 100, FileError::kReadCorruptFile},
      {"a folder", path("folder"), 100, FileError::kReadUnknown},
      {"a dangling link", path("dangling"), 100, FileError::kReadNoSuchFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // unblocked() tells whether a read left waiting on a FIFO writer had to be released; it must
    // stay false in every case.
    testkit::FifoUnblocker unblocker(c.path);
    // Sampling around the read shows that a refused device or oversized file costs less than
    // kNegligibleRead bytes.
    const uint64_t before = testkit::bytesReadSoFar();
    Result<Bytes> read = fs::readFile(c.path, c.maxBytes);
    EXPECT_LT(testkit::bytesReadSoFar() - before, testkit::kNegligibleRead);
    EXPECT_FALSE(unblocker.unblocked()) << "the open waited for a writer";
    if (c.code == 0) {
      ASSERT_TRUE(read) << read.error().description();
      EXPECT_EQ(std::string(read->begin(), read->end()), "contents");
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code) << read.error().description();
    // A folder (kReadUnknown) and a dangling link match neither predicate.
    EXPECT_EQ(FileError::isTooLarge(read.error()), c.code == FileError::kReadTooLarge);
    EXPECT_EQ(FileError::isNotRegularFile(read.error()), c.code == FileError::kReadCorruptFile);
  }
}

TEST_F(FileSystemTest, CreateDirectoryRemoveAndAttributes) {
  ASSERT_FALSE(fs::createDirectory(path("a/b/c")));
  // By default intermediate folders are made and an existing folder is accepted. Passing false
  // turns an existing one into kWriteFileExists.
  EXPECT_FALSE(fs::createDirectory(path("a/b/c")));  // already there: success
  std::optional<Error> strict = fs::createDirectory(path("a/b/c"), false);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->code, FileError::kWriteFileExists);
  ASSERT_FALSE(fs::writeFile(path("a/file"), std::string_view("x")));
  // a/file is a regular file, so no folder can be made beneath it.
  EXPECT_TRUE(fs::createDirectory(path("a/file/sub")));  // a file is in the way

  std::string big(5000, 'x');
  ASSERT_FALSE(fs::writeFile(path("a/b/big"), big));
  auto attrs = fs::attributes(path("a/b/big"));
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->size, 5000u);
  EXPECT_TRUE(attrs->isRegularFile);
  // Above 1.0e9 rules out a zero or unset date.
  EXPECT_GT(attrs->creationDate, 1.0e9);
  EXPECT_FALSE(fs::excludeFromBackup(path("a/b/big")));

  // removeItem deletes the whole tree, files included.
  ASSERT_FALSE(fs::removeItem(path("a")));
  EXPECT_FALSE(fs::exists(path("a")));
}

TEST_F(FileSystemTest, RestrictToOwnerTakesGroupAndOthersBitsOnly) {
  // setPermissions follows createDirectory so the folder is exactly 0755, whatever the umask took
  // from the mode at creation.
  ASSERT_FALSE(fs::createDirectory(path("d"), true, 0755));
  ASSERT_FALSE(fs::setPermissions(path("d"), 0755));
  const struct {
    const char* name;
    mode_t before, after;
  } files[] = {{"d/wide", 0644, 0600}, {"d/private", 0600, 0600}, {"d/readonly", 0444, 0400}, {"d/exec", 0775, 0700}};
  for (const auto& f : files) {
    ASSERT_FALSE(fs::writeFile(path(f.name), std::string_view("x")));
    ASSERT_FALSE(fs::setPermissions(path(f.name), f.before));
    EXPECT_FALSE(fs::restrictToOwner(path(f.name))) << f.name;
    EXPECT_EQ(fs::attributes(path(f.name))->permissions, static_cast<uint32_t>(f.after)) << f.name;
  }
  EXPECT_FALSE(fs::restrictToOwner(path("d")));
  EXPECT_EQ(fs::attributes(path("d"))->permissions, 0700u);
  // A link is not followed; a missing item is no error.
  ASSERT_EQ(::symlink(path("d/wide").c_str(), path("link").c_str()), 0);
  ASSERT_FALSE(fs::setPermissions(path("d/wide"), 0644));
  // The link itself is restricted without following it, so d/wide keeps its 0644.
  EXPECT_FALSE(fs::restrictToOwner(path("link")));
  EXPECT_EQ(fs::attributes(path("d/wide"))->permissions, 0644u);
  EXPECT_FALSE(fs::restrictToOwner(path("missing")));

  // A store's file before its library opens it: created 0600, else restricted.
  EXPECT_FALSE(fs::ensurePrivateFile(path("d/new.db")));
  EXPECT_EQ(fs::attributes(path("d/new.db"))->permissions, 0600u);
  EXPECT_EQ(fs::attributes(path("d/new.db"))->size, 0u);
  EXPECT_FALSE(fs::ensurePrivateFile(path("d/wide")));
  EXPECT_EQ(fs::attributes(path("d/wide"))->permissions, 0600u);
  EXPECT_EQ(readText(path("d/wide")), "x");
  EXPECT_TRUE(fs::ensurePrivateFile(path("no-folder/new.db")));
}

TEST_F(FileSystemTest, WalkSkipsHiddenItemsAndGoesOnPastUnreadableFolders) {
  ASSERT_FALSE(fs::createDirectory(path("w/sub")));
  ASSERT_FALSE(fs::createDirectory(path("w/.hidden")));
  ASSERT_FALSE(fs::createDirectory(path("w/locked")));
  ASSERT_FALSE(fs::writeFile(path("w/one"), std::string_view("1")));
  ASSERT_FALSE(fs::writeFile(path("w/sub/two"), std::string_view("22")));
  ASSERT_FALSE(fs::writeFile(path("w/.hidden/three"), std::string_view("333")));
  ASSERT_FALSE(fs::writeFile(path("w/.dot"), std::string_view("4444")));
  ASSERT_FALSE(fs::writeFile(path("w/locked/five"), std::string_view("55555")));
  ASSERT_FALSE(fs::setPermissions(path("w/locked"), 0));
  // Root passes the 0 permissions on w/locked, so the expected files and error count depend on the
  // effective user.
  bool root = ::geteuid() == 0;

  std::map<std::string, uint64_t> files;
  int errors = 0;
  fs::walk(
      path("w"),
      [&](const fs::WalkEntry& e) {
        // Adding 3 strips the separator and "w/": with root "/tmp/h", the path "/tmp/h/w/sub/two"
        // becomes "sub/two" (index 6 + 3 = 9).
        if (e.isRegularFile) files[e.path.substr(m_root.size() + 3)] = e.size;
      },
      [&](const Error&) { ++errors; });
  // Access is restored right after the walk, whatever the checks below find.
  fs::setPermissions(path("w/locked"), 0755);

  // .dot and everything in .hidden are skipped; the locked folder costs one error report and the
  // walk goes on.
  std::map<std::string, uint64_t> expected = {{"one", 1}, {"sub/two", 2}};
  if (root) {
    expected["locked/five"] = 5;
  }
  EXPECT_EQ(files, expected);
  EXPECT_EQ(errors, root ? 0 : 1);
}

TEST_F(FileSystemTest, ListWithCreationDatesAndTemporaryFiles) {
  ASSERT_FALSE(fs::writeFile(path("x"), std::string_view("")));
  // The temporary file is created 0600 in m_root, so the listing holds it and x: two entries, each
  // with a creation date.
  auto temp = fs::createTemporaryFile(m_root, "download");
  ASSERT_TRUE(temp);
  EXPECT_EQ(fs::attributes(*temp)->permissions, 0600u);
  auto entries = fs::contentsOfDirectoryWithDates(m_root);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  for (const auto& e : *entries) {
    EXPECT_TRUE(e.creationDate.has_value()) << e.name;
  }
}

TEST_F(FileSystemTest, StandardFoldersFollowTheEnvironment) {
  StandardFolders::setBundleIdentifier("com.example.test");
  // With no XDG variables set, each folder sits under the home at its default place, named by the
  // identifier.
  EXPECT_EQ(StandardFolders::applicationSupport(), path(".local/share/com.example.test"));
  EXPECT_EQ(StandardFolders::caches(), path(".cache/com.example.test"));
  EXPECT_EQ(StandardFolders::preferences(), path(".config/com.example.test/Preferences"));
  ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
  EXPECT_EQ(StandardFolders::applicationSupport(), path("data/com.example.test"));
  EXPECT_EQ(StandardFolders::documents(), path("data/com.example.test/Documents"));
  EXPECT_EQ(StandardFolders::caches(), path(".cache/com.example.test"));
  // An empty identifier falls back to a built-in default.
  StandardFolders::setBundleIdentifier("");
  EXPECT_EQ(StandardFolders::bundleIdentifier(), "com.tavix.app");

  struct Case {
    const char* in;
    std::string out;
  };
  // Only "~" alone or a leading "~/" expands to the home (m_root); "~other", a tilde further in,
  // and "" come back unchanged.
  for (const Case& c : {Case{"~", m_root}, Case{"~/Movies/a.mp4", m_root + "/Movies/a.mp4"},
                        Case{"~other/x", "~other/x"}, Case{"/abs/~/x", "/abs/~/x"}, Case{"", ""}}) {
    EXPECT_EQ(StandardFolders::expandTilde(c.in), c.out) << c.in;
  }
}

// A preferences file name gets ".plist" only when it lacks that extension;
// a naive "ends with" or "contains a dot" check gets these cases wrong.
TEST(PathHelpersTest, ExtensionOfLastComponentAndAppending) {
  struct Case {
    const char* path;
    const char* extension;
    const char* appended;
  };
  // The extension is what follows the last dot of the last component: "com.example" gives
  // "example", while ".hidden", "name.", "/a.d/file" and ".." give none. Appending drops a
  // trailing slash ("/p/dir/" becomes "/p/dir.plist") and leaves "/", "" and "/p/.." as they are.
  for (const Case& c :
       {Case{"/p/com.example.plist", "plist", "/p/com.example.plist.plist"},
        Case{"/p/com.example", "example", "/p/com.example.plist"}, Case{"/a.d/file", "", "/a.d/file.plist"},
        Case{"/p/.hidden", "", "/p/.hidden.plist"}, Case{"/p/dir/", "", "/p/dir.plist"},
        Case{"name.", "", "name..plist"}, Case{"/", "", "/"}, Case{"", "", ""}, Case{"/p/..", "", "/p/.."}}) {
    EXPECT_EQ(fs::pathExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(fs::appendingPathExtension(c.path, "plist"), c.appended) << c.path;
  }
  // An empty extension adds nothing, not even a bare dot.
  EXPECT_EQ(fs::appendingPathExtension("/p/x", ""), "/p/x");
}

// Writes of at most `limit` bytes each; the write after `failAfter` of them
// fails with ENOSPC once.
class ShortWrites : public fs::FileWriteCalls {
 public:
  // The layer is installed on construction and removed on destruction, so only writes made during
  // its lifetime are shortened or failed.
  ShortWrites(size_t limit, int failAfter) : m_limit(limit), m_failAfter(failAfter) { setLayer(this); }
  ~ShortWrites() override { setLayer(nullptr); }
  ssize_t write(int fd, const void* data, size_t size) override {
    // The count goes down on each call. With 1 the first write passes and the second fails; with 0
    // the first fails; a negative start never fails.
    if (m_failAfter-- == 0) {
      errno = ENOSPC;
      return -1;
    }
    // At most m_limit bytes go through per call; the caller must write the rest, as the "written
    // in pieces" case shows.
    return FileWriteCalls::write(fd, data, std::min(size, m_limit));
  }

 private:
  const size_t m_limit;
  int m_failAfter;
};

// An append file adds at the end of what it holds (kept on a second open,
// emptied when asked), made with the mode given; an append cut short by a
// failure leaves the next one to begin with the terminator, so no record runs
// into the one cut.
TEST_F(FileSystemTest, AppendFileAddsWholeRecordsAtTheEnd) {
  const std::string log = path("log");
  {
    fs::AppendFile file;
    // Appending before open returns an error instead of writing anywhere.
    EXPECT_TRUE(file.append("x\n")) << "nothing open";
    ASSERT_FALSE(file.open(log, 0600, false));
    ASSERT_FALSE(file.append("one\n"));
    ASSERT_FALSE(file.append("two\n"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // Masking with 07777 compares only the permission bits with 0600, not the file type.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const struct {
    const char* name;
    bool empty;
    size_t limit;
    int failAfter;
    const char* expected;
  } cases[] = {
      {"kept", false, SIZE_MAX, -1, "one\ntwo\nthree\nfour\n"}, {"emptied", true, SIZE_MAX, -1, "three\nfour\n"},
      {"written in pieces", true, 2, -1, "three\nfour\n"},      {"cut short", true, 3, 1, "thr\nfour\n"},
      {"failed before a byte", true, SIZE_MAX, 0, "four\n"},
  };
  // In "cut short" (limit 3, failAfter 1), "thr" is written and the next write fails with ENOSPC,
  // so "four\n" starts with the terminator: "thr\nfour\n". In "failed before a byte" nothing was
  // written, so no extra newline appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.empty) {
      ASSERT_FALSE(fs::writeFile(log, std::string_view("one\ntwo\n")));
    }
    fs::AppendFile file;
    ASSERT_FALSE(file.open(log, 0600, c.empty));
    {
      ShortWrites writes(c.limit, c.failAfter);
      // An error is expected exactly when ShortWrites was set to fail (failAfter >= 0).
      EXPECT_EQ(file.append("three\n").has_value(), c.failAfter >= 0);
    }
    ASSERT_FALSE(file.append("four\n"));
    EXPECT_EQ(readText(log), c.expected);
  }
  fs::AppendFile file;
  // Opening in a missing folder reports no such file and leaves the object closed.
  std::optional<Error> error = file.open(path("missing/log"), 0600, false);
  ASSERT_TRUE(error);
  EXPECT_TRUE(FileError::isNoSuchFile(*error));
  EXPECT_FALSE(file.isOpen());
}

}  // namespace
}  // namespace platform::storage_test
