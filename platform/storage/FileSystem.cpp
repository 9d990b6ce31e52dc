/*
 * File-system operations on POSIX paths, each reporting failure as a FileError. Every call that
 * changes the disk goes through FileWriteCalls::current(), so a test may record or fail it; reads
 * and stats call the system directly. An atomic write fills a hidden temporary file beside its
 * target, syncs it, renames it over the target and then syncs the folder. A move never replaces an
 * existing name, and removeStaleTemporaryFiles clears the leftovers of interrupted writes once per
 * path. The string path helpers at the end are used by all of these.
 */
#include "platform/storage/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/storage/FileError.h"
#include "platform/storage/FileWriteCalls.h"
#include "platform/values/Environment.h"

namespace platform::fs {

namespace {

using Op = FileError::Operation;

// The number of upcoming atomic writes to fail just before their rename; it is set through
// testing::failAtomicWritesBeforeRename.
std::atomic<int> g_failBeforeRename{0};

// The system calls that change files (a test may record them).
FileWriteCalls& calls() { return FileWriteCalls::current(); }

Error errnoError(int err, Op op, const std::string& what, const std::string& path) {
  return FileError::fromErrno(err, op, what, path);
}

// Writes everything, retrying on EINTR and short writes. Returns 0 or errno.
int writeAll(int fd, const char* data, size_t size) {
  // A short write advances `data` by what went out and loops for the rest; EINTR retries the same
  // chunk.
  while (size > 0) {
    ssize_t n = calls().write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

double toSeconds(const struct statx_timestamp& t) {
  // For example, tv_sec 10 and tv_nsec 500000000 give 10.5 seconds.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int statxPath(const std::string& path, int flags, struct statx* out) {
  // The birth time is requested too; a file system without it leaves STATX_BTIME out of stx_mask.
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, out) != 0) {
    return errno;
  }
  return 0;
}

FileAttributes attributesFrom(const struct statx& st) {
  FileAttributes a;
  a.size = st.stx_size;
  a.modificationDate = toSeconds(st.stx_mtime);
  // Where there is no birth time, the creation date falls back to the modification date.
  a.creationDate = (st.stx_mask & STATX_BTIME) ? toSeconds(st.stx_btime) : a.modificationDate;
  a.isDirectory = S_ISDIR(st.stx_mode);
  a.isRegularFile = S_ISREG(st.stx_mode);
  a.isSymbolicLink = S_ISLNK(st.stx_mode);
  // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file-type bits.
  a.permissions = st.stx_mode & 07777;
  return a;
}

int fsyncDirectory(const std::string& dir) {
  // An empty folder path means the current folder.
  int fd = calls().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  int rc = calls().fsync(fd) == 0 ? 0 : errno;
  calls().close(fd);
  // Some file systems refuse fsync on folders; the rename is done anyway.
  return (rc == EINVAL || rc == EROFS) ? 0 : rc;
}

// Creates a unique hidden temporary file beside `path`. Returns the fd or -1
// with errno set; `tempPath` receives its name.
int openTempBeside(const std::string& path, std::string& tempPath) {
  std::string dir = parentPath(path);
  std::string name = lastPathComponent(path);
  // For example, "/data/store.db" gives "/data/.store.db.XXXXXX": the leading dot hides the file,
  // and this shape is what removeStaleTemporaryFiles looks for.
  std::string pattern = joinPath(dir, "." + name + ".XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // makeTemporary fills in the XXXXXX inside the buffer, hence the mutable copy with its NUL.
  int fd = calls().makeTemporary(buffer.data(), O_CLOEXEC);
  if (fd >= 0) {
    tempPath.assign(buffer.data());
  }
  return fd;
}

// Copies a regular file into a new temporary file beside `to`; 0 or errno.
int copyToTemp(const std::string& from, const std::string& to, std::string& tempPath) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return errno;
  }
  struct stat st {};
  ::fstat(in, &st);
  int out = openTempBeside(to, tempPath);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) {
      break;
    }
    if ((err = writeAll(out, buffer, static_cast<size_t>(n))) != 0) {
      break;
    }
  }
  if (err == 0) {
    // The copy takes the source's permission bits and is synced before it is linked into place.
    calls().fchmod(out, st.st_mode & 07777);
    if (calls().fsync(out) != 0) {
      err = errno;
    }
  }
  ::close(in);
  calls().close(out);
  if (err != 0) {
    // On any failure the partial copy is removed, so no temporary file is left behind.
    calls().unlink(tempPath.c_str());
  }
  return err;
}

