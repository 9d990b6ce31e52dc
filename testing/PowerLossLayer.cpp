#include "testing/PowerLossLayer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/dispatch/ExitDrain.h"

namespace testkit {

namespace fsys = std::filesystem;

namespace {

std::string readWhole(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  for (std::string part; std::getline(stream, part, '/');) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// The disk as a power loss sees it: each node's synced contents or entries
// beside its current entries.
class DiskModel {
 public:
  DiskModel() { m_nodes.push_back({true, {}, {}, {}}); }

  void apply(const PowerLossLayer::Step& step) {
    using Kind = PowerLossLayer::Kind;
    switch (step.kind) {
      case Kind::createFile:
        place(step.path, add(false));
        break;
      case Kind::makeFolder:
        place(step.path, add(true));
        break;
      case Kind::syncFile:
        if (std::optional<size_t> node = find(step.path)) m_nodes[*node].synced = step.contents;
        break;
      case Kind::syncFolder:
        if (std::optional<size_t> node = find(step.path)) m_nodes[*node].syncedEntries = m_nodes[*node].entries;
        break;
      case Kind::rename:
        if (std::optional<size_t> node = find(step.path)) {
          detach(step.path);
          place(step.target, *node);
        }
        break;
      case Kind::link:
        if (std::optional<size_t> node = find(step.path)) place(step.target, *node);
        break;
      case Kind::remove:
        detach(step.path);
        break;
    }
  }

  // Writes what the synced entries lead to from the root into `folder`.
  void materialize(const fsys::path& folder, size_t node = 0, int depth = 0) const {
    if (depth > 64) return;  // a folder linked into itself
    for (const auto& [name, child] : m_nodes[node].syncedEntries) {
      const fsys::path path = folder / name;
      if (m_nodes[child].folder) {
        fsys::create_directory(path);
        materialize(path, child, depth + 1);
      } else {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << m_nodes[child].synced;
      }
    }
  }

  // The synced state of a file or folder found below the root now.
  void adopt(const std::string& path, bool folder, const std::string& contents) {
    const size_t node = add(folder);
    m_nodes[node].synced = contents;
    place(path, node);
    if (std::optional<size_t> parent = find(parentOf(path))) m_nodes[*parent].syncedEntries = m_nodes[*parent].entries;
  }

 private:
  struct Node {
    bool folder;
    std::string synced;
    std::map<std::string, size_t> entries;
    std::map<std::string, size_t> syncedEntries;
  };

  static std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  static std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  size_t add(bool folder) {
    m_nodes.push_back({folder, {}, {}, {}});
    return m_nodes.size() - 1;
  }
  std::optional<size_t> find(const std::string& path) const {
    size_t node = 0;
    for (const std::string& part : components(path)) {
      auto found = m_nodes[node].entries.find(part);
      if (found == m_nodes[node].entries.end()) return std::nullopt;
      node = found->second;
    }
    return node;
  }
  void place(const std::string& path, size_t node) {
    if (std::optional<size_t> parent = find(parentOf(path))) m_nodes[*parent].entries[nameOf(path)] = node;
  }
  void detach(const std::string& path) {
    if (std::optional<size_t> parent = find(parentOf(path))) m_nodes[*parent].entries.erase(nameOf(path));
  }

  std::vector<Node> m_nodes;
};

}  // namespace

// SQLite's files under the layer: a file system that hands every call to
// the unix one (always given that one's own object, whose data its calls
// use) and tells the installed layer what decides the disk's state.
struct PowerLossLayer::SqliteFiles {
  // A file: its path (none for SQLite's nameless temporary files) and the
  // unix file system's file right behind it.
  struct File {
    sqlite3_file base;
    std::string* path;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static_assert(sizeof(File) % alignof(std::max_align_t) == 0, "the unix file right behind it stays aligned");

