#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"

#include <algorithm>
#include <charconv>

#include "platform/log/Console.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Json.h"
#include "platform/storage/StandardFolders.h"
#include "platform/text/Uuid.h"

namespace tavix::engine_internal {

namespace {

constexpr std::string_view kRecordExtension = ".json";
constexpr std::string_view kLogExtension = ".processes";
constexpr std::string_view kLockExtension = ".lock";
constexpr size_t kMaxTextBytes = 4096;

// A stored file of the journal, up to its bound; empty when it is missing,
// larger, not a regular file or unreadable (damaged: it names nothing).
std::string readStored(const std::string& path) {
  return platform::fs::readTextFile(path, WorkingFileJournal::kMaxRecordBytes).valueOr("");
}

template <typename Number>
bool parseWhole(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A boot id as the process log can hold it: one word.
bool isLoggableBoot(std::string_view boot) {
  return boot.size() <= kMaxTextBytes && boot.find_first_of(" \n") == std::string_view::npos;
}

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
  // Processes only as a record written before the process log was kept had them.
  return platform::Json::serialize(processes.empty()
                                       ? platform::Value::dict({{"names", platform::Value(names)}})
                                       : platform::Value::dict({{"names", platform::Value(names)},
                                                                {"processes", platform::Value(processes)}}))
      .value();
}

std::string WorkingFileJournal::encodeProcessLog(const std::vector<platform::ProcessIdentity>& processes) {
  std::string text;
  for (const platform::ProcessIdentity& process : processes) {
    if (!isLoggableBoot(process.boot)) continue;
    text += std::to_string(process.pid) + " " + std::to_string(process.startTime) + " " + process.boot + "\n";
  }
  return text;
}

std::vector<platform::ProcessIdentity> WorkingFileJournal::decodeProcessLog(std::string_view bytes) {
  std::vector<platform::ProcessIdentity> processes;
  if (bytes.size() > kMaxRecordBytes) return processes;
  // Only lines ended by their line break: the last one may have been cut short.
  for (size_t end = bytes.find('\n'); end != std::string_view::npos && processes.size() < kMaxProcesses;
       end = bytes.find('\n')) {
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    int64_t pid = 0;
    uint64_t start = 0;
    const std::string_view boot = line.substr(second + 1);
    if (!parseWhole(line.substr(0, first), pid) || !parseWhole(line.substr(first + 1, second - first - 1), start) ||
        pid < 2 || pid > kMaxPid || !isLoggableBoot(boot)) {
      continue;
    }
    processes.push_back({static_cast<pid_t>(pid), start, std::string(boot)});
  }
  return processes;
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
  // Each manager's id, from its record or its process log.
  std::vector<std::string> ids;
  for (const std::string& file : listing.value()) {
    for (const std::string_view extension : {kRecordExtension, kLogExtension}) {
      if (file.size() > extension.size() && file.ends_with(extension)) {
        ids.push_back(file.substr(0, file.size() - extension.size()));
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  size_t removed = 0;
  for (const std::string& id : ids) {
    if (id == m_id) continue;  // none before this journal's first record
    const std::string record = platform::fs::joinPath(m_folder, id + std::string(kRecordExtension));
    const std::string log = platform::fs::joinPath(m_folder, id + std::string(kLogExtension));
    const std::string lockPath = platform::fs::joinPath(m_folder, id + std::string(kLockExtension));
    std::unique_ptr<platform::FileLock> lock = platform::FileLock::tryLock(lockPath);
    if (!lock) continue;  // its manager still runs
    // A damaged record names no files; the log's processes are ended all the
    // same (each only when it is the very process logged).
    JournalRecord leftover = decode(readStored(record)).value_or(JournalRecord{});
    const std::vector<platform::ProcessIdentity> logged = decodeProcessLog(readStored(log));
    leftover.processes.insert(leftover.processes.end(), logged.begin(), logged.end());
    removed += clearUp(leftover);
    // The processes and files first, then what names them, then the lock.
    (void)platform::fs::removeItem(record);
    (void)platform::fs::removeItem(log);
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

std::string WorkingFileJournal::pathOf(std::string_view extension) {
  return platform::fs::joinPath(m_folder, id() + std::string(extension));
}

bool WorkingFileJournal::lock() {
  if (m_lock) return true;
  if (platform::fs::createDirectory(m_folder, true, 0700)) return false;
  m_lock = platform::FileLock::tryLock(pathOf(kLockExtension));
  return m_lock != nullptr;
}

void WorkingFileJournal::record(const std::vector<WorkingName>& names) {
  // Only a name not on disk yet is written now, and before its downloader
  // may write: synced, folder and all. Names dropped wait for that write.
  const bool added = std::any_of(names.begin(), names.end(), [&](const WorkingName& name) {
    return std::find(m_writtenNames.begin(), m_writtenNames.end(), name) == m_writtenNames.end();
  });
  if (!added || !lock()) return;
  if (platform::fs::writeFileAtomically(pathOf(kRecordExtension), encode({names, {}}), 0600)) return;
  m_writtenNames = names;
}

void WorkingFileJournal::recordProcesses(const std::vector<platform::ProcessIdentity>& processes) {
  auto running = [&](const platform::ProcessIdentity& process) {
    return std::find(processes.begin(), processes.end(), process) != processes.end();
  };
  if (processes.empty()) {
    // Nothing runs (a quit): the log would only make the next start look.
    // Its removal is not synced, as its lines are not: a log that comes back
    // only names processes the next start finds ended.
    if (m_log.isOpen() || !m_logged.empty()) {
      m_log.close();
      (void)platform::fs::removeItem(pathOf(kLogExtension), platform::fs::FolderSync::no);
    }
    m_logged.clear();
    return;
  }
  std::vector<platform::ProcessIdentity> added;
  for (const platform::ProcessIdentity& process : processes) {
    if (std::find(m_logged.begin(), m_logged.end(), process) == m_logged.end()) added.push_back(process);
  }
  if (added.empty() || !lock()) return;
  const std::string path = pathOf(kLogExtension);
  const bool listsRunning = std::any_of(m_logged.begin(), m_logged.end(), running);
  if (listsRunning && m_logged.size() + added.size() > kMaxProcesses) {
    // Full while some of it runs: replaced whole by what runs, never emptied.
    if (platform::fs::writeFileAtomically(path, encodeProcessLog(processes), 0600, platform::fs::FolderSync::no)) {
      return;
    }
    m_logged = processes;
    (void)m_log.open(path, 0600, false);  // the new file; when this fails, the next record opens it
    return;
  }
  // A log grown long of children that all ended starts afresh (emptying a
  // file costs a flush of it, so not at every launch).
  const bool afresh = m_logged.empty() || (!listsRunning && m_logged.size() >= kLogRestartLines);
  if (afresh) {
    m_logged.clear();
    added = processes;
  }
  if ((!m_log.isOpen() || afresh) && m_log.open(path, 0600, afresh)) return;
  if (m_log.append(encodeProcessLog(added))) return;
  m_logged.insert(m_logged.end(), added.begin(), added.end());
}

}  // namespace tavix::engine_internal