std::optional<Error> atomicWrite(const std::string& path, const char* data, size_t size, mode_t mode,
                                 FolderSync folderSync = FolderSync::yes) {
  if (path.empty()) {
    // An empty path is reported as a missing file.
    return errnoError(ENOENT, Op::Write, "write", path);
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      return errnoError(EISDIR, Op::Write, "write", path);
    }
    // An existing file keeps its own permission bits, since the rename replaces it with a new
    // inode; `mode` applies only to a new file.
    mode = existing.st_mode & 07777;
  }
  std::string temp;
  int fd = openTempBeside(path, temp);
  if (fd < 0) {
    return errnoError(errno, Op::Write, "write", path);
  }
  int err = writeAll(fd, data, size);
  // fchmod gives the final file `mode` rather than the temporary file's own.
  if (err == 0 && calls().fchmod(fd, mode) != 0) {
    err = errno;
  }
  // The data is synced before the rename, so that after a power loss the target's name never leads
  // to unwritten bytes.
  if (err == 0 && calls().fsync(fd) != 0) {
    err = errno;
  }
  if (calls().close(fd) != 0 && err == 0) {
    err = errno;
  }
  if (err != 0) {
    calls().unlink(temp.c_str());
    return errnoError(err, Op::Write, "write", path);
  }
  int pending = g_failBeforeRename.load();
  // The compare-exchange loop takes one from the count only while it is positive, so concurrent
  // writers each use up one failure. For example, a count of 2 fails the next two writes and lets
  // the third rename.
  while (pending > 0 && !g_failBeforeRename.compare_exchange_weak(pending, pending - 1)) {}
  if (pending > 0) {
    // The temporary file is left in place, as a crash between the write and the rename would leave
    // it.
    return errnoError(EIO, Op::Write, "write (interrupted before rename)", path);
  }
  // rename replaces the target in one step, so readers see the old contents or the new ones, never
  // a mix.
  if (calls().rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    calls().unlink(temp.c_str());
    return errnoError(err, Op::Write, "write", path);
  }
  // Syncing the folder is what makes the rename itself survive a power loss; FolderSync::no skips
  // it.
  if (folderSync == FolderSync::yes && (err = fsyncDirectory(parentPath(path))) != 0) {
    return errnoError(err, Op::Write, "sync the folder of", path);
  }
  return std::nullopt;
}

std::optional<Error> plainWrite(const std::string& path, const char* data, size_t size, mode_t mode) {
  // This writes in place with O_TRUNC and without fsync, so an interrupted write can leave a short
  // or empty file.
  int fd = calls().open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return errnoError(errno, Op::Write, "write", path);
  }
  int err = writeAll(fd, data, size);
  if (calls().close(fd) != 0 && err == 0) {
    err = errno;
  }
  if (err != 0) {
    return errnoError(err, Op::Write, "write", path);
  }
  return std::nullopt;
}

