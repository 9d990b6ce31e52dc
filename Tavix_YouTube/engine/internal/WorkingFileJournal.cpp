#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"

#include <algorithm>

#include "platform/log/Console.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Json.h"
#include "platform/storage/StandardFolders.h"
#include "platform/text/Uuid.h"

namespace tavix::engine_internal {

namespace {

constexpr std::string_view kRecordExtension = ".json";
constexpr std::string_view kLockExtension = ".lock";
constexpr size_t kMaxTextBytes = 4096;

bool isPlainStem(std::string_view stem) {
  return !stem.empty() && stem.size() <= kMaxTextBytes && stem != "." && stem != ".." &&
         stem.find('/') == std::string_view::npos && stem.find('\0') == std::string_view::npos;
}

bool isAbsoluteFolder(std::string_view folder) {
  return !folder.empty() && folder.size() <= kMaxTextBytes && folder.front() == '/' &&
         folder.find('\0') == std::string_view::npos;
}

std::optional<std::vector<WorkingName>> decodeNames(const platform::Value& value) {
  std::optional<platform::Array> list = value.asArray();
  if (!list || list->size() > WorkingFileJournal::kMaxNames) return std::nullopt;
  std::vector<WorkingName> names;
  names.reserve(list->size());
  for (const platform::Value& entry : *list) {
    const std::string* folder = entry["folder"].asString();
    const std::string* stem = entry["stem"].asString();
    if (!folder || !stem || !isAbsoluteFolder(*folder) || !isPlainStem(*stem)) return std::nullopt;
    names.push_back({*folder, *stem});
  }
  return names;
}

// None is no list at all; a damaged entry fails the whole list.
std::optional<std::vector<platform::ProcessIdentity>> decodeProcesses(const platform::Value& value) {
  if (value.isNull()) return std::vector<platform::ProcessIdentity>();
  std::optional<platform::Array> list = value.asArray();
  if (!list || list->size() > WorkingFileJournal::kMaxProcesses) return std::nullopt;
  std::vector<platform::ProcessIdentity> processes;
  processes.reserve(list->size());
  for (const platform::Value& entry : *list) {
    const std::optional<int64_t> pid = entry["pid"].asInt64();
    const std::optional<uint64_t> start = entry["start"].asUInt64();
    const std::string* boot = entry["boot"].asString();
    if (!pid || *pid < 2 || *pid > WorkingFileJournal::kMaxPid || !start || !boot || boot->size() > kMaxTextBytes) {
      return std::nullopt;
    }
    processes.push_back({static_cast<pid_t>(*pid), *start, *boot});
  }
  return processes;
}

}  // namespace

WorkingFileJournal::WorkingFileJournal(std::string folder) : m_folder(std::move(folder)) {}

WorkingFileJournal::~WorkingFileJournal() = default;

const std::string& WorkingFileJournal::id() {
  if (m_id.empty()) m_id = platform::Uuid::random().string();
  return m_id;
}

std::string WorkingFileJournal::defaultFolder() {
  return platform::fs::joinPath(platform::StandardFolders::applicationSupport(), "WorkingFiles");
}

std::string WorkingFileJournal::encode(const JournalRecord& record) {
  platform::Array names;
  for (const WorkingName& name : record.names) {
    names.append(
        platform::Value::dict({{"folder", platform::Value(name.folder)}, {"stem", platform::Value(name.stem)}}));
  }
  platform::Array processes;
  for (const platform::ProcessIdentity& process : record.processes) {
    processes.append(platform::Value::dict({{"pid", platform::Value(static_cast<int64_t>(process.pid))},
                                            {"start", platform::Value(process.startTime)},
                                            {"boot", platform::Value(process.boot)}}));
  }
  return platform::Json::serialize(
             platform::Value::dict({{"names", platform::Value(names)}, {"processes", platform::Value(processes)}}))
      .value();
}

std::optional<JournalRecord> WorkingFileJournal::decode(std::string_view bytes) {
  if (bytes.size() > kMaxRecordBytes) return std::nullopt;
  platform::JsonReadOptions options;
  options.maxDepth = 4;
  auto parsed = platform::Json::parse(bytes, options);
  if (!parsed.ok()) return std::nullopt;
  auto names = decodeNames(parsed.value()["names"]);
  auto processes = decodeProcesses(parsed.value()["processes"]);
  if (!names || !processes) return std::nullopt;
  return JournalRecord{std::move(*names), std::move(*processes)};
}

std::vector<std::string> WorkingFileJournal::workingFiles(const WorkingName& name) {
  std::vector<std::string> paths;
  auto listing = platform::fs::contentsOfDirectory(name.folder);
  if (!listing.ok()) return paths;
  const std::string prefix = name.stem + ".";
  for (const std::string& file : listing.value()) {
    if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = platform::fs::joinPath(name.folder, file);
    auto attributes = platform::fs::attributes(path);
    if (attributes.ok() && attributes.value().isRegularFile) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

size_t WorkingFileJournal::removeLeftovers() {
  auto listing = platform::fs::contentsOfDirectory(m_folder);
  if (!listing.ok()) return 0;
  size_t removed = 0;
  for (const std::string& file : listing.value()) {
    if (file.size() <= kRecordExtension.size() || !file.ends_with(kRecordExtension)) continue;
    const std::string id = file.substr(0, file.size() - kRecordExtension.size());
    if (id == m_id) continue;  // none before this journal's first record
    const std::string record = platform::fs::joinPath(m_folder, file);
    const std::string lockPath = platform::fs::joinPath(m_folder, id + std::string(kLockExtension));
    std::unique_ptr<platform::FileLock> lock = platform::FileLock::tryLock(lockPath);
    if (!lock) continue;  // its manager still runs
    // A record that cannot be read (too large, not a regular file) is damaged:
    // it ends and removes nothing, and goes like any other.
    auto bytes = platform::fs::readTextFile(record, kMaxRecordBytes);
    if (auto decoded = bytes.ok() ? decode(bytes.value()) : std::nullopt) removed += clearUp(*decoded);
    // The processes and files first, then the record that names them, then its lock.
    (void)platform::fs::removeItem(record);
    (void)platform::fs::removeItem(lockPath);
  }
  return removed;
}

size_t WorkingFileJournal::clearUp(const JournalRecord& record) {
  // Nothing may write the files once they are removed.
  if (const size_t ended = platform::ProcessIdentity::endGroups(record.processes, kLeftoverProcessWait)) {
    platform::console::line("🧹 Ended " + std::to_string(ended) + " child processes an earlier run left running");
  }
  size_t removed = 0;
  for (const WorkingName& name : record.names) {
    for (const std::string& path : workingFiles(name)) {
      if (platform::fs::removeItem(path)) continue;
      platform::console::line("🧹 Removed working file of an unfinished download: " + path);
      ++removed;
    }
  }
  return removed;
}

void WorkingFileJournal::record(const std::vector<WorkingName>& names) {
  m_record.names = names;
  write();
}

void WorkingFileJournal::recordProcesses(const std::vector<platform::ProcessIdentity>& processes) {
  m_record.processes = processes;
  write();
}

void WorkingFileJournal::write() {
  if (!m_written && m_record == JournalRecord{}) return;  // nothing to keep, and nothing kept yet
  std::string text = encode(m_record);
  if (text == m_written) return;
  if (!m_lock) {
    if (platform::fs::createDirectory(m_folder, true, 0700)) return;
    m_lock = platform::FileLock::tryLock(platform::fs::joinPath(m_folder, id() + std::string(kLockExtension)));
    if (!m_lock) return;
  }
  // A record that names a working name the last one did not is on disk,
  // renamed and all, before its downloader may write: the folder is synced.
  // Any other one (processes, names dropped) may be lost to a power loss:
  // the record before it names all its names, and no process outlives one.
  const bool namesAdded = std::any_of(m_record.names.begin(), m_record.names.end(), [&](const WorkingName& name) {
    return std::find(m_writtenNames.begin(), m_writtenNames.end(), name) == m_writtenNames.end();
  });
  if (platform::fs::writeFileAtomically(platform::fs::joinPath(m_folder, id() + std::string(kRecordExtension)), text,
                                        0600,
                                        namesAdded ? platform::fs::FolderSync::yes : platform::fs::FolderSync::no)) {
    return;
  }
  m_written = std::move(text);
  m_writtenNames = m_record.names;
}

}  // namespace tavix::engine_internal
