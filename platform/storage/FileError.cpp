/*
 * Maps errno values to the Cocoa-style file codes declared in FileError.h, choosing the read or
 * write variant by the operation. The Errors it builds carry the strerror text in their
 * description, the path under kFilePathKey and the errno as an underlying error in kPosixDomain.
 * The predicates test only an Error's domain and code. posixCode and isUnwritable read the errno
 * back from the underlying error.
 */
#include "platform/storage/FileError.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

Error FileError::fromErrno(int errnoValue, Operation operation, const std::string& what, const std::string& path) {
  int64_t code = 0;
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
      // Write and Remove both give kNoSuchFile (4); only Read gives 260.
      code = operation == Operation::Read ? kReadNoSuchFile : kNoSuchFile;
      break;
    case EEXIST:
    case ENOTEMPTY:
      // EEXIST and ENOTEMPTY both mean that the target name is already taken.
      code = kWriteFileExists;
      break;
    case EACCES:
    case EPERM:
      code = operation == Operation::Read ? kReadNoPermission : kWriteNoPermission;
      break;
    case ENOSPC:
    case EDQUOT:
      code = kWriteOutOfSpace;
      break;
    case EROFS:
      code = kWriteVolumeReadOnly;
      break;
    case EFBIG:
      // A read gets 263 for EFBIG, which is what readFile reports when a file passes its size
      // bound; for a write it is only an unknown write error.
      code = operation == Operation::Read ? kReadTooLarge : kWriteUnknown;
      break;
    default:
      // For example, EIO on a read gives 256 and on a write or remove 512.
      code = operation == Operation::Read ? kReadUnknown : kWriteUnknown;
      break;
  }
  std::string reason = std::strerror(errnoValue);
  // For example, what "read", path "/a/b" and ENOENT give the description: Could not read "/a/b":
  // No such file or directory.
  Error error = Error::make(kDomain, code, "Could not " + what + " \"" + path + "\": " + reason);
  error.setUserInfo(kFilePathKey, Value(path));
  // Keeping the errno here is what lets posixCode and isUnwritable work on the returned error.
  error.setUnderlying(Error::make(kPosixDomain, errnoValue, reason));
  return error;
}

std::string FileError::typeName(unsigned mode) {
  return S_ISREG(mode)    ? "a regular file"
         : S_ISDIR(mode)  ? "a folder"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISLNK(mode)  ? "a symbolic link"
                          : "an item of another kind";
}

Error FileError::notRegularFile(unsigned mode, const std::string& path) {
  // No underlying errno is attached, so posixCode gives 0 for this error and isUnwritable is
  // false.
  Error error = Error::make(kDomain, kReadCorruptFile,
                            "Could not read \"" + path + "\": it is " + typeName(mode) + ", not a regular file");
  error.setUserInfo(kFilePathKey, Value(path));
  return error;
}

bool FileError::isNoSuchFile(const Error& error) {
  // Either missing-file code counts, whatever the operation that produced it.
  return error.domain == kDomain && (error.code == kNoSuchFile || error.code == kReadNoSuchFile);
}

bool FileError::isTooLarge(const Error& error) { return error.domain == kDomain && error.code == kReadTooLarge; }

bool FileError::isNotRegularFile(const Error& error) {
  return error.domain == kDomain && error.code == kReadCorruptFile;
}

bool FileError::isFileExists(const Error& error) { return error.domain == kDomain && error.code == kWriteFileExists; }

int FileError::posixCode(const Error& error) {
  std::optional<Error> under = error.underlying();
  // Errors built without an underlying errno, or with one from another domain, give 0.
  if (!under || under->domain != kPosixDomain) {
    return 0;
  }
  return static_cast<int>(under->code);
}

bool FileError::isUnwritableCode(int errnoValue) {
  // Full disks, quotas and I/O errors are not counted here: they can pass, while these three mean
  // that the place refuses writes.
  return errnoValue == EROFS || errnoValue == EACCES || errnoValue == EPERM;
}

}  // namespace platform