template <typename Entry, typename Make>
Result<std::vector<Entry>> listDirectory(const std::string& path, Make make) {
  // Entries come in readdir order; the callers sort them.
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return errnoError(errno, Op::Read, "list", path);
  }
  std::vector<Entry> entries;
  for (;;) {
    // errno is cleared so that a null from readdir can be told apart: errno 0 means the end,
    // anything else a failure.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) {
        return errnoError(err, Op::Read, "list", path);
      }
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    entries.push_back(make(std::string(name)));
  }
  return entries;
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to nothing counts as missing.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A folder just made is kept by a power loss only once the folder holding it
// is synced: what is written into it is reported saved only after that.
std::optional<Error> syncMadeFolder(const std::string& path) {
  if (int err = fsyncDirectory(parentPath(path)); err != 0) {
    return errnoError(err, Op::Write, "sync the folder of", path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> createDirectory(const std::string& path, bool intermediates, mode_t mode) {
  if (path.empty()) {
    return errnoError(ENOENT, Op::Write, "create the folder", path);
  }
  // The common case is a parent that already exists, which needs a single mkdir.
  if (calls().mkdir(path.c_str(), mode) == 0) {
    return syncMadeFolder(path);
  }
  int err = errno;
  if (err == EEXIST) {
    // An existing folder counts as success only with intermediates; without them, or when the path
    // is not a folder, it is EEXIST.
    if (intermediates && isDirectory(path)) {
      return std::nullopt;
    }
    return errnoError(EEXIST, Op::Write, "create the folder", path);
  }
  // Only a missing parent (ENOENT) leads to making the parents.
  if (err != ENOENT || !intermediates) {
    return errnoError(err, Op::Write, "create the folder", path);
  }
  std::string parent = parentPath(path);
  // parentPath gives "." for "a" and "/" for "/"; stopping when the parent equals the path ends
  // the recursion at the root.
  if (parent.empty() || parent == path) {
    return errnoError(err, Op::Write, "create the folder", path);
  }
  // Ancestors are made first, each one synced into its own parent before its child is made.
  if (auto e = createDirectory(parent, true, mode)) {
    return e;
  }
  if (calls().mkdir(path.c_str(), mode) == 0) {
    return syncMadeFolder(path);
  }
  // An EEXIST here means another creator made the folder in the meantime, which is accepted when
  // it is a folder.
  if (!(errno == EEXIST && isDirectory(path))) {
    return errnoError(errno, Op::Write, "create the folder", path);
  }
  return std::nullopt;
}

namespace {
// A folder is no file to read (EISDIR); anything else that is not a regular
// file is refused as such.
Error notAFile(mode_t mode, const std::string& path) {
  return S_ISDIR(mode) ? errnoError(EISDIR, Op::Read, "read", path) : FileError::notRegularFile(mode, path);
}
}  // namespace

Result<Bytes> readFile(const std::string& path, size_t maxBytes) {
  // What lies at the path is looked at before it is opened, so that no
  // device is opened at all; the opened file is checked again, as the name
  // may have been replaced in between. The open cannot block (a FIFO waits
  // for no writer) nor take a terminal as the controlling one.
  struct stat st {};
  // stat follows links, so a link to a regular file is read.
  if (::stat(path.c_str(), &st) != 0) {
    return errnoError(errno, Op::Read, "read", path);
  }
  if (!S_ISREG(st.st_mode)) {
    return notAFile(st.st_mode, path);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errnoError(errno, Op::Read, "read", path);
  }
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return errnoError(err, Op::Read, "read", path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notAFile(st.st_mode, path);
  }
  // An oversized file is refused before any read. For example, a maxBytes of 100 and a 150-byte
  // file give EFBIG, that is 263.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return errnoError(EFBIG, Op::Read, "read", path);
  }
  Bytes out;
  // The reserve uses the size seen by fstat; the loop still reads until end of file.
  out.reserve(static_cast<size_t>(st.st_size));
  // A file that grows while it is read is refused once it passes the bound:
  // no more than one byte past `maxBytes` is read.
  uint8_t buffer[65536];
  for (;;) {
    // `room` cannot wrap around, because the check below keeps out.size() at or under maxBytes.
    const size_t room = maxBytes - out.size();
    // Asking for room+1 bytes detects growth past the bound. For example, with maxBytes 100 and
    // 100 bytes already read, room is 0, one byte is requested, and any byte that arrives is
    // refused.
    ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room + 1 : sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return errnoError(err, Op::Read, "read", path);
    }
    if (n == 0) {
      break;
    }
    // More bytes than `room` means the file now holds more than maxBytes.
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      ::close(fd);
      return errnoError(EFBIG, Op::Read, "read", path);
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

Result<std::string> readTextFile(const std::string& path, size_t maxBytes) {
  Result<Bytes> bytes = readFile(path, maxBytes);
  if (!bytes) {
    return bytes.error();
  }
  // The bytes are copied unchanged; no text encoding is checked.
  return std::string(bytes->begin(), bytes->end());
}

std::optional<Error> writeFile(const std::string& path, std::string_view contents, mode_t mode) {
  // writeFile takes the in-place path, with no temporary file and no sync.
  return plainWrite(path, contents.data(), contents.size(), mode);
}

std::optional<Error> writeFile(const std::string& path, const Bytes& contents, mode_t mode) {
  return plainWrite(path, reinterpret_cast<const char*>(contents.data()), contents.size(), mode);
}

std::optional<Error> writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode,
                                         FolderSync folderSync) {
  return atomicWrite(path, contents.data(), contents.size(), mode, folderSync);
}

std::optional<Error> writeFileAtomically(const std::string& path, const Bytes& contents, mode_t mode) {
  return atomicWrite(path, reinterpret_cast<const char*>(contents.data()), contents.size(), mode);
}

namespace {

// The move itself, its folders unsynced.
std::optional<Error> moveUnsynced(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) {
    // An empty source or target is reported as ENOENT against `from`.
    return errnoError(ENOENT, Op::Remove, "move", from);
  }
  // renameNoReplace fails with EEXIST instead of replacing an existing target.
  if (calls().renameNoReplace(from.c_str(), to.c_str()) == 0) {
    return std::nullopt;
  }
  int err = errno;
  // EINVAL and ENOSYS are taken as the no-replace rename being unavailable, and EXDEV as the two
  // paths lying on different file systems.
  if (err == EINVAL || err == ENOSYS || err == EXDEV) {
    struct stat st {};
    // lstat does not follow a link, so a link is moved as itself and takes the rename branch.
    if (::lstat(from.c_str(), &st) != 0) {
      return errnoError(errno, Op::Remove, "move", from);
    }
    if (!S_ISREG(st.st_mode)) {
      // A folder cannot be hard-linked: check, then rename (best effort).
      if (err == EXDEV) {
        return errnoError(EXDEV, Op::Write, "move", from);
      }
      struct stat target {};
      // Any existing name at `to`, even a dangling link, gives EEXIST before the rename.
      if (::lstat(to.c_str(), &target) == 0) {
        return errnoError(EEXIST, Op::Write, "move to", to);
      }
      if (calls().rename(from.c_str(), to.c_str()) != 0) {
        return errnoError(errno, Op::Write, "move", from);
      }
      return std::nullopt;
    }
    std::string source = from;
    std::string temp;
    if (err == EXDEV) {
      // Across file systems, the file is first copied into a temporary file beside `to`, on the
      // target's file system, and linked from there.
      if (int e = copyToTemp(from, to, temp); e != 0) {
        return errnoError(e, Op::Write, "move", from);
      }
      source = temp;
    }
    // link() never replaces an existing name.
    if (calls().link(source.c_str(), to.c_str()) != 0) {
      int e = errno;
      if (!temp.empty()) {
        calls().unlink(temp.c_str());
      }
      return errnoError(e, Op::Write, "move to", to);
    }
    // The link at `to` keeps the data once the temporary name goes.
    if (!temp.empty()) {
      calls().unlink(temp.c_str());
    }
    // The source name is removed last, so any failure before this leaves the item at `from`.
    calls().unlink(from.c_str());
    return std::nullopt;
  }
  if (err == EEXIST || err == ENOTEMPTY) {
    // Either error from the no-replace rename means the target is taken, and both are reported as
    // EEXIST, that is 516.
    return errnoError(EEXIST, Op::Write, "move to", to);
  }
  // Other errors use the Remove operation, so a missing source gives code 4.
  return errnoError(err, Op::Remove, "move", from);
}

// The new entry first: until the source's folder is synced, a power loss
// finds the item in one place or both, never in neither.
std::optional<Error> syncMoveFolders(const std::string& from, const std::string& to) {
  const std::string source = parentPath(from);
  const std::string destination = parentPath(to);
  if (std::optional<Error> error = syncFolder(destination)) {
    return error;
  }
  // When both paths share a folder, that folder is synced only once.
  return source == destination ? std::nullopt : syncFolder(source);
}

}  // namespace

std::optional<Error> syncFolder(const std::string& path) {
  if (int err = fsyncDirectory(path); err != 0) {
    return errnoError(err, Op::Write, "sync the folder", path);
  }
  return std::nullopt;
}

std::optional<Error> moveItem(const std::string& from, const std::string& to, FolderSync folderSync) {
  if (std::optional<Error> error = moveUnsynced(from, to)) {
    return error;
  }
  return folderSync == FolderSync::yes ? syncMoveFolders(from, to) : std::nullopt;
}

std::optional<Error> removeItem(const std::string& path, FolderSync folderSync) {
  struct stat st {};
  // lstat means a link itself is removed, not what it points to, and a missing item is an error
  // (code 4) rather than a success.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    return errnoError(path.empty() ? ENOENT : errno, Op::Remove, "remove", path);
  }
  // removeAll takes a folder with all its contents and reports failure as an error_code that holds
  // an errno.
  std::error_code ec = calls().removeAll(path.c_str());
  if (ec) {
    return errnoError(ec.value(), Op::Remove, "remove", path);
  }
  // Only the parent of the removed item is synced.
  return folderSync == FolderSync::yes ? syncFolder(parentPath(path)) : std::nullopt;
}

