// FileError: the error domain and codes of file operations.
//
// File operations report failures as platform::Error in "NSCocoaErrorDomain"
// with the file-manager codes below, chosen from errno; the original errno is
// kept as the underlying error ("NSPOSIXErrorDomain", code = errno) and the
// path under "NSFilePath". A missing file is code 4 for remove / move /
// attributes and 260 for reads and listings, so callers can tell it apart.
// A read of what is neither a regular file nor a folder (a FIFO, socket or
// device, or a symbolic link to one) is code 259, unread: a store takes it as
// damage. A folder is 256 with EISDIR.
//
// Thread safety: stateless.
#pragma once

#include <cstdint>
#include <string>

#include "platform/values/Error.h"

namespace platform {

struct FileError {
  static constexpr const char* kDomain = "NSCocoaErrorDomain";
  static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
  static constexpr const char* kFilePathKey = "NSFilePath";

  static constexpr int64_t kNoSuchFile = 4;
  static constexpr int64_t kReadUnknown = 256;
  static constexpr int64_t kReadNoPermission = 257;
  static constexpr int64_t kReadCorruptFile = 259;
  static constexpr int64_t kReadNoSuchFile = 260;
  static constexpr int64_t kReadTooLarge = 263;
  static constexpr int64_t kWriteUnknown = 512;
  static constexpr int64_t kWriteNoPermission = 513;
  static constexpr int64_t kWriteFileExists = 516;
  static constexpr int64_t kWriteOutOfSpace = 640;
  static constexpr int64_t kWriteVolumeReadOnly = 642;

  enum class Operation { Read, Write, Remove };

  // An error for `operation` on `path` failing with `errnoValue`; `what` is
  // the action for the description, e.g. "read", "move".
  static Error fromErrno(int errnoValue, Operation operation, const std::string& what, const std::string& path);
  // Code 259 for a read of `path`, which is of the file type in `mode`.
  static Error notRegularFile(unsigned mode, const std::string& path);
  // The file type in `mode` for a message: "a FIFO", "a folder" ...
  static std::string typeName(unsigned mode);
  // Code 4 or 260: the item does not exist.
  static bool isNoSuchFile(const Error& error);
  // Code 263: a read refused a file larger than its limit (EFBIG).
  static bool isTooLarge(const Error& error);
  // Code 259: a read refused what is not a regular file.
  static bool isNotRegularFile(const Error& error);
  // Code 516: the item exists already.
  static bool isFileExists(const Error& error);
  // The errno kept as underlying error, 0 when none.
  static int posixCode(const Error& error);
  // Whether the errno of a failed change says the place cannot be written
  // at all (a disk mounted read-only, a folder or file without write
  // permission), as opposed to a passing failure (full, busy, I/O).
  static bool isUnwritableCode(int errnoValue);
  static bool isUnwritable(const Error& error) { return isUnwritableCode(posixCode(error)); }
};

}  // namespace platform
