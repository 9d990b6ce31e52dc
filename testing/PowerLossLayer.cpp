#include "testing/PowerLossLayer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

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

PowerLossLayer::PowerLossLayer(std::string root) : m_root(fsys::path(root).lexically_normal().string()) {
  std::vector<fsys::path> found;
  for (const fsys::directory_entry& entry : fsys::recursive_directory_iterator(m_root)) found.push_back(entry.path());
  for (const fsys::path& path : found) {  // parents before their children
    const std::string below = fsys::relative(path, m_root).string();
    const bool folder = fsys::is_directory(fsys::symlink_status(path));
    m_initial.push_back({folder ? Kind::makeFolder : Kind::createFile, below, {}, folder ? "" : readWhole(path)});
  }
  platform::fs::FileWriteCalls::setLayer(this);
  m_installed = true;
}

PowerLossLayer::~PowerLossLayer() { stop(); }

size_t PowerLossLayer::steps() const {
  std::lock_guard lock(m_mutex);
  return m_steps.size();
}

void PowerLossLayer::stop() {
  if (!m_installed) return;
  platform::fs::FileWriteCalls::setLayer(nullptr);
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

int PowerLossLayer::makeTemporary(char* pattern, int flags) {
  const int fd = FileWriteCalls::makeTemporary(pattern, flags);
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
  const int fd = FileWriteCalls::open(path, flags, mode);
  std::string below;
  if (fd >= 0 && relative(path, &below)) {
    if ((flags & O_CREAT) != 0 && !existed) record({Kind::createFile, below, {}, {}});
    std::lock_guard lock(m_mutex);
    m_open[fd] = {path, (flags & O_DIRECTORY) != 0};
  }
  return fd;
}

int PowerLossLayer::fsync(int fd) {
  const int result = FileWriteCalls::fsync(fd);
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
  return FileWriteCalls::close(fd);
}

int PowerLossLayer::rename(const char* from, const char* to) {
  const int result = FileWriteCalls::rename(from, to);
  std::string source, target;
  if (result == 0 && relative(from, &source) && relative(to, &target)) record({Kind::rename, source, target, {}});
  return result;
}

int PowerLossLayer::renameNoReplace(const char* from, const char* to) {
  const int result = FileWriteCalls::renameNoReplace(from, to);
  std::string source, target;
  if (result == 0 && relative(from, &source) && relative(to, &target)) record({Kind::rename, source, target, {}});
  return result;
}

int PowerLossLayer::link(const char* from, const char* to) {
  const int result = FileWriteCalls::link(from, to);
  std::string source, target;
  if (result == 0 && relative(from, &source) && relative(to, &target)) record({Kind::link, source, target, {}});
  return result;
}

int PowerLossLayer::unlink(const char* path) {
  const int result = FileWriteCalls::unlink(path);
  std::string below;
  if (result == 0 && relative(path, &below)) record({Kind::remove, below, {}, {}});
  return result;
}

int PowerLossLayer::mkdir(const char* path, mode_t mode) {
  const int result = FileWriteCalls::mkdir(path, mode);
  std::string below;
  if (result == 0 && relative(path, &below)) record({Kind::makeFolder, below, {}, {}});
  return result;
}

std::error_code PowerLossLayer::removeAll(const char* path) {
  const std::error_code result = FileWriteCalls::removeAll(path);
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
  layer.stop();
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

void expectSurvivingValue(const std::optional<std::string>& found, const std::vector<std::string>& saved,
                          size_t reported, size_t begun) {
  if (!found) {
    EXPECT_EQ(reported, 0u) << "the last reported save is gone";
    return;
  }
  const size_t first = reported > 0 ? reported - 1 : 0;
  bool allowed = false;
  for (size_t index = first; index < begun && index < saved.size(); ++index)
    allowed = allowed || saved[index] == *found;
  EXPECT_TRUE(allowed) << "holds \"" << *found << "\" after " << reported << " reported saves";
}

}  // namespace testkit
