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
// manager's process however that ends; the log is for when the guard
// could not see to it (it is missing, or was killed alone).
//
// Each manager keeps one record, "<id>.json" in the journal folder, of its
// names, and one process log, "<id>.processes", of its children; it holds a
// lock on "<id>.lock" from its first record or log entry on (taken before
// either is written, so neither is ever seen without its lock held while its
// manager lives).
//
// record() replaces the record in one atomic rename, synced, folder
// included, before the call returns, when it names a working name the
// record on disk does not (the downloader that writes those files starts
// after it). Names dropped are not written then: the record on disk keeps
// them until the next record that adds one. A record naming more than is
// unfinished costs the next start only a look for files that are not there
// (a finished download's working files are gone), while every unfinished
// name is on disk before its files can be.
//
// recordProcesses() takes the children whose groups still run: the ones not
// logged yet are appended to the process log, one line each ("PID START
// BOOT"), in one write; children that ended are not written. Once it lists
// kLogRestartLines children and none of them runs any more, the log is
// emptied first; once it lists kMaxProcesses while some run, it is replaced
// by one listing only the running ones.
// Nothing of it is synced: a power loss ends every process it names, and its
// identities carry the boot, so after one it names nothing alive, whatever
// it holds. A kill leaves every earlier append whole and at most the last
// line cut short, without its line break, which a reader skips. With no
// child running (at quit) the log is removed.
//
// removeLeftovers() looks at every record and log whose lock it can take
// (its manager is gone, however it ended): it ends what still runs of the
// process groups they name (a record written before the log was kept names
// its processes itself), also of a group whose leader (the guard) is gone,
// each member told apart by identity (ProcessIdentity::endGroups), waiting
// up to kLeftoverProcessWait for them to be gone, so that nothing writes the
// files afterwards; it says how many processes it ended (those that still
// ran: a guard that ended but was not yet reaped is not counted); then it
// removes the working files the record names, then the record and the log,
// then the lock file. Destruction releases the lock and keeps the record.
//
// A record is JSON: {"names":[{"folder":"/abs","stem":"X_720.part"}, ...]},
// and may hold "processes":[{"pid":123,"start":4567,"boot":"<boot id>"}, ...]
// (none is none). decode() takes at most kMaxRecordBytes, kMaxNames names
// with absolute folders and plain stems (no "/", not "." or ".."), and
// kMaxProcesses processes with pids from 2 to kMaxPid; anything else is no
// record, and a damaged record removes and ends nothing. decodeProcessLog()
// takes, of at most kMaxRecordBytes, the lines ended by a line break that
// name a process so (pid, start, a boot of at most 4 KiB without blanks),
// at most kMaxProcesses, and skips any other line.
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
#include "platform/storage/AppendFile.h"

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
  // Emptying a file costs a flush of it: the log is emptied only once it is
  // this long (so the next start after a kill looks at a few more ended ones).
  static constexpr size_t kLogRestartLines = 64;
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
  // The names now unfinished: written when one of them is not on disk yet.
  void record(const std::vector<WorkingName>& names);
  // The children whose groups run now: those not logged yet are logged.
  void recordProcesses(const std::vector<platform::ProcessIdentity>& processes);

  static std::string encode(const JournalRecord& record);
  static std::optional<JournalRecord> decode(std::string_view bytes);
  // Lines of the process log; those that cannot be written so are left out.
  static std::string encodeProcessLog(const std::vector<platform::ProcessIdentity>& processes);
  static std::vector<platform::ProcessIdentity> decodeProcessLog(std::string_view bytes);
  // Paths of the working files of `name`, sorted.
  static std::vector<std::string> workingFiles(const WorkingName& name);

 private:
  // The record's name, drawn at the first record: a manager that records
  // nothing draws none (drawing the first random number starts the
  // system's random source, which the window's start does not need).
  const std::string& id();
  std::string pathOf(std::string_view extension);
  // Takes the lock unless held; whether it is held.
  bool lock();
  // Ends a gone manager's processes and removes its working files; the
  // number of files removed.
  static size_t clearUp(const JournalRecord& record);

  const std::string m_folder;
  std::string m_id;
  std::unique_ptr<platform::FileLock> m_lock;
  std::vector<WorkingName> m_writtenNames;  // what the record on disk names
  platform::fs::AppendFile m_log;
  std::vector<platform::ProcessIdentity> m_logged;  // what the log lists
};

}  // namespace tavix::engine_internal