Result<std::vector<std::string>> contentsOfDirectory(const std::string& path) {
  auto r = listDirectory<std::string>(path, [](std::string name) { return name; });
  if (r) {
    // Names are sorted by byte value.
    std::sort(r->begin(), r->end());
  }
  return r;
}

Result<std::vector<DirectoryEntry>> contentsOfDirectoryWithDates(const std::string& path) {
  auto r = listDirectory<DirectoryEntry>(path, [&](std::string name) {
    DirectoryEntry entry;
    struct statx st {};
    // The dates are a link's own. When statx fails, the entry keeps its default creation date and
    // is still listed.
    if (statxPath(joinPath(path, name), AT_SYMLINK_NOFOLLOW, &st) == 0) {
      entry.creationDate = attributesFrom(st).creationDate;
    }
    entry.name = std::move(name);
    return entry;
  });
  if (r) {
    std::sort(r->begin(), r->end(), [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  }
  return r;
}

void walk(const std::string& root, const std::function<void(const WalkEntry&)>& visit,
          const std::function<void(const Error&)>& onError) {
  // A depth-first walk that uses an explicit stack; the root itself is never passed to `visit`.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    auto names = contentsOfDirectory(dir);
    if (!names) {
      if (onError) {
        onError(names.error());
      }
      continue;
    }
    // Visit in name order; push subfolders reversed so they pop in order.
    std::vector<std::string> subfolders;
    for (const std::string& name : *names) {
      // Names starting with '.' are skipped, so hidden folders are not entered either.
      if (name.empty() || name[0] == '.') {
        continue;
      }
      WalkEntry entry;
      entry.path = joinPath(dir, name);
      struct statx st {};
      // Links are not followed, so a link to a folder is visited but not entered, and the walk
      // cannot loop.
      if (int err = statxPath(entry.path, AT_SYMLINK_NOFOLLOW, &st); err != 0) {
        if (onError) {
          onError(errnoError(err, Op::Read, "examine", entry.path));
        }
        continue;
      }
      entry.isRegularFile = S_ISREG(st.stx_mode);
      entry.isDirectory = S_ISDIR(st.stx_mode);
      entry.size = st.stx_size;
      visit(entry);
      if (entry.isDirectory) {
        subfolders.push_back(entry.path);
      }
    }
    // For example, subfolders [a, b] are pushed as b then a, so a and all of its tree are walked
    // before b.
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
}

Result<FileAttributes> attributes(const std::string& path) {
  struct statx st {};
  if (path.empty()) {
    // The Remove operation makes a missing item code 4, as the header gives for attributes.
    return errnoError(ENOENT, Op::Remove, "read the attributes of", path);
  }
  if (int err = statxPath(path, AT_SYMLINK_NOFOLLOW, &st); err != 0) {
    return errnoError(err, Op::Remove, "read the attributes of", path);
  }
  return attributesFrom(st);
}

Result<uint64_t> fileSize(const std::string& path) {
  auto a = attributes(path);
  if (!a) {
    return a.error();
  }
  // For a link this is the link's own size, since attributes does not follow links.
  return a->size;
}

std::optional<Error> excludeFromBackup(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    return errnoError(path.empty() ? ENOENT : errno, Op::Remove, "exclude from backup", path);
  }
  return std::nullopt;
}

std::optional<Error> setPermissions(const std::string& path, mode_t mode) {
  // The mask keeps only the permission, setuid, setgid and sticky bits.
  if (::chmod(path.c_str(), mode & 07777) != 0) {
    return errnoError(errno, Op::Write, "change the permissions of", path);
  }
  return std::nullopt;
}

std::optional<Error> restrictToOwner(const std::string& path) {
  struct stat st {};
  // A missing item, a link, or a file with no group or other bits is left as it is, and no error
  // is returned.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) {
    return std::nullopt;
  }
  // 07700 clears the group and other bits; for example, 0644 becomes 0600.
  return setPermissions(path, st.st_mode & 07700);
}

