/*
 * Makes every change below one root fail as it would on a read-only disk, at two points: the
 * platform's FileWriteCalls overrides and seven system calls of SQLite's unix file system, swapped
 * for hooks. Both share the atomic root pointer g_root, which is null when no disk is installed,
 * and the refusal counter. The constructor claims g_root, saves SQLite's calls and installs the
 * hooks, then installs the layer; the destructor undoes these in reverse. Each hook checks below()
 * and either refuses with the kernel's errno or passes the call on.
 */
#include "testing/ReadOnlyDisk.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testkit {

namespace {

// The root in force (null while no disk is made read-only) and the count.
std::atomic<const std::string*> g_root{nullptr};
// Reset by each new disk; refusals() reads it.
std::atomic<size_t> g_refusals{0};

// The match must end at a path boundary: root "/a/home" matches "/a/home" and "/a/home/x" but not
// "/a/homework", where path[7] is 'w'. Reading path[length] is in range because strncmp already
// matched `length` bytes.
bool below(const char* path) {
  const std::string* root = g_root.load();
  if (root == nullptr || path == nullptr) return false;
  const size_t length = root->size();
  return std::strncmp(path, root->c_str(), length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// lstat, so a dangling symbolic link counts as existing.
bool exists(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0;
}

// Empty when /proc cannot resolve the descriptor; an empty path never lies below the trimmed,
// non-empty root, so such calls pass through.
std::string pathOfDescriptor(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Fails the way a system call does: -1 with errno set, and counted.
int refuse(int error) {
  ++g_refusals;
  errno = error;
  return -1;
}

// What the kernel answers a change of `path` on a read-only disk.
int refuseChange(const char* path) { return refuse(exists(path) ? EROFS : ENOENT); }

// An exclusive create of an existing item reports EEXIST, as the kernel checks existence first;
// any other writing open reports EROFS.
int refuseOpen(const char* path, int flags) {
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 && exists(path)) return refuse(EEXIST);
  return refuse(EROFS);
}

// O_RDONLY is zero, so a read-only open never matches and reads stay untouched.
bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// --- SQLite's system calls -------------------------------------------------------------

struct SqliteCall {
  const char* name;
  sqlite3_syscall_ptr ours;
  sqlite3_syscall_ptr saved = nullptr;
};

template <typename Function>
Function saved(const SqliteCall& call) {
  return reinterpret_cast<Function>(call.saved);
}

// Declared ahead because the hooks index the table by position: 0 open, 1 unlink, 2 mkdir, 3
// rmdir, 4 fchmod, 5 fchown, 6 access.
SqliteCall* sqliteCalls();

SqliteCall& call(size_t index) { return sqliteCalls()[index]; }

int sqliteOpen(const char* path, int flags, int mode) {
  if (writes(flags) && below(path)) return refuseOpen(path, flags);
  return saved<int (*)(const char*, int, int)>(call(0))(path, flags, mode);
}

int sqliteUnlink(const char* path) {
  if (below(path)) return refuseChange(path);
  return saved<int (*)(const char*)>(call(1))(path);
}

int sqliteMkdir(const char* path, mode_t mode) {
  if (below(path)) return refuse(exists(path) ? EEXIST : EROFS);
  return saved<int (*)(const char*, mode_t)>(call(2))(path, mode);
}

int sqliteRmdir(const char* path) {
  if (below(path)) return refuseChange(path);
  return saved<int (*)(const char*)>(call(3))(path);
}

int sqliteFchmod(int fd, mode_t mode) {
  if (below(pathOfDescriptor(fd).c_str())) return refuse(EROFS);
  return saved<int (*)(int, mode_t)>(call(4))(fd, mode);
}

int sqliteFchown(int fd, uid_t owner, gid_t group) {
  if (below(pathOfDescriptor(fd).c_str())) return refuse(EROFS);
  return saved<int (*)(int, uid_t, gid_t)>(call(5))(fd, owner, group);
}

// Only an existing item is refused; a missing one goes to the saved call, which reports ENOENT.
int sqliteAccess(const char* path, int mode) {
  if ((mode & W_OK) != 0 && below(path) && exists(path)) return refuse(EROFS);
  return saved<int (*)(const char*, int)>(call(6))(path, mode);
}

SqliteCall* sqliteCalls() {
  static SqliteCall calls[] = {
      {"open", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteOpen)},
      {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteUnlink)},
      {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteMkdir)},
      {"rmdir", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteRmdir)},
      {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteFchmod)},
      {"fchown", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteFchown)},
      {"access", reinterpret_cast<sqlite3_syscall_ptr>(&sqliteAccess)},
  };
  return calls;
}
// Must equal the number of entries in the table above.
constexpr size_t kSqliteCallCount = 7;

