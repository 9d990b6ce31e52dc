// FileWriteCalls: the system calls through which platform::fs changes files
// and folders. Each member does what the call of that name does and answers
// as it does (a result, errno set on failure); removeAll removes a path with
// everything below it.
//
// One object serves the process: the system's calls, or a layer a test put
// in between (setLayer), which may record each step and hand it on to the
// base class's member. Only file changes go through it; reads do not.
//
// Thread safety: the members may be called from any thread; setLayer only
// while no file is being written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <system_error>

namespace platform::fs {

class FileWriteCalls {
 public:
  virtual ~FileWriteCalls() = default;

  // mkostemp: a new unique file from `pattern` (its XXXXXX replaced), open.
  virtual int makeTemporary(char* pattern, int flags);
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  // renameat2 with RENAME_NOREPLACE.
  virtual int renameNoReplace(const char* from, const char* to);
  virtual int link(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual std::error_code removeAll(const char* path);

  // The calls in force.
  static FileWriteCalls& current();
  // Puts `layer` between platform::fs and the system (nullptr: none). The
  // layer must outlive its use.
  static void setLayer(FileWriteCalls* layer);
};

}  // namespace platform::fs