  // The folders the unix file system opened, to sync them, during one call
  // made through this file system on this thread.
  struct Call {
    Call() : m_outer(t_folders) { t_folders = &m_folders; }
    ~Call() { t_folders = m_outer; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    const std::vector<std::string>& folders() const { return m_folders; }

   private:
    std::vector<std::string> m_folders;
    std::vector<std::string>* m_outer;
  };

  static inline std::atomic<PowerLossLayer*> s_layer{nullptr};
  static inline sqlite3_vfs* s_unix = nullptr;
  static inline sqlite3_vfs* s_previousDefault = nullptr;
  static inline sqlite3_vfs s_vfs{};
  static inline sqlite3_io_methods s_methods{};
  static inline thread_local std::vector<std::string>* t_folders = nullptr;
  using OpenCall = int (*)(const char*, int, int);
  using OpenDirectoryCall = int (*)(const char*, int*);
  static inline OpenCall s_open = nullptr;
  static inline OpenDirectoryCall s_openDirectory = nullptr;

  static void install(PowerLossLayer* layer) {
    static std::once_flag once;
    std::call_once(once, [] {
      sqlite3_initialize();
      s_unix = sqlite3_vfs_find("unix");
      buildFileSystem();
    });
    // The system calls in force are watched while the layer lives and put
    // back after it, so that another test seam replacing them (a read-only
    // disk) may be made and dropped inside or around the layer.
    s_open = reinterpret_cast<OpenCall>(s_unix->xGetSystemCall(s_unix, "open"));
    s_openDirectory = reinterpret_cast<OpenDirectoryCall>(s_unix->xGetSystemCall(s_unix, "openDirectory"));
    s_unix->xSetSystemCall(s_unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&watchedOpen));
    s_unix->xSetSystemCall(s_unix, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(&watchedOpenDirectory));
    s_previousDefault = sqlite3_vfs_find(nullptr);
    s_layer.store(layer);
    sqlite3_vfs_register(&s_vfs, 1);
  }
  static void uninstall() {
    s_layer.store(nullptr);
    sqlite3_vfs_unregister(&s_vfs);
    if (s_previousDefault != nullptr && s_previousDefault != &s_vfs) sqlite3_vfs_register(s_previousDefault, 1);
    s_unix->xSetSystemCall(s_unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(s_open));
    s_unix->xSetSystemCall(s_unix, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(s_openDirectory));
  }

  // --- the unix file system's system calls, watched ---

  static int watchedOpen(const char* path, int flags, int mode) {
    const int fd = s_open(path, flags, mode);
    // Inside a call of this file system the call itself reports what it did.
    if (fd >= 0 && t_folders == nullptr && (flags & (O_WRONLY | O_RDWR)) != 0) unobserved(path);
    return fd;
  }
  static int watchedOpenDirectory(const char* file, int* fd) {
    const int result = s_openDirectory(file, fd);
    if (result == SQLITE_OK) {
      if (t_folders != nullptr) {
        t_folders->push_back(fsys::path(file).parent_path().string());
      } else {
        unobserved(file);
      }
    }
    return result;
  }
  static void unobserved(const char* path) {
    if (PowerLossLayer* layer = s_layer.load()) layer->noteUnobserved(path);
  }

  // --- the file system ---

