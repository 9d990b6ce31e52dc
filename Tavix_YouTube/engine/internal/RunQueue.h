// RunQueue: the download slots and the choice of the queued items that take
// them.
//
// Every launch of a downloader is one run with its own number. A run holds
// a slot from begin() (just before its launch) until end() (its end handled,
// or its launch failed), so at most `maxRunning` downloaders run. The numbers
// let a manager tell a stale run (its item was paused and started again
// before the old process's end was handled) from the item's current one.
//
// select() is the queue step's choice: the items whose status equals
// `queued`, in list order, and the first of them that the free slots take.
// Statuses compare through their display names (StatusNames), as everywhere
// in the engine.
//
// Main thread (the manager's).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tavix_YouTube/engine/DownloadItem.h"
#include "Tavix_YouTube/engine/DownloadStatus.h"
#include "platform/text/Uuid.h"

namespace tavix::engine_internal {

// The display names of the six statuses, looked up once for a pass over the
// list.
class StatusNames {
 public:
  StatusNames();
  bool equal(const DownloadStatus& a, const DownloadStatus& b) const { return m_names[index(a)] == m_names[index(b)]; }

 private:
  static size_t index(const DownloadStatus& status) { return static_cast<size_t>(status.caseValue()); }
  std::array<std::string, 6> m_names;
};

class RunQueue {
 public:
  explicit RunQueue(int maxRunning) : m_maxRunning(maxRunning) {}

  // Takes a slot for a run of the item `id`: the run's number.
  uint64_t begin(const platform::Uuid& id);
  void end(uint64_t run) { m_running.erase(run); }
  // Runs begun and not ended.
  size_t running() const { return m_running.size(); }
  int freeSlots() const;

  struct Selection {
    size_t queued = 0;  // queued items in the list
    std::vector<std::shared_ptr<DownloadItem>> toStart;
  };
  Selection select(const std::vector<std::shared_ptr<DownloadItem>>& list) const;

 private:
  const int m_maxRunning;
  std::map<uint64_t, platform::Uuid> m_running;  // run number -> item id
  uint64_t m_next = 1;
};

}  // namespace tavix::engine_internal
