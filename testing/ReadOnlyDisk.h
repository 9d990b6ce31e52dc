// ReadOnlyDisk: while it lives, the files and folders below a root behave, in
// this process, as on a disk mounted read-only. Tests run as root, whom
// permission bits do not stop, and cannot mount; so the refusals are made
// where the program's changes pass: the platform's file calls (it is the
// FileWriteCalls layer) and the system calls of SQLite's unix file system,
// which SQLite lets a program replace. Each change below the root fails as
// the kernel fails it on such a disk: EROFS, but EEXIST for an item that
// exists when it is to be created anew (mkdir, an exclusive create) and
// ENOENT for a missing one to be removed or moved. Reads are untouched, so
// SQLite opens an existing database for reading (its own fallback on EROFS)
// and refuses every write with SQLITE_READONLY.
//
//   testkit::ReadOnlyDisk disk(home.path());
//   ... open a store, read what it holds, try a write ...
//
// One at a time; it must be made and dropped while no file is being written.
// refusals() counts the changes refused.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

#include "platform/storage/FileWriteCalls.h"

namespace testkit {

class ReadOnlyDisk : public platform::fs::FileWriteCalls {
 public:
  explicit ReadOnlyDisk(std::string root);
  ~ReadOnlyDisk() override;
  ReadOnlyDisk(const ReadOnlyDisk&) = delete;
  ReadOnlyDisk& operator=(const ReadOnlyDisk&) = delete;

  size_t refusals() const;

  int makeTemporary(char* pattern, int flags) override;
  int open(const char* path, int flags, mode_t mode) override;
  int fchmod(int fd, mode_t mode) override;
  int rename(const char* from, const char* to) override;
  int renameNoReplace(const char* from, const char* to) override;
  int link(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;
  std::error_code removeAll(const char* path) override;

 private:
  FileWriteCalls* m_previous;
  std::string m_root;
};

}  // namespace testkit
