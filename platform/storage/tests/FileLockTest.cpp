#include "platform/storage/FileLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/storage/FileError.h"
#include "platform/storage/tests/TempHome.h"
#include "testing/ReadOnlyDisk.h"
#include "testing/UnreadableFiles.h"

namespace {

class FileLockTest : public platform::storage_test::TempHome {
 protected:
  std::string lockPath() const { return path("data.lock"); }
};

TEST_F(FileLockTest, OneHolderAtATime) {
  platform::Error error;
  std::unique_ptr<platform::FileLock> first = platform::FileLock::tryLock(lockPath(), &error);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->readOnly());
  EXPECT_TRUE(std::filesystem::exists(lockPath()));
  // Nobody else can open it and hold the lock.
  EXPECT_EQ(std::filesystem::status(lockPath()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second open of the same file does not get it, in this process or another.
  EXPECT_FALSE(platform::FileLock::tryLock(lockPath(), &error));
  ASSERT_TRUE(error.underlying());
  EXPECT_EQ(error.underlying()->code, EWOULDBLOCK);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(platform::FileLock::tryLock(lockPath()) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // Released on destruction; the file stays.
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(lockPath()));
  EXPECT_TRUE(platform::FileLock::tryLock(lockPath()));
}

// Two lock files that are links to one device (or a FIFO nobody writes) are
// made regular files of their own: each is held by its own holder.
TEST_F(FileLockTest, ALockFileThatIsNoRegularFileIsMadeOneOfItsOwn) {
  using testkit::UnreadableFileKind;
  for (UnreadableFileKind kind : {UnreadableFileKind::fifo, UnreadableFileKind::linkToZeroDevice}) {
    SCOPED_TRACE(kind == UnreadableFileKind::fifo ? "a FIFO" : "a link to /dev/zero");
    const std::string other = path("other.lock");
    testkit::placeUnreadableFile(lockPath(), kind, 0);
    testkit::placeUnreadableFile(other, kind, 0);
    std::unique_ptr<platform::FileLock> first = platform::FileLock::tryLock(lockPath());
    std::unique_ptr<platform::FileLock> second = platform::FileLock::tryLock(other);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    for (const std::string& file : {lockPath(), other}) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << file;
    }
  }
}

TEST_F(FileLockTest, UnopenableFileFails) {
  platform::Error error;
  EXPECT_FALSE(platform::FileLock::tryLock(path("missing/folder/data.lock"), &error));
  EXPECT_EQ(error.domain, platform::FileError::kDomain);
}

// On a read-only disk an existing lock file is locked through a read-only
// open, and still keeps a second holder out; a missing one cannot be made and
// the failure says why.
TEST_F(FileLockTest, AReadOnlyDiskLocksAnExistingFile) {
  ASSERT_TRUE(platform::FileLock::tryLock(lockPath()));
  testkit::ReadOnlyDisk disk(m_root);
  platform::Error error;
  std::unique_ptr<platform::FileLock> lock = platform::FileLock::tryLock(lockPath(), &error);
  ASSERT_TRUE(lock) << error.description();
  EXPECT_TRUE(lock->readOnly());
  EXPECT_EQ(lock->writeFailure(), EROFS);
  EXPECT_FALSE(platform::FileLock::tryLock(lockPath(), &error));
  EXPECT_EQ(platform::FileError::posixCode(error), EWOULDBLOCK);

  EXPECT_FALSE(platform::FileLock::tryLock(path("other.lock"), &error));
  EXPECT_EQ(platform::FileError::posixCode(error), EROFS);
  EXPECT_TRUE(platform::FileError::isUnwritable(error));
  EXPECT_FALSE(std::filesystem::exists(path("other.lock")));
}

}  // namespace
