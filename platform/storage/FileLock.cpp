#include "platform/storage/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/FileWriteCalls.h"

namespace platform {

namespace {

bool isSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// Opens the lock file for writing (creating it), or, where that is refused
// for good, an existing one for reading: the descriptor, or -1 with errno
// set. `writeFailure` receives the refusal's errno (0 when writable). Neither
// open can block (a FIFO put in the file's place is removed before).
int openLockFile(const std::string& path, int& writeFailure) {
  writeFailure = 0;
  int descriptor = -1;
  do {
    descriptor =
        fs::FileWriteCalls::current().open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor >= 0 || !FileError::isUnwritableCode(errno)) return descriptor;
  const int refused = errno;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    // No lock file to read: the reason it could not be made is the answer.
    errno = refused;
    return -1;
  }
  writeFailure = refused;
  return descriptor;
}

}  // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const std::string& path, Error* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && isSpecial(st.st_mode)) (void)fs::removeItem(path);
  int writeFailure = 0;
  const int descriptor = openLockFile(path, writeFailure);
  if (descriptor < 0) {
    if (error != nullptr) *error = FileError::fromErrno(errno, FileError::Operation::Write, "lock", path);
    return nullptr;
  }
  if (::fstat(descriptor, &st) != 0 || isSpecial(st.st_mode)) {
    fs::FileWriteCalls::current().close(descriptor);
    if (error != nullptr) *error = FileError::notRegularFile(st.st_mode, path);
    return nullptr;
  }
  int status = -1;
  do {
    status = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    const int failure = errno;
    fs::FileWriteCalls::current().close(descriptor);
    if (error != nullptr) *error = FileError::fromErrno(failure, FileError::Operation::Write, "lock", path);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(path, descriptor, writeFailure));
}

FileLock::~FileLock() {
  ::flock(m_descriptor, LOCK_UN);
  fs::FileWriteCalls::current().close(m_descriptor);
}

}  // namespace platform
