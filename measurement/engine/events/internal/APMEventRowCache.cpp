/*
 * Answers an event write's repeated reads from rows kept across writes, and gives them up as soon
 * as the database may have changed other than through here. beginWrite compares the database state
 * with the one the kept rows were taken at and records the connection's change total. Each read or
 * write through here checks that total, and each successful write moves the expected value. Rows
 * read or written during the write go to m_written and are merged into m_rows at endWrite only
 * when the outermost write committed with the total still matching; otherwise everything is
 * dropped.
 */
#include "measurement/engine/events/internal/APMEventRowCache.h"

#include <utility>

// SQLite's count of rows changed on this connection since it opened; any statement moves it, which
// lets holds() spot a change not made through here.
int64_t APMEventRowCache::changesOf(const APMDatabase& db) {
  return sqlite3_total_changes64(db.sqliteStore()->sqliteHandle());
}

void APMEventRowCache::drop() {
  m_rows = Rows();
  m_state.reset();
}

void APMEventRowCache::beginWrite(const APMDatabase& db) {
  APMDatabaseStateRead now(db);
  beginWrite(now);
}

void APMEventRowCache::endWrite(const APMDatabase& db, bool committed) {
  APMDatabaseStateRead now(db);
  endWrite(now, committed);
}

// A nested begin only counts depth and gives up the rows for this write, since the commit that
// would keep them belongs to the outer transaction.
void APMEventRowCache::beginWrite(APMDatabaseStateRead& read) {
  if (m_writeDepth++ > 0) {
    m_writeKnown = false;
    return;
  }
  m_written = Rows();
  const APMDatabase& db = read.db();
  const std::optional<State>& now = read.state();
  // Inside another's transaction the commit that keeps the rows is not this
  // write's: neither reads nor writes are taken.
  m_writeKnown = now && db.sqliteStore()->writeLevel() == 1;
  // Kept rows survive only when the state at begin equals the one taken at the last kept commit; a
  // differing store, opening, connection, version or change total drops them.
  if (!m_writeKnown || now != m_state) drop();
  if (m_writeKnown) m_expectedChanges = now->changes;
}

void APMEventRowCache::endWrite(APMDatabaseStateRead& read, bool committed) {
  const APMDatabase& db = read.db();
  if (m_writeDepth > 1) {
    --m_writeDepth;
    m_writeKnown = false;
    return;
  }
  // An end without a matching begin, at depth 0, is handled like an uncommitted one and drops the
  // rows.
  const bool known = m_writeDepth == 1 && committed && holds(db);
  m_writeDepth = 0;
  Rows written = std::exchange(m_written, Rows());
  if (!known) {
    drop();
    return;
  }
  // Counts, user attributes and metadata replace the kept ones, aggregate names add to them, and
  // on-device values replace by name.
  if (written.counts) m_rows.counts = written.counts;
  m_rows.aggregateNames.merge(written.aggregateNames);
  if (written.userAttributes) {
    m_rows.userAttributes = std::move(written.userAttributes);
    m_rows.readWholeTable = written.readWholeTable;
  }
  for (auto& [name, row] : written.odmValues) keepODMValue(m_rows.odmValues, name, std::move(row));
  if (written.metadata) m_rows.metadata = std::move(written.metadata);
  // Taken again after the commit, whose change total and data version differ from those at begin.
  m_state = read.state();
  if (!m_state) drop();
}

bool APMEventRowCache::holds(const APMDatabase& db) {
  // Once false it stays false until the next beginWrite. Example: begin at 10 changes, a daily
  // counts update through here moves the expectation to 11; a user property set elsewhere makes
  // the total 12, and holds() gives up.
  if (m_writeKnown && changesOf(db) != m_expectedChanges) m_writeKnown = false;
  return m_writeKnown;
}

void APMEventRowCache::noteWrite(const APMDatabase& db, bool heldBefore) {
  // Only a successful write made while the rows held sets the new expected total; a failed write,
  // or one made while not holding, leaves the rows unused for the rest of this write.
  if (heldBefore) {
    m_expectedChanges = changesOf(db);
  } else {
    m_writeKnown = false;
  }
}

// --- the rows ---------------------------------------------------------------------------------------

std::optional<APMDailyCounts> APMEventRowCache::dailyCounts(APMDatabase& db, platform::Error* error) {
  if (holds(db)) {
    // Values from this write come before those kept from earlier writes.
    const std::optional<APMDailyCounts>& kept = m_written.counts ? m_written.counts : m_rows.counts;
    if (kept) return kept;
  }
  std::shared_ptr<APMDailyCounts> counts = db.dailyCounts(error);
  if (!counts) return std::nullopt;
  if (holds(db)) m_written.counts = *counts;
  return *counts;
}

