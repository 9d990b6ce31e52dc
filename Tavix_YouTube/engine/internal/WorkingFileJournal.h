// WorkingFileJournal: which download names of a running download manager are
// unfinished, and which child processes it started, kept on disk so that the
// next start ends what a kill left running and removes the working files a
// quit or a kill left behind (".part", "-Frag", ".ytdl", a cut final file ...).
//
// A name is a folder and a working stem ("X_720.part"); its working files are
// the regular files of that folder named stem + "." + anything (every file of
// an unfinished download is named so; OutputNames chooses names so that no
// other download's files match another's working stem).
//
// The processes are the children the manager started, each the leader of
// its own process group, by identity (platform::ProcessIdentity: pid, start
// time and boot, so that a later process of the same number is never taken
// for one of them). A child runs under the process guard and ends with its
// manager's process however that ends; the record is for when the guard
// could not see to it (it is missing, or was killed alone).
//
// Each manager keeps one record, "<id>.json" in the journal folder, and holds
// a lock on "<id>.lock" from its first record on (taken before the record is
// written, so a record is never seen without its lock held while its manager
// lives). record() and recordProcesses() replace the record, names and
// processes, in one atomic rename. A record that names a working name its
// predecessor did not is synced, folder included, before the call returns
// (the downloader that writes those files starts after it); any other
// replacement syncs the new file only, so a power loss may leave the record
// before it, which names all its names (and its processes ended with the
// power). removeLeftovers() looks at every record
// whose lock it can take (its manager is gone, however it ended): it ends
// what still runs of the process groups the record names, also of a group
// whose leader (the guard) is gone, each member told apart by identity
// (ProcessIdentity::endGroups), waiting up to kLeftoverProcessWait for them
// to be gone, so that nothing writes the files afterwards; it says how many
// processes it ended (those that still ran: a guard that ended but was not
// yet reaped is not counted); then it removes the working files the record
// names, then the record, then the lock file. Destruction releases the lock
// and keeps the record.
//
// A record is JSON: {"names":[{"folder":"/abs","stem":"X_720.part"}, ...],
// "processes":[{"pid":123,"start":4567,"boot":"<boot id>"}, ...]} (no
// "processes" is none). decode() takes at most kMaxRecordBytes, kMaxNames
// names with absolute folders and plain stems (no "/", not "." or ".."), and
// kMaxProcesses processes with pids from 2 to kMaxPid; anything else is no
// record, and a damaged record removes and ends nothing.
//
// Thread safety: one journal per manager, on the manager's thread; the
// static functions are safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/ProcessIdentity.h"

namespace platform {
class FileLock;
}

namespace tavix::engine_internal {

struct WorkingName {
  std::string folder;  // absolute, "~" expanded
  std::string stem;
  bool operator==(const WorkingName&) const = default;
};

// What one record holds.
struct JournalRecord {
  std::vector<WorkingName> names;
  std::vector<platform::ProcessIdentity> processes;
  bool operator==(const JournalRecord&) const = default;
};

class WorkingFileJournal {
 public:
  static constexpr size_t kMaxRecordBytes = 1024 * 1024;
  static constexpr size_t kMaxNames = 10000;
  static constexpr size_t kMaxProcesses = 10000;
  static constexpr int64_t kMaxPid = 1 << 22;  // the kernel's largest
  static constexpr std::chrono::milliseconds kLeftoverProcessWait{2000};

  explicit WorkingFileJournal(std::string folder);
  ~WorkingFileJournal();
  WorkingFileJournal(const WorkingFileJournal&) = delete;
  WorkingFileJournal& operator=(const WorkingFileJournal&) = delete;

  // The journal folder of this user: <Application Support>/WorkingFiles.
  static std::string defaultFolder();

  // Number of working files removed.
  size_t removeLeftovers();
  // Replace the names, or the processes, of this manager's record (what it
  // holds of the other stays); an unchanged record writes nothing.
  void record(const std::vector<WorkingName>& names);
  void recordProcesses(const std::vector<platform::ProcessIdentity>& processes);

  static std::string encode(const JournalRecord& record);
  static std::optional<JournalRecord> decode(std::string_view bytes);
  // Paths of the working files of `name`, sorted.
  static std::vector<std::string> workingFiles(const WorkingName& name);

 private:
  // The record's name, drawn at the first record: a manager that records
  // nothing draws none (drawing the first random number starts the
  // system's random source, which the window's start does not need).
  const std::string& id();
  void write();
  // Ends a gone manager's processes and removes its working files; the
  // number of files removed.
  static size_t clearUp(const JournalRecord& record);

  const std::string m_folder;
  std::string m_id;
  std::unique_ptr<platform::FileLock> m_lock;
  JournalRecord m_record;
  std::optional<std::string> m_written;     // the record as last written
  std::vector<WorkingName> m_writtenNames;  // and its names
};

}  // namespace tavix::engine_internal