  static void buildFileSystem() {
    s_vfs = *s_unix;
    s_vfs.iVersion = 3;
    s_vfs.zName = "power-loss";
    s_vfs.pNext = nullptr;
    s_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_unix->szOsFile;
    s_vfs.xOpen = &openFile;
    s_vfs.xDelete = &deleteFile;
    s_vfs.xAccess = [](sqlite3_vfs*, const char* path, int flags, int* out) {
      return s_unix->xAccess(s_unix, path, flags, out);
    };
    s_vfs.xFullPathname = [](sqlite3_vfs*, const char* path, int size, char* out) {
      return s_unix->xFullPathname(s_unix, path, size, out);
    };
    s_vfs.xDlOpen = [](sqlite3_vfs*, const char* path) { return s_unix->xDlOpen(s_unix, path); };
    s_vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { s_unix->xDlError(s_unix, size, out); };
    s_vfs.xDlSym = [](sqlite3_vfs*, void* library, const char* name) { return s_unix->xDlSym(s_unix, library, name); };
    s_vfs.xDlClose = [](sqlite3_vfs*, void* library) { s_unix->xDlClose(s_unix, library); };
    s_vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) { return s_unix->xRandomness(s_unix, size, out); };
    s_vfs.xSleep = [](sqlite3_vfs*, int microseconds) { return s_unix->xSleep(s_unix, microseconds); };
    s_vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return s_unix->xCurrentTime(s_unix, out); };
    s_vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return s_unix->xGetLastError(s_unix, size, out); };
    s_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) { return s_unix->xCurrentTimeInt64(s_unix, out); };
    s_vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
      return s_unix->xSetSystemCall(s_unix, name, call);
    };
    s_vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) { return s_unix->xGetSystemCall(s_unix, name); };
    s_vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) { return s_unix->xNextSystemCall(s_unix, name); };

    s_methods.iVersion = 3;
    s_methods.xClose = [](sqlite3_file* file) {
      File* ours = of(file);
      const int result = ours->real()->pMethods->xClose(ours->real());
      delete ours->path;
      ours->path = nullptr;
      return result;
    };
    s_methods.xRead = [](sqlite3_file* file, void* out, int size, sqlite3_int64 offset) {
      return real(file)->pMethods->xRead(real(file), out, size, offset);
    };
    s_methods.xWrite = [](sqlite3_file* file, const void* data, int size, sqlite3_int64 offset) {
      return real(file)->pMethods->xWrite(real(file), data, size, offset);
    };
    s_methods.xTruncate = [](sqlite3_file* file, sqlite3_int64 size) {
      return real(file)->pMethods->xTruncate(real(file), size);
    };
    s_methods.xSync = &syncFile;
    s_methods.xFileSize = [](sqlite3_file* file, sqlite3_int64* out) {
      return real(file)->pMethods->xFileSize(real(file), out);
    };
    s_methods.xLock = [](sqlite3_file* file, int lock) { return real(file)->pMethods->xLock(real(file), lock); };
    s_methods.xUnlock = [](sqlite3_file* file, int lock) { return real(file)->pMethods->xUnlock(real(file), lock); };
    s_methods.xCheckReservedLock = [](sqlite3_file* file, int* out) {
      return real(file)->pMethods->xCheckReservedLock(real(file), out);
    };
    s_methods.xFileControl = [](sqlite3_file* file, int op, void* argument) {
      return real(file)->pMethods->xFileControl(real(file), op, argument);
    };
    s_methods.xSectorSize = [](sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); };
    s_methods.xDeviceCharacteristics = [](sqlite3_file* file) {
      return real(file)->pMethods->xDeviceCharacteristics(real(file));
    };
    // The shared-memory file a write-ahead log maps is rebuilt from the log
    // after a power loss: only its opening is this file system's own.
    s_methods.xShmMap = [](sqlite3_file* file, int region, int size, int extend, void volatile** out) {
      Call call;
      return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
    };
    s_methods.xShmLock = [](sqlite3_file* file, int offset, int count, int flags) {
      return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
    };
    s_methods.xShmBarrier = [](sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); };
    s_methods.xShmUnmap = [](sqlite3_file* file, int remove) {
      return real(file)->pMethods->xShmUnmap(real(file), remove);
    };
    s_methods.xFetch = [](sqlite3_file* file, sqlite3_int64 offset, int size, void** out) {
      return real(file)->pMethods->xFetch(real(file), offset, size, out);
    };
    s_methods.xUnfetch = [](sqlite3_file* file, sqlite3_int64 offset, void* page) {
      return real(file)->pMethods->xUnfetch(real(file), offset, page);
    };
  }

  static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
  static sqlite3_file* real(sqlite3_file* file) { return of(file)->real(); }

  static int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* ours = of(file);
    ours->base.pMethods = nullptr;
    ours->path = nullptr;
    struct stat before {};
    const bool existed = name != nullptr && ::lstat(name, &before) == 0;
    Call call;
    const int result = s_unix->xOpen(s_unix, name, ours->real(), flags, outFlags);
    if (ours->real()->pMethods == nullptr) return result;
    ours->base.pMethods = &s_methods;
    if (name != nullptr) ours->path = new std::string(name);
    if (result == SQLITE_OK && name != nullptr && !existed && (flags & SQLITE_OPEN_CREATE) != 0) {
      report(Kind::createFile, name, {}, call.folders());
    }
    return result;
  }

  static int syncFile(sqlite3_file* file, int flags) {
    File* ours = of(file);
    Call call;
    const int result = ours->real()->pMethods->xSync(ours->real(), flags);
    if (result == SQLITE_OK && ours->path != nullptr) {
      report(Kind::syncFile, ours->path->c_str(), contents(ours->real(), *ours->path), call.folders());
    }
    return result;
  }

  static int deleteFile(sqlite3_vfs*, const char* path, int syncFolder) {
    Call call;
    const int result = s_unix->xDelete(s_unix, path, syncFolder);
    if (result == SQLITE_OK) report(Kind::remove, path, {}, call.folders());
    return result;
  }

  // The whole file as the connection reads it, when the layer records it.
  static std::string contents(sqlite3_file* file, const std::string& path) {
    PowerLossLayer* layer = s_layer.load();
    std::string below;
    if (layer == nullptr || !layer->relative(path.c_str(), &below)) return {};
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    constexpr sqlite3_int64 kChunk = 1 << 16;
    for (sqlite3_int64 offset = 0; offset < size; offset += kChunk) {
      const int length = static_cast<int>(std::min(kChunk, size - offset));
      if (file->pMethods->xRead(file, bytes.data() + offset, length, offset) != SQLITE_OK) break;
    }
    return bytes;
  }

  static void report(Kind kind, const char* path, std::string contents, const std::vector<std::string>& folders) {
    if (PowerLossLayer* layer = s_layer.load()) layer->recordSqlite(kind, path, std::move(contents), folders);
  }
};

