/*
 * Hands out numbered run slots up to a fixed limit and picks, in list order, the queued items the
 * free slots can start. It compares statuses through their display names.
 */
#include "Tavix_YouTube/engine/internal/RunQueue.h"

#include <algorithm>

namespace tavix::engine_internal {

// Each status's name is stored at the index of its case value, so the array's six entries match
// the six statuses.
StatusNames::StatusNames() {
  for (const DownloadStatus& status : DownloadStatus::allCases()) m_names[index(status)] = status.localizedName();
}

// Run numbers start at 1 and only grow, so a finished run's number is never handed out again.
uint64_t RunQueue::begin(const platform::Uuid& id) {
  const uint64_t run = m_next++;
  m_running.emplace(run, id);
  return run;
}

// The result is clamped at 0 if more runs are open than the limit allows.
int RunQueue::freeSlots() const { return std::max(0, m_maxRunning - static_cast<int>(m_running.size())); }

RunQueue::Selection RunQueue::select(const std::vector<std::shared_ptr<DownloadItem>>& list) const {
  const size_t slots = static_cast<size_t>(freeSlots());
  const StatusNames names;
  Selection selection;
  for (const auto& item : list) {
    if (!names.equal(item->status.get(), DownloadStatus::queued)) continue;
    // Every queued item is counted, but only the first `slots` join toStart: with 2 free slots and
    // 5 queued items, queued is 5 and toStart holds the first two.
    if (selection.queued++ < slots) selection.toStart.push_back(item);
  }
  return selection;
}

}  // namespace tavix::engine_internal
