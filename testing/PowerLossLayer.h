// PowerLossLayer: a layer under every way the program changes files, for
// tests of what a power loss keeps: the platform's file writes
// (platform::fs::FileWriteCalls) and SQLite's files. While installed it does
// every call and records, for the files and folders below its root, each
// step that decides what the disk holds after a power loss: files and
// folders made, renamed, linked and removed, and each sync of a file (with
// its contents then) or of a folder (with its entries then).
//
// SQLite's files: the layer makes its own SQLite file system (VFS) the
// default while installed. It hands every call to SQLite's unix one and
// records the files a connection creates, each sync of one (its contents
// read through the connection's own file, so SQLite's locks stay as they
// are), each deletion, and the folder syncs the unix file system makes then
// (it opens a folder only to sync it, through its "openDirectory" system
// call, which the layer watches). Only connections opened while a layer is
// installed go through it: a change below the root by any other connection
// (opened before the layer) is counted as unobserved, and
// expectSavesSurvivePowerLoss fails on it.
//
// A power loss keeps only what was synced: a file the contents of its last
// sync (one never synced: none), a folder the entries of its last sync, and
// what no synced entry leads to from the root is gone. The root as it was
// when the layer was made counts as synced.
//
//   testkit::PowerLossLayer layer(home.path());
//   ... writes; layer.steps() after each save its store reported ...
//   layer.stop();
//   for (size_t step = 0; step <= layer.steps(); ++step) {
//     layer.restoreAfterPowerLoss(step);  // the root as a loss after `step` steps leaves it
//     ... open the store afresh and check ...
//   }
//
// expectSavesSurvivePowerLoss does that loop for a list of changes (saves,
// moves and removals alike). Stores are opened afresh after each restore and
// closed again before the next (an open SQLite connection must never see its
// files replaced).
//
// The layer hands each call on to the file calls and SQLite system calls in
// force when it was made (another test seam's, as a read-only disk) and puts
// them back when it stops.
//
// Thread safety: the calls may come from any thread (one lock records them);
// one layer at a time; stop() and restoreAfterPowerLoss() from one thread
// while no file is written.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/FileWriteCalls.h"

namespace testkit {

class PowerLossLayer : public platform::fs::FileWriteCalls {
 public:
  // Takes the root's files and folders as synced and installs the layer.
  explicit PowerLossLayer(std::string root);
  // Uninstalls it.
  ~PowerLossLayer() override;
  PowerLossLayer(const PowerLossLayer&) = delete;
  PowerLossLayer& operator=(const PowerLossLayer&) = delete;

  // Steps recorded so far.
  size_t steps() const;
  // Paths below the root that an SQLite connection opened before the layer
  // changed (or synced) while it was installed: their steps are missing.
  std::vector<std::string> unobserved() const;
  // Uninstalls the layer: nothing more is recorded.
  void stop();
  // Replaces what lies below the root by what a power loss right after the
  // first `step` steps leaves there.
  void restoreAfterPowerLoss(size_t step) const;

  int makeTemporary(char* pattern, int flags) override;
  int open(const char* path, int flags, mode_t mode) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  int fchmod(int fd, mode_t mode) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int renameNoReplace(const char* from, const char* to) override;
  int link(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;
  std::error_code removeAll(const char* path) override;

  enum class Kind { createFile, makeFolder, syncFile, syncFolder, rename, link, remove };
  struct Step {
    Kind kind;
    std::string path;      // below the root, without a leading "/"
    std::string target;    // rename and link
    std::string contents;  // syncFile
  };

 private:
  // The SQLite file system that reports to the installed layer.
  struct SqliteFiles;

  struct Open {
    std::string path;
    bool folder = false;
  };
  // The path below the root, or false when it lies elsewhere.
  bool relative(const char* path, std::string* below) const;
  void record(Step step);
  // What a call of SQLite's files did: `path` (none: nothing of its own)
  // and the folders the call synced, after it.
  void recordSqlite(Kind kind, const char* path, std::string contents, const std::vector<std::string>& foldersSynced);
  void noteUnobserved(const char* path);

  const std::string m_root;
  // The calls in force before the layer: it hands each call on to them.
  FileWriteCalls* const m_previous;
  std::vector<Step> m_initial;  // the root as synced when the layer was made
  mutable std::mutex m_mutex;
  std::vector<Step> m_steps;
  std::map<int, Open> m_open;
  std::vector<std::string> m_unobserved;
  bool m_installed = false;
};

// Runs `saves` in order under a layer of `root` (each returns once its store
// reported the change: a save, a move or a removal) and drains the stores'
// queues (ExitDrain: what the saves queued is written through the layer
// too, and nothing writes while it is taken away), then, for every step of
// the recording, restores the root as a power loss after that step leaves it
// and calls `check` with the number of changes reported by then and the
// number begun by then: the store, opened afresh, must show the last
// reported change whole, or one begun after it (none when none was
// reported).
void expectSavesSurvivePowerLoss(const std::string& root, const std::vector<std::function<void()>>& saves,
                                 const std::function<void(size_t reported, size_t begun)>& check);

// For a store whose changes each replace one value (states[i] after change
// i; none: change i removed it), starting from none: what it holds after the
// loss (none: nothing) must be the state of the last reported change or of
// one begun after it, or none before any report.
void expectSurvivingValue(const std::optional<std::string>& found,
                          const std::vector<std::optional<std::string>>& states, size_t reported, size_t begun);
// The same for saves only (saved[i] by save i).
void expectSurvivingValue(const std::optional<std::string>& found, const std::vector<std::string>& saved,
                          size_t reported, size_t begun);

// What an SQLite file holds after the loss, read through a connection of its
// own (none of the store's may be open): the first column of each row of
// `query`, joined by ","; none when the file is missing or the query fails
// (no such table). A hot journal is played back first, as at any open.
std::optional<std::string> sqliteRows(const std::string& path, const std::string& query);

}  // namespace testkit
