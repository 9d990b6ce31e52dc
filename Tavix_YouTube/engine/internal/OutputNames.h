// OutputNames: the output file names of a download manager's items, the
// names they hold (reservations) and the journal of unfinished names.
//
// unique() chooses a name: the title, cleaned for a file name and cut to
// fit, "_", the label, "." and the extension. A stem (a name without its
// extension) is free in a folder only when no file there begins with the
// stem followed by "." or "_" (a finished file, working files: "X.mp4",
// "X.part.f137.mp4.part", ...) and no name an item holds in that folder
// (another item's, or one any item left there) is the stem, begins with it
// so, or has working files the stem followed by "." begins with. A cleaned
// title never holds kWorkingInfix followed by "." (its "." becomes "_"), so
// that last clash cannot arise from a title. A taken name gets the time
// ("HH_mm_ss") and, while still taken, a counter.
//
// Each item keeps its name while it is listed or a run of it has not ended,
// so its retry, and only its retry, resumes its working files: the files of
// the folder named stem + kWorkingInfix + "." + more. Before a retry the
// output a run left unchecked is removed (a conversion cut short leaves a
// truncated file that the downloader would take as done); the partial
// download files stay. Once no retry can resume them (the item was
// cancelled, removed or cleared unfinished, or retried in another folder,
// where it takes a new name), the working files are deleted as soon as no
// run of the item is left. The names of unfinished items, and the names left
// in other folders until their files are deleted, are kept on disk
// (WorkingFileJournal) after every change, so the next manager deletes what
// a quit or a kill left behind.
//
// moveWithoutReplacing() gives a file a name in a folder without replacing
// another file.
//
// Main thread (the manager's); moveWithoutReplacing() any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"
#include "platform/text/Uuid.h"
#include "platform/values/Error.h"

namespace tavix::engine_internal {

class OutputNames {
 public:
  // Longest file name the file system takes, in bytes.
  static constexpr size_t kMaxFileNameBytes = 255;
  // Room kept free in a file name for the downloader's temporary suffixes
  // (".part", ".ytdl", ".f140.m4a.part" ...), the time stamp and a counter.
  static constexpr size_t kFileNameReserveBytes = 40;
  // Marks the names of the files of a download that is not checked whole.
  static constexpr std::string_view kWorkingInfix = ".part";

  // The name an item holds.
  struct Reservation {
    std::string folder;  // the folder as stored when the name was chosen
    std::string expandedFolder;
    std::string fileName;  // the finished file's name
    std::string stem;
    bool listed = true;  // the item is in the manager's list
    int runs = 0;        // runs of the item whose end is not yet handled
    bool lastRunSucceeded = false;
    bool discard = false;  // delete the working files once no run is left
    // Names (folder "~" expanded, stem) the item held in folders chosen
    // before: their working files go once no run is left.
    std::vector<WorkingName> abandoned;
    std::string workingStem() const { return stem + std::string(kWorkingInfix); }
    // What the downloader writes until the file is checked whole.
    std::string workingFileName() const;
  };

  OutputNames();
  ~OutputNames();
  OutputNames(const OutputNames&) = delete;
  OutputNames& operator=(const OutputNames&) = delete;

  // Records the names from now on (none are recorded without a journal).
  void setJournal(std::shared_ptr<WorkingFileJournal> journal);

  // A free name in `folder` (stored form, "~" kept); the reservation of
  // `owner`, when given, does not count. Writes the lines that show the choice.
  std::string unique(const std::string& folder, const std::string& title, const std::string& label,
                     const std::string& extension, const platform::Uuid* owner) const;

  // A run of `id` in `folder` starts: it keeps the name it holds there (and
  // loses an output its last run left unchecked), else takes a unique() one.
  const Reservation& startRun(const platform::Uuid& id, const std::string& folder, const std::string& title,
                              const std::string& label, const std::string& extension);
  // The run that startRun() counted could not be launched.
  void runNotStarted(const platform::Uuid& id);
  // A run of `id` ended: it holds the name no more.
  void runEnded(const platform::Uuid& id);
  // The last run of `id` made the finished file: its working names are no
  // longer garbage.
  void runSucceeded(const platform::Uuid& id);
  // Frees the name of `id` once its item has left the list and no run of it
  // is left (after deleting its working files when they were discarded), and
  // records the names.
  void release(const platform::Uuid& id);

  // The finished file took `fileName` (a counter added to a name taken
  // meanwhile); the stem stays reserved.
  void savedAs(const platform::Uuid& id, const std::string& fileName);
  // The finished file was renamed to `fileName` in its folder.
  void renamedTo(const platform::Uuid& id, const std::string& fileName);

  // The item left the manager's list.
  void dropped(const platform::Uuid& id);
  // No retry will resume the item's working files.
  void discard(const platform::Uuid& id);

  bool empty() const { return m_reservations.empty(); }
  const Reservation* find(const platform::Uuid& id) const;

 private:
  bool isStemTaken(std::string_view stem, const std::vector<std::string>& folderFiles,
                   const std::string& expandedFolder, const platform::Uuid* owner) const;
  void releaseIfUnused(const platform::Uuid& id);
  void removeAbandonedFiles(Reservation& reservation);
  void removeDiscardedFiles(Reservation& reservation);
  void removeWorkingFiles(const std::string& expandedFolder, const std::string& stem);
  void record();

  std::unordered_map<platform::Uuid, Reservation> m_reservations;
  std::shared_ptr<WorkingFileJournal> m_journal;
};

// Moves the file at `from` (absolute) into `expandedFolder` as `name`, never
// replacing a file: when the name is taken meanwhile, the next free counter
// is added to its stem. `name` becomes the name used.
std::optional<platform::Error> moveWithoutReplacing(const std::string& from, const std::string& expandedFolder,
                                                    std::string& name);

}  // namespace tavix::engine_internal