PowerLossLayer::PowerLossLayer(std::string root)
    : m_root(fsys::path(root).lexically_normal().string()), m_previous(&FileWriteCalls::current()) {
  std::vector<fsys::path> found;
  for (const fsys::directory_entry& entry : fsys::recursive_directory_iterator(m_root)) found.push_back(entry.path());
  for (const fsys::path& path : found) {  // parents before their children
    const std::string below = fsys::relative(path, m_root).string();
    const bool folder = fsys::is_directory(fsys::symlink_status(path));
    m_initial.push_back({folder ? Kind::makeFolder : Kind::createFile, below, {}, folder ? "" : readWhole(path)});
  }
  platform::fs::FileWriteCalls::setLayer(this);
  SqliteFiles::install(this);
  m_installed = true;
}

PowerLossLayer::~PowerLossLayer() { stop(); }

size_t PowerLossLayer::steps() const {
  std::lock_guard lock(m_mutex);
  return m_steps.size();
}

std::vector<std::string> PowerLossLayer::unobserved() const {
  std::lock_guard lock(m_mutex);
  return m_unobserved;
}

void PowerLossLayer::stop() {
  if (!m_installed) return;
  platform::fs::FileWriteCalls::setLayer(m_previous);
  SqliteFiles::uninstall();
  m_installed = false;
}