std::string unwritableReason(const std::string& path, int known) {
  int err = known;
  if (err == 0) {
    int fd = -1;
    do {
      // When no errno is known, a probe open for writing finds one. O_NONBLOCK keeps a FIFO from
      // waiting, and O_NOFOLLOW refuses a link.
      fd = calls().open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      calls().close(fd);
    } else {
      err = errno;
    }
  }
  // When the probe open succeeds, there is no errno to report, so a generic reason is given.
  return err != 0 ? std::strerror(err) : "the file cannot be opened for writing";
}

std::optional<Error> ensurePrivateFile(const std::string& path) {
  int fd = -1;
  do {
    // O_EXCL creates the file with 0600 only where no name exists; O_NOFOLLOW refuses a link at
    // the name.
    fd = calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    calls().close(fd);
    return std::nullopt;
  }
  // Any failure other than an existing name is reported; an existing file only has its group and
  // other bits removed.
  if (errno != EEXIST) {
    return errnoError(errno, Op::Write, "create", path);
  }
  return restrictToOwner(path);
}

double processStartTime() {
  // The value is computed once, on first use, by a function-local static.
  static const double start = [] {
    // Field 22 of /proc/self/stat: clock ticks from boot to the start. The
    // boot moment is the wall clock minus the time since boot; truncating
    // the ticks can only make the start earlier, never later.
    double result = 0;
    std::FILE* file = std::fopen("/proc/self/stat", "re");
    if (file == nullptr) {
      return result;
    }
    char buffer[1024] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    std::string_view stat(buffer, n);
    size_t close = stat.rfind(')');  // the command name may hold spaces
    if (close == std::string_view::npos) {
      return result;
    }
    // Skipping ") " starts `rest` at field 3. For example, "1234 (my app) S 1 ..." leaves "S 1
    // ...".
    std::string rest(stat.substr(close + 2));
    unsigned long long ticks = 0;
    // Fields 3 to 21 come before the start time.
    if (std::sscanf(rest.c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &ticks) != 1) {
      return result;
    }
    timespec wall{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // The boot moment is the wall-clock time minus the time since boot.
    const double bootedAt = (static_cast<double>(wall.tv_sec) - static_cast<double>(boot.tv_sec)) +
                            (static_cast<double>(wall.tv_nsec) - static_cast<double>(boot.tv_nsec)) / 1e9;
    // One second of slack for the two clock readings and a wall clock set meanwhile.
    return bootedAt + static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) - 1.0;
  }();
  return start;
}

