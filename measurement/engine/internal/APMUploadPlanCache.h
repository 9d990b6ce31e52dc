// APMUploadPlanCache: what upload planning last read of the measurement
// database (whether anything is queued or stored, the newest data time and
// whether any of it is real-time), kept exact across the engine's own event
// writes, so that the re-plan after an event needs no reads.
//
// The cache holds while the database has not changed since it was taken but
// by the writes noted here. The connection's data version (it moves on every
// commit, this connection's or another's, the latter seen when a lock is
// taken) and its total of changed rows mark that state. An event write checks
// the state inside its exclusive transaction, before its own changes, notes
// its raw-event insert and takes the state again after its commit; anything
// it cannot account for (deleted raw events, a transaction that did not
// commit, a change made by anyone else) drops the cache, and the next plan
// reads the database again. Only the re-plan that follows the event writes of
// the same worker-queue block uses it: the state it checks was then taken
// under the write's lock, moments before.
//
// Worker queue only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <sqlite3.h>

class APMDatabase;

class APMUploadPlanCache {
 public:
  struct Data {
    bool hasData = false;
    double latest = 0;             // the newest raw event or bundle time, as planning takes it
    std::optional<bool> realtime;  // any real-time raw event or bundle; none when not read
  };

  // After a plan read the database: its data and the database's state now.
  void remember(const APMDatabase& db, const Data& data);
  void forget();

  // A worker-queue block that may write events and re-plan begins.
  void beginEvent() { m_fresh = false; }
  // The data, when an event write of this block refreshed it and the
  // database has not changed since.
  std::optional<Data> takeFresh(const APMDatabase& db);

  // An event write: begin inside its transaction before any change, note
  // what it does to the raw events, end after the transaction.
  void beginWrite(const APMDatabase& db);
  void noteRawEvent(double timestamp, bool realtime);
  void noteRawEventsDeleted();
  void endWrite(const APMDatabase& db, bool committed);

 private:
  struct State {
    sqlite3* handle = nullptr;
    int64_t changes = 0;
    unsigned int version = 0;
    bool operator==(const State&) const = default;
  };
  static std::optional<State> stateOf(const APMDatabase& db);

  std::optional<Data> m_data;
  std::optional<State> m_state;
  bool m_writing = false;
  bool m_writeKnown = false;  // the write began on the cached state and did only what it noted
  std::optional<Data> m_written;
  bool m_fresh = false;
};