bool PowerLossLayer::relative(const char* path, std::string* below) const {
  const std::string normal = fsys::path(path).lexically_normal().string();
  if (normal == m_root) {
    below->clear();
    return true;
  }
  if (normal.size() <= m_root.size() || normal.compare(0, m_root.size(), m_root) != 0 || normal[m_root.size()] != '/') {
    return false;
  }
  *below = normal.substr(m_root.size() + 1);
  return true;
}

void PowerLossLayer::record(Step step) {
  std::lock_guard lock(m_mutex);
  m_steps.push_back(std::move(step));
}

void PowerLossLayer::recordSqlite(Kind kind, const char* path, std::string contents,
                                  const std::vector<std::string>& foldersSynced) {
  std::string below;
  if (relative(path, &below)) record({kind, below, {}, std::move(contents)});
  for (const std::string& folder : foldersSynced) {
    if (relative(folder.c_str(), &below)) record({Kind::syncFolder, below, {}, {}});
  }
}

void PowerLossLayer::noteUnobserved(const char* path) {
  std::string below;
  if (!relative(path, &below)) return;
  std::lock_guard lock(m_mutex);
  m_unobserved.push_back(below);
}

int PowerLossLayer::makeTemporary(char* pattern, int flags) {
  const int fd = m_previous->makeTemporary(pattern, flags);
  std::string below;
  if (fd >= 0 && relative(pattern, &below)) {
    record({Kind::createFile, below, {}, {}});
    std::lock_guard lock(m_mutex);
    m_open[fd] = {pattern, false};
  }
  return fd;
}

int PowerLossLayer::open(const char* path, int flags, mode_t mode) {
  struct stat before {};
  const bool existed = ::lstat(path, &before) == 0;
  const int fd = m_previous->open(path, flags, mode);
  std::string below;
  if (fd >= 0 && relative(path, &below)) {
    if ((flags & O_CREAT) != 0 && !existed) record({Kind::createFile, below, {}, {}});
    std::lock_guard lock(m_mutex);
    m_open[fd] = {path, (flags & O_DIRECTORY) != 0};
  }
  return fd;
}

ssize_t PowerLossLayer::write(int fd, const void* data, size_t size) { return m_previous->write(fd, data, size); }

int PowerLossLayer::fchmod(int fd, mode_t mode) { return m_previous->fchmod(fd, mode); }

int PowerLossLayer::fsync(int fd) {
  const int result = m_previous->fsync(fd);
  std::optional<Open> open;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_open.find(fd);
    if (found != m_open.end()) open = found->second;
  }
  std::string below;
  if (result == 0 && open && relative(open->path.c_str(), &below)) {
    if (open->folder) {
      record({Kind::syncFolder, below, {}, {}});
    } else {
      // The file's contents as synced, read through the descriptor's own file.
      record({Kind::syncFile, below, {}, readWhole("/proc/self/fd/" + std::to_string(fd))});
    }
  }
  return result;
}

int PowerLossLayer::close(int fd) {
  {
    std::lock_guard lock(m_mutex);
    m_open.erase(fd);
  }
  return m_previous->close(fd);
}

int PowerLossLayer::rename(const char* from, const char* to) {
  const int result = m_previous->rename(from, to);
  std::string source, target;
  if (result == 0 && relative(from, &source) && relative(to, &target)) record({Kind::rename, source, target, {}});
  return result;
}

int PowerLossLayer::renameNoReplace(const char* from, const char* to) {
  const int result = m_previous->renameNoReplace(from, to);
  std::string source, target;
  if (result == 0 && relative(from, &source) && relative(to, &target)) record({Kind::rename, source, target, {}});
  return result;
}

int PowerLossLayer::link(const char* from, const char* to) {
  const int result = m_previous->link(from, to);
  std::string source, target;
  if (result == 0 && relative(from, &source) && relative(to, &target)) record({Kind::link, source, target, {}});
  return result;
}

int PowerLossLayer::unlink(const char* path) {
  const int result = m_previous->unlink(path);
  std::string below;
  if (result == 0 && relative(path, &below)) record({Kind::remove, below, {}, {}});
  return result;
}

