#include "platform/storage/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"

namespace platform {

namespace {
bool isSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }
}  // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const std::string& path, Error* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && isSpecial(st.st_mode)) (void)fs::removeItem(path);
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (error != nullptr) *error = FileError::fromErrno(errno, FileError::Operation::Write, "lock", path);
    return nullptr;
  }
  if (::fstat(descriptor, &st) != 0 || isSpecial(st.st_mode)) {
    ::close(descriptor);
    if (error != nullptr) *error = FileError::notRegularFile(st.st_mode, path);
    return nullptr;
  }
  int status = -1;
  do {
    status = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    const int failure = errno;
    ::close(descriptor);
    if (error != nullptr) *error = FileError::fromErrno(failure, FileError::Operation::Write, "lock", path);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(path, descriptor));
}

FileLock::~FileLock() {
  ::flock(m_descriptor, LOCK_UN);
  ::close(m_descriptor);
}

}  // namespace platform