bool APMEventRowCache::updateDailyCounts(APMDatabase& db, const APMDailyCounts& counts, platform::Error* error) {
  const bool heldBefore = holds(db);
  const bool updated = db.updateDailyCounts(&counts, error);
  noteWrite(db, heldBefore && updated);
  if (updated && m_writeKnown) m_written.counts = counts;
  return updated;
}

std::optional<bool> APMEventRowCache::hasEventAggregates(APMDatabase& db, const std::string& name,
                                                         platform::Error* error) {
  // Only names known to have a row are kept, so a name without one reads the database every time.
  if (holds(db) && (m_written.aggregateNames.count(name) > 0 || m_rows.aggregateNames.count(name) > 0)) return true;
  platform::Error readError;
  std::shared_ptr<APMEventAggregates> aggregates = db.eventAggregatesWithName(name, &readError);
  // A failed read is kept apart from an absent row: the error goes to the caller and no answer is
  // given.
  if (!readError.ok()) {
    if (error != nullptr) *error = readError;
    return std::nullopt;
  }
  if (aggregates && holds(db)) m_written.aggregateNames.insert(name);
  return aggregates != nullptr;
}

bool APMEventRowCache::updateEventAggregates(APMDatabase& db, const APMEventAggregates& aggregates,
                                             platform::Error* error) {
  const bool heldBefore = holds(db);
  const bool updated = db.updateEventAggregates(&aggregates, error);
  noteWrite(db, heldBefore && updated);
  if (updated && m_writeKnown) m_written.aggregateNames.insert(aggregates.name());
  return updated;
}

std::optional<APMEventRowCache::UserAttributes> APMEventRowCache::userAttributesIncludingInternal(
    APMDatabase& db, platform::Error* error, bool* readWholeTable) {
  if (holds(db)) {
    // readWholeTable comes from the same set of rows that answers, so it always describes them.
    const Rows& kept = m_written.userAttributes ? m_written : m_rows;
    if (kept.userAttributes) {
      if (readWholeTable != nullptr) *readWholeTable = kept.readWholeTable;
      return kept.userAttributes;
    }
  }
  bool whole = false;
  std::optional<UserAttributes> attributes = db.userAttributesIncludingInternal(true, error, &whole);
  if (readWholeTable != nullptr) *readWholeTable = whole;
  if (attributes && holds(db)) {
    m_written.userAttributes = attributes;
    m_written.readWholeTable = whole;
  }
  return attributes;
}

std::optional<APMDatabase::Record> APMEventRowCache::ODMValueWithName(APMDatabase& db, const std::string& name,
                                                                      platform::Error* error) {
  if (holds(db)) {
    // A kept entry may hold no record, meaning the row is known absent; that answer also comes
    // without a read.
    if (const std::optional<APMDatabase::Record>* found = findODMValue(m_written.odmValues, name)) return *found;
    if (const std::optional<APMDatabase::Record>* found = findODMValue(m_rows.odmValues, name)) return *found;
  }
  platform::Error readError;
  std::optional<APMDatabase::Record> row = db.ODMValueWithName(name, &readError);
  const bool failed = !readError.ok();
  if (failed && error != nullptr) *error = readError;
  // Absent rows are kept too, but nothing is kept after a failed read.
  if (!failed && holds(db)) keepODMValue(m_written.odmValues, name, row);
  return row;
}

const std::optional<APMDatabase::Record>* APMEventRowCache::findODMValue(const ODMValues& values,
                                                                         const std::string& name) {
  for (const auto& [kept, row] : values) {
    if (kept == name) return &row;
  }
  return nullptr;
}

void APMEventRowCache::keepODMValue(ODMValues& values, const std::string& name,
                                    std::optional<APMDatabase::Record> row) {
  // Replaces the row of a name already kept, else appends, so each name appears once.
  for (auto& [kept, keptRow] : values) {
    if (kept == name) {
      keptRow = std::move(row);
      return;
    }
  }
  values.emplace_back(name, std::move(row));
}

bool APMEventRowCache::insertIfNotExistsRawEventMetadataBytes(APMDatabase& db, const platform::Bytes& bytes,
                                                              int64_t* fingerprint, platform::Error* error) {
  if (holds(db)) {
    const std::optional<std::pair<platform::Bytes, int64_t>>& kept =
        m_written.metadata ? m_written.metadata : m_rows.metadata;
    // The same bytes as the kept metadata row: its fingerprint is given back and nothing is
    // inserted.
    if (kept && kept->first == bytes) {
      if (fingerprint != nullptr) *fingerprint = kept->second;
      return true;
    }
  }
  const bool heldBefore = holds(db);
  int64_t stored = 0;
  const bool inserted = db.insertIfNotExistsRawEventMetadataBytes(bytes, &stored, error);
  if (fingerprint != nullptr) *fingerprint = stored;
  noteWrite(db, heldBefore && inserted);
  // Empty bytes are never kept, so they always go to the database.
  if (inserted && m_writeKnown && !bytes.empty()) m_written.metadata.emplace(bytes, stored);
  return inserted;
}