size_t removeStaleTemporaryFiles(const std::string& folder,
                                 const std::function<bool(std::string_view name)>& isOwnName) {
  auto names = contentsOfDirectory(folder);
  if (!names) {
    return 0;
  }
  constexpr size_t kRandomPart = 6;  // the XXXXXX of mkostemp
  const double started = processStartTime();
  size_t removed = 0;
  for (const std::string& entry : *names) {
    std::string_view name(entry);
    // The shortest match is nine characters: a dot, one name character, a dot and six random
    // characters. For example, ".store.db.a1B2c3" names "store.db".
    if (name.size() < 1 + 1 + 1 + kRandomPart || name.front() != '.' || name[name.size() - kRandomPart - 1] != '.') {
      continue;
    }
    std::string_view random = name.substr(name.size() - kRandomPart);
    if (!std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) ||
        !isOwnName(name.substr(1, name.size() - kRandomPart - 2))) {
      continue;
    }
    std::string path = joinPath(folder, entry);
    struct statx st {};
    // Only regular files last modified before this process started are removed; a newer one may
    // belong to a write this run is still making.
    if (statxPath(path, AT_SYMLINK_NOFOLLOW, &st) != 0 || !S_ISREG(st.stx_mode) || toSeconds(st.stx_mtime) >= started) {
      continue;
    }
    if (calls().unlink(path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

size_t removeStaleTemporaryFilesOf(const std::string& path) {
  // These are never destroyed, so they stay usable while the process exits.
  static auto* const mutex = new std::mutex();
  static auto* const looked = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(*mutex);
    // Each path is cleaned at most once per process; later calls return 0 at once.
    if (!looked->insert(path).second) {
      return 0;
    }
  }
  const std::string fileName = lastPathComponent(path);
  // Only leftovers of this exact file name match; for example, "/d/store.db" clears
  // "/d/.store.db.XXXXXX" files.
  return removeStaleTemporaryFiles(parentPath(path), [&](std::string_view name) { return name == fileName; });
}

Result<std::string> createTemporaryFile(const std::string& directory, const std::string& prefix) {
  std::string dir = directory.empty() ? temporaryDirectory() : directory;
  // For example, an empty directory and prefix give "/tmp/tmp.XXXXXX" when TMPDIR is unset. With
  // no leading dot, removeStaleTemporaryFiles never matches such names.
  std::string pattern = joinPath(dir, (prefix.empty() ? std::string("tmp") : prefix) + ".XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = calls().makeTemporary(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    return errnoError(errno, Op::Write, "create a temporary file in", dir);
  }
  // The file is left on disk, empty, and only its name is returned.
  calls().close(fd);
  return std::string(buffer.data());
}

std::string temporaryDirectory() {
  std::string t = environmentText("TMPDIR");
  // An empty or relative TMPDIR is ignored.
  if (!t.empty() && t[0] == '/') return t;
  return "/tmp";
}

std::string joinPath(std::string_view base, std::string_view component) {
  // An empty base returns the component unchanged; otherwise one slash joins them, so "a/" and
  // "/b" give "a/b".
  if (base.empty()) {
    return std::string(component);
  }
  std::string out(base);
  if (out.back() != '/') {
    out.push_back('/');
  }
  while (!component.empty() && component.front() == '/') {
    component.remove_prefix(1);
  }
  out.append(component);
  return out;
}

std::string parentPath(std::string_view path) {
  // Trailing slashes are dropped, but a lone "/" is kept. For example, "/a/b/" gives "/a", "b"
  // gives "." and "/b" gives "/".
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return std::string(path.substr(0, slash));
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  size_t slash = path.rfind('/');
  // For example, "/a/b/" gives "b", "/" gives "/" and "b" gives "b".
  return std::string(slash == std::string_view::npos || path == "/" ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  std::string name = lastPathComponent(path);
  size_t dot = name.rfind('.');
  // A dot at the start, as in ".profile", is no extension; "a.tar.gz" gives "gz" and "a." gives
  // "".
  if (dot == std::string::npos || dot == 0 || name == "/") {
    return {};
  }
  return name.substr(dot + 1);
}

std::string appendingPathExtension(std::string_view path, std::string_view extension) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  std::string name = lastPathComponent(path);
  // The path comes back unchanged for an empty extension or path, the root, "." or "..".
  // Otherwise, for example, "/a/b/" with "txt" gives "/a/b.txt".
  if (extension.empty() || path.empty() || name == "/" || name == "." || name == "..") {
    return std::string(path);
  }
  return std::string(path) + "." + std::string(extension);
}

namespace testing {
// A new count replaces any count still pending.
void failAtomicWritesBeforeRename(int count) { g_failBeforeRename.store(count); }
}  // namespace testing

}  // namespace platform::fs