// xGetSystemCall and xSetSystemCall belong to version 3 of sqlite3_vfs, so an older one aborts.
sqlite3_vfs* unixFileSystem() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (vfs == nullptr || vfs->iVersion < 3) std::abort();
  return vfs;
}

}  // namespace

ReadOnlyDisk::ReadOnlyDisk(std::string root) : m_previous(&FileWriteCalls::current()), m_root(std::move(root)) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
  const std::string* none = nullptr;
  // One at a time.
  if (!g_root.compare_exchange_strong(none, &m_root)) std::abort();
  g_refusals = 0;
  sqlite3_vfs* vfs = unixFileSystem();
  for (size_t index = 0; index < kSqliteCallCount; ++index) {
    SqliteCall& entry = call(index);
    // Saved before being replaced, so the hooks forward to whatever was installed before, possibly
    // another seam's hook.
    entry.saved = vfs->xGetSystemCall(vfs, entry.name);
    if (entry.saved == nullptr || vfs->xSetSystemCall(vfs, entry.name, entry.ours) != SQLITE_OK) std::abort();
  }
  setLayer(this);
}

// Uninstalls the layer first, then restores SQLite's saved calls, and clears the root last.
ReadOnlyDisk::~ReadOnlyDisk() {
  setLayer(m_previous);
  sqlite3_vfs* vfs = unixFileSystem();
  for (size_t index = 0; index < kSqliteCallCount; ++index) {
    SqliteCall& entry = call(index);
    vfs->xSetSystemCall(vfs, entry.name, entry.saved);
  }
  g_root = nullptr;
}

size_t ReadOnlyDisk::refusals() const { return g_refusals.load(); }

int ReadOnlyDisk::makeTemporary(char* pattern, int flags) {
  if (below(pattern)) return refuse(EROFS);
  return FileWriteCalls::makeTemporary(pattern, flags);
}

int ReadOnlyDisk::open(const char* path, int flags, mode_t mode) {
  if (writes(flags) && below(path)) return refuseOpen(path, flags);
  return FileWriteCalls::open(path, flags, mode);
}

int ReadOnlyDisk::fchmod(int fd, mode_t mode) {
  if (below(pathOfDescriptor(fd).c_str())) return refuse(EROFS);
  return FileWriteCalls::fchmod(fd, mode);
}

int ReadOnlyDisk::rename(const char* from, const char* to) {
  // Refused when either end lies below the root; the errno is judged by the source alone: ENOENT
  // if it is missing, otherwise EROFS.
  if (below(from) || below(to)) return refuseChange(from);
  return FileWriteCalls::rename(from, to);
}

int ReadOnlyDisk::renameNoReplace(const char* from, const char* to) {
  if (below(from) || below(to)) return refuseChange(from);
  return FileWriteCalls::renameNoReplace(from, to);
}

int ReadOnlyDisk::link(const char* from, const char* to) {
  if (below(from) || below(to)) return refuseChange(from);
  return FileWriteCalls::link(from, to);
}

int ReadOnlyDisk::unlink(const char* path) {
  if (below(path)) return refuseChange(path);
  return FileWriteCalls::unlink(path);
}

int ReadOnlyDisk::mkdir(const char* path, mode_t mode) {
  if (below(path)) return refuse(exists(path) ? EEXIST : EROFS);
  return FileWriteCalls::mkdir(path, mode);
}

std::error_code ReadOnlyDisk::removeAll(const char* path) {
  if (below(path)) {
    // Removing a missing item changes nothing, so it succeeds and is not counted.
    if (!exists(path)) return {};
    ++g_refusals;
    return std::make_error_code(std::errc::read_only_file_system);
  }
  return FileWriteCalls::removeAll(path);
}

}  // namespace testkit
