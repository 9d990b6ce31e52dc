// APMEventRowCache: the rows an event's write reads on every event (the
// day's counts, whether the name has an aggregates row, the user properties,
// the on-device measurement values, the stored metadata row), kept across the
// engine's own event writes, so that the next write reads none of them again.
//
// The rows hold while the database has not changed since they were taken
// but by the writes made through here: the connection (its store's opening),
// its data version (it moves on every commit, this connection's or
// another's) and its total of changed rows mark that state, as in
// APMUploadPlanCache. An event write checks the state inside its exclusive
// transaction, before its own changes; every read checks that the rows
// changed since are exactly those of the writes made through here (the day's
// counts, a new aggregates row, the metadata row); any other change (a user
// property set in the same transaction, a change made between events) sends
// the reads to the database. What a write read and wrote is kept only once
// its transaction committed, and its state is taken again then; a write that
// did not commit, or saw a change it cannot account for, drops the rows.
//
// Only a write in a transaction of its own uses the rows: one nested in
// another's transaction (an event written with the events its editing
// created) reads the database and drops them, as its outermost commit is not
// its own.
//
// Worker queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/base/APMDailyCounts.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/internal/APMDatabaseState.h"

class APMEventRowCache {
 public:
  using UserAttributes = std::vector<std::shared_ptr<APMUserAttribute>>;

  // An event write: begin inside its transaction before any change, end
  // after the transaction.
  void beginWrite(const APMDatabase& db);
  void endWrite(const APMDatabase& db, bool committed);
  // The same with the state read for the other caches of the same moment.
  void beginWrite(APMDatabaseStateRead& now);
  void endWrite(APMDatabaseStateRead& now, bool committed);

  // The database's operations of the same names, answered from the rows
  // where they hold.
  // The counts as a value of the caller's own (no allocation per event).
  std::optional<APMDailyCounts> dailyCounts(APMDatabase& db, platform::Error* error);
  bool updateDailyCounts(APMDatabase& db, const APMDailyCounts& counts, platform::Error* error);
  // Whether the name has an aggregates row; none (and the error) when the
  // read fails.
  std::optional<bool> hasEventAggregates(APMDatabase& db, const std::string& name, platform::Error* error);
  bool updateEventAggregates(APMDatabase& db, const APMEventAggregates& aggregates, platform::Error* error);
  std::optional<UserAttributes> userAttributesIncludingInternal(APMDatabase& db, platform::Error* error,
                                                                bool* readWholeTable);
  std::optional<APMDatabase::Record> ODMValueWithName(APMDatabase& db, const std::string& name, platform::Error* error);
  bool insertIfNotExistsRawEventMetadataBytes(APMDatabase& db, const platform::Bytes& bytes, int64_t* fingerprint,
                                              platform::Error* error);
  // A write of rows not kept here (the raw events), run through here so
  // that its changes are accounted for.
  template <class Write>
  auto writeOtherRows(const APMDatabase& db, Write&& write) {
    const bool heldBefore = holds(db);
    auto result = write();
    noteWrite(db, heldBefore);
    return result;
  }

 private:
  using State = APMDatabaseState;
  static int64_t changesOf(const APMDatabase& db);

  struct Rows {
    std::optional<APMDailyCounts> counts;
    std::set<std::string> aggregateNames;
    std::optional<UserAttributes> userAttributes;
    bool readWholeTable = false;
    // A few fixed names, found by comparing whole names (their sizes first).
    std::vector<std::pair<std::string, std::optional<APMDatabase::Record>>> odmValues;
    std::optional<std::pair<platform::Bytes, int64_t>> metadata;  // bytes stored under the fingerprint
  };

  using ODMValues = decltype(Rows::odmValues);
  static const std::optional<APMDatabase::Record>* findODMValue(const ODMValues& values, const std::string& name);
  static void keepODMValue(ODMValues& values, const std::string& name, std::optional<APMDatabase::Record> row);

  // Whether the database changed since the write began only by the writes
  // made through here; when not, the rows are given up for this write.
  bool holds(const APMDatabase& db);
  // After a write made through here: its changes are accounted for, when
  // the rows held before it.
  void noteWrite(const APMDatabase& db, bool heldBefore);
  void drop();

  Rows m_rows;  // as of m_state
  std::optional<State> m_state;
  // The write open now: the rows it read or wrote, kept at its commit.
  Rows m_written;
  int m_writeDepth = 0;
  bool m_writeKnown = false;
  int64_t m_expectedChanges = 0;
};