int PowerLossLayer::mkdir(const char* path, mode_t mode) {
  const int result = m_previous->mkdir(path, mode);
  std::string below;
  if (result == 0 && relative(path, &below)) record({Kind::makeFolder, below, {}, {}});
  return result;
}

std::error_code PowerLossLayer::removeAll(const char* path) {
  const std::error_code result = m_previous->removeAll(path);
  std::string below;
  if (!result && relative(path, &below)) record({Kind::remove, below, {}, {}});
  return result;
}

void PowerLossLayer::restoreAfterPowerLoss(size_t step) const {
  DiskModel disk;
  for (const Step& initial : m_initial) {
    disk.adopt(initial.path, initial.kind == Kind::makeFolder, initial.contents);
  }
  {
    std::lock_guard lock(m_mutex);
    for (size_t index = 0; index < step && index < m_steps.size(); ++index) disk.apply(m_steps[index]);
  }
  for (const fsys::directory_entry& entry : fsys::directory_iterator(m_root)) fsys::remove_all(entry.path());
  disk.materialize(m_root);
}

void expectSavesSurvivePowerLoss(const std::string& root, const std::vector<std::function<void()>>& saves,
                                 const std::function<void(size_t reported, size_t begun)>& check) {
  PowerLossLayer layer(root);
  std::vector<size_t> begunAt;
  std::vector<size_t> reportedAt;
  for (const std::function<void()>& save : saves) {
    begunAt.push_back(layer.steps());
    save();
    reportedAt.push_back(layer.steps());
  }
  // What the saves queued on the stores' queues (a monitor line's save, a
  // delayed write) runs before the layer goes: nothing may be writing
  // through it then.
  EXPECT_TRUE(platform::ExitDrain::drain());
  layer.stop();
  EXPECT_EQ(layer.unobserved(), std::vector<std::string>())
      << "SQLite connections opened before the layer changed these files: open the stores under it";
  for (size_t step = 0; step <= layer.steps(); ++step) {
    size_t reported = 0;
    size_t begun = 0;
    while (reported < reportedAt.size() && reportedAt[reported] <= step) ++reported;
    // A save begun at this step has done none of its own steps yet.
    while (begun < begunAt.size() && begunAt[begun] < step) ++begun;
    begun = std::max(begun, reported);
    SCOPED_TRACE("power lost after step " + std::to_string(step) + " of " + std::to_string(layer.steps()) + ", " +
                 std::to_string(reported) + " saves reported");
    layer.restoreAfterPowerLoss(step);
    check(reported, begun);
  }
}

void expectSurvivingValue(const std::optional<std::string>& found,
                          const std::vector<std::optional<std::string>>& states, size_t reported, size_t begun) {
  // The state before any change is none.
  bool allowed = reported == 0 && !found;
  const size_t first = reported > 0 ? reported - 1 : 0;
  for (size_t index = first; index < begun && index < states.size(); ++index) {
    allowed = allowed || states[index] == found;
  }
  EXPECT_TRUE(allowed) << "holds " << (found ? "\"" + *found + "\"" : std::string("nothing")) << " after " << reported
                       << " reported changes";
}

void expectSurvivingValue(const std::optional<std::string>& found, const std::vector<std::string>& saved,
                          size_t reported, size_t begun) {
  expectSurvivingValue(found, std::vector<std::optional<std::string>>(saved.begin(), saved.end()), reported, begun);
}

std::optional<std::string> sqliteRows(const std::string& path, const std::string& query) {
  sqlite3* db = nullptr;
  std::optional<std::string> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      rows = "";
      int result = SQLITE_ROW;
      while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        *rows += (rows->empty() ? "" : ",") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
      if (result != SQLITE_DONE) rows = "<error " + std::to_string(result) + ">";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace testkit
