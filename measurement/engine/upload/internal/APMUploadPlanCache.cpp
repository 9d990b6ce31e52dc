/*
 * Keeps planning's last read valid across the engine's event writes by pairing it with a database
 * state. beginWrite and endWrite bracket each write, and m_writeDepth counts how deeply writes
 * nest. noteRawEvent edits the working copy m_written. The outermost committed end installs that
 * copy with the state taken after the commit and sets m_fresh for takeFresh.
 */
#include "measurement/engine/upload/internal/APMUploadPlanCache.h"

#include <algorithm>
#include <cmath>

#include "measurement/base/APMDatabase.h"

void APMUploadPlanCache::remember(const APMDatabase& db, const Data& data) {
  m_state = State::of(db);
  m_data = m_state ? std::optional<Data>(data) : std::nullopt;
}

void APMUploadPlanCache::forget() {
  m_data.reset();
  m_state.reset();
  m_written.reset();
  m_writeKnown = false;
}

std::optional<APMUploadPlanCache::Data> APMUploadPlanCache::takeFresh(const APMDatabase& db) {
  // The fresh flag clears on every call, so one refresh is handed out at most once, and only while
  // the state still matches.
  if (!std::exchange(m_fresh, false) || !m_data || State::of(db) != m_state) return std::nullopt;
  return m_data;
}

void APMUploadPlanCache::beginWrite(const APMDatabase& db) {
  APMDatabaseStateRead now(db);
  beginWrite(now);
}

void APMUploadPlanCache::beginWrite(APMDatabaseStateRead& now) {
  // The outermost write sees depth 0. A nested one saves the enclosing notes so that its rollback
  // can restore them.
  if (m_writeDepth++ > 0) {
    m_nestedNotes.push_back(Notes{m_writeKnown, m_written});
    return;
  }
  m_writeKnown = m_data && m_state && now.state() == m_state;
  m_written = m_data;
}

void APMUploadPlanCache::noteRawEvent(double timestamp, bool realtime) {
  // The newest time stays exact for a positive finite timestamp: an empty
  // table counts as 0 in the plan.
  if (m_writeDepth == 0) {
    forget();
    return;
  }
  // A timestamp of 0, or a negative or non-finite one, cannot be folded into latest exactly, so
  // the write becomes unknown.
  if (!m_written || !std::isfinite(timestamp) || timestamp <= 0) {
    m_writeKnown = false;
    return;
  }
  m_written->hasData = true;
  m_written->latest = std::max(m_written->latest, timestamp);
  if (realtime) m_written->realtime = true;
}

void APMUploadPlanCache::noteRawEventsDeleted() {
  if (m_writeDepth == 0) forget();
  m_writeKnown = false;
}

void APMUploadPlanCache::endWrite(const APMDatabase& db, bool committed) {
  APMDatabaseStateRead now(db);
  endWrite(now, committed);
}

void APMUploadPlanCache::endWrite(APMDatabaseStateRead& now, bool committed) {
  if (m_writeDepth > 1) {
    --m_writeDepth;
    Notes before = std::move(m_nestedNotes.back());
    m_nestedNotes.pop_back();
    // Rolled back to where it began: so are its notes.
    if (!committed) {
      m_writeKnown = before.known;
      m_written = std::move(before.written);
    }
    return;
  }
  // A depth of 0 here means an end without a begin, which drops the cache just as a failed commit
  // does.
  const bool known = m_writeDepth == 1 && m_writeKnown && committed && m_written;
  m_writeDepth = 0;
  m_nestedNotes.clear();
  if (!known) {
    forget();
    return;
  }
  m_data = std::exchange(m_written, std::nullopt);
  m_state = now.state();
  if (!m_state) {
    forget();
    return;
  }
  m_fresh = true;
}
