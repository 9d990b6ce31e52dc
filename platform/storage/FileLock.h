// FileLock: a non-blocking exclusive lock on a lock file (flock), held from
// tryLock until the FileLock is destroyed.
//
// tryLock opens (creating when missing, mode 0600, so that no other user can
// open it and hold the lock) the file and takes an exclusive flock without
// waiting. It gives nothing when another holder has
// the lock (another process, or another FileLock of this process on the same
// file: flock locks belong to each open of the file) or when the file cannot
// be opened; the error then says why (EWOULDBLOCK for a held lock, as a
// NSPOSIXErrorDomain code under a file error). Destruction releases the lock
// and closes the file; the file itself stays. A process that dies releases
// its locks.
//
// Where the file cannot be opened for writing (a disk mounted read-only, no
// write permission: FileError::isUnwritable), an existing lock file is opened
// for reading and locked all the same (flock does not need write access);
// readOnly() then tells that the place could not be written, and
// writeFailure() why. A missing lock file that cannot be made fails with that
// reason. The open that may create the file goes through the platform's file
// calls (FileWriteCalls.h), where a test may fail it.
//
// A lock file holds nothing, and only a regular file of its own is locked: a
// FIFO, socket or device in its place, or a link to one (which would share
// the lock with every other lock file linked there), is removed first and a
// lock file made anew; the opened file is checked again, and anything but a
// regular file then fails with 259 (FileError::isNotRegularFile).
//
// Thread safety: a FileLock is owned by one holder; tryLock may be called
// from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/values/Error.h"

namespace platform {

class FileLock {
 public:
  static std::unique_ptr<FileLock> tryLock(const std::string& path, Error* error = nullptr);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return m_path; }
  // Whether the lock file could only be opened for reading.
  bool readOnly() const { return m_writeFailure != 0; }
  // The errno of the refused open for writing; 0 when it was opened so.
  int writeFailure() const { return m_writeFailure; }

 private:
  FileLock(std::string path, int descriptor, int writeFailure)
      : m_path(std::move(path)), m_descriptor(descriptor), m_writeFailure(writeFailure) {}

  std::string m_path;
  int m_descriptor;
  int m_writeFailure;
};

}  // namespace platform
