/*
 * Forwards each FileWriteCalls member straight to the system call or std::filesystem function of
 * the same purpose, and decides which object current() hands out: the layer last given to
 * setLayer, or one process-wide instance of the base class when none is set.
 */
#include "platform/storage/FileWriteCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace platform::fs {

namespace {

FileWriteCalls& systemCalls() {
  // A function-local static is built on first use, and that construction is thread-safe, so
  // concurrent first calls share one instance.
  static auto* const calls = new FileWriteCalls();  // used until the process ends
  return *calls;
}

// Null means no layer is set; it is read and written atomically, so setLayer on one thread and
// current() on another never see half a pointer.
std::atomic<FileWriteCalls*> g_layer{nullptr};

}  // namespace

int FileWriteCalls::makeTemporary(char* pattern, int flags) { return ::mkostemp(pattern, flags); }

int FileWriteCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t FileWriteCalls::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int FileWriteCalls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileWriteCalls::fsync(int fd) { return ::fsync(fd); }

int FileWriteCalls::close(int fd) { return ::close(fd); }

int FileWriteCalls::rename(const char* from, const char* to) { return ::rename(from, to); }

int FileWriteCalls::renameNoReplace(const char* from, const char* to) {
  // AT_FDCWD resolves relative paths against the working directory, as rename does;
  // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing the destination.
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int FileWriteCalls::link(const char* from, const char* to) { return ::link(from, to); }

int FileWriteCalls::unlink(const char* path) { return ::unlink(path); }

int FileWriteCalls::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

// Uses the non-throwing overload: a failure comes back in the returned code, which is empty on
// success, and a path that does not exist counts as success with nothing removed.
std::error_code FileWriteCalls::removeAll(const char* path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return error;
}

FileWriteCalls& FileWriteCalls::current() {
  // A caller that keeps the returned reference goes on using that object even after setLayer
  // changes the layer.
  FileWriteCalls* layer = g_layer.load();
  return layer != nullptr ? *layer : systemCalls();
}

void FileWriteCalls::setLayer(FileWriteCalls* layer) { g_layer.store(layer); }

}  // namespace platform::fs
