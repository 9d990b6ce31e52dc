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
// Writes nest as their transactions do: one begun inside another (an event's
// write in the transaction of a logged event and the events its editing
// created) only adds its notes to the enclosing write's, and a nested write
// that did not commit takes its notes back. The outermost write's end
// decides: its commit keeps them all, anything else drops the cache.
//
// Worker queue only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "measurement/engine/internal/APMDatabaseState.h"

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
  // what it does to the raw events, end after the transaction (a nested
  // write: after its savepoint's end).
  void beginWrite(const APMDatabase& db);
  // The same with the state read for the other caches of the same moment.
  void beginWrite(APMDatabaseStateRead& now);
  void noteRawEvent(double timestamp, bool realtime);
  void noteRawEventsDeleted();
  void endWrite(const APMDatabase& db, bool committed);
  void endWrite(APMDatabaseStateRead& now, bool committed);

 private:
  using State = APMDatabaseState;

  // The notes of a write, as a nested write began.
  struct Notes {
    bool known = false;
    std::optional<Data> written;
  };

  std::optional<Data> m_data;
  std::optional<State> m_state;
  // The writes open now, the outermost first: each nested one's notes as it began.
  int m_writeDepth = 0;
  std::vector<Notes> m_nestedNotes;
  bool m_writeKnown = false;  // the write began on the cached state and did only what it noted
  std::optional<Data> m_written;
  bool m_fresh = false;
};
