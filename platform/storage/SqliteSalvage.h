// Salvage of a damaged SQLite database: the rows that can still be read go
// into a new file, which takes the damaged one's place; the damaged file is
// kept beside it.
//
// copyReadableRows reads, for every table of a destination connection that
// the damaged file has too, the columns both have, row by row in rowid order,
// and inserts them with their rowids into the destination, in one
// transaction. Where a read fails (a damaged page, a value that cannot be
// decoded), the row that fails is skipped when the table's b-tree still leads
// to the rows after it; a damaged page that hides a run of rows is stepped
// over by searching, with a bounded number of seeks, the first rowid past it
// that can be reached. Only SQLite reads the damaged file, through a
// connection that makes no changes to it, checks each page's cells as it
// loads it, refuses values longer than SalvageLimits::maxValueBytes and is
// interrupted once SalvageLimits::maxDuration has passed (the rows copied
// until then are kept). Rows the destination refuses (a constraint: a NOT
// NULL column the damaged file left empty, a duplicate key) count as lost.
//
// Counts: rowsKept is exact. rowsLost counts the rows known to be gone: each
// row that was reached but not read, and the rowids missing between the
// last row read before a damaged part and the first one after it (exact for
// a table whose rowids follow each other, an upper bound otherwise). Where
// the rows before the first readable one or after the last one, or a whole
// table, cannot be reached, how many there were is unknown: the table is
// named in unknownLossTables.
//
// replaceDamagedDatabase builds "<path>.salvage" anew (0600): the caller's
// makeSchema creates its tables, copyReadableRows fills them, the commit is
// synced and the connection closed. Then the damaged file is kept as
// "<path>.corrupt" (a hard link; an older one is replaced), its journal files
// ("-journal", "-wal", "-shm") are moved beside that copy, so that none of
// them is ever played into the new file, and the new file is renamed over
// the damaged one and the folder synced. Until that rename the damaged file
// keeps its name, so a crash at any step leaves either it or the new file,
// never neither; the next salvage replaces a "<path>.salvage" left behind.
// Where hard links are refused, the damaged file is replaced without a copy
// (keptDamagedCopy false). It fails (and changes nothing at the path) when
// the new file cannot be made, filled or committed.
//
// File changes go through the platform's file calls (FileWriteCalls.h).
//
// Thread safety: the functions keep no state; the connection given must be
// used by nobody else while they run.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Error.h"

namespace platform::sqlite {

// Failures of the salvage itself (not of file calls, which are file errors):
// the code is SQLite's result code, the description its text.
inline constexpr const char* kSalvageErrorDomain = "platform.storage.SqliteSalvage";

struct SalvageLimits {
  int maxValueBytes = 64 << 20;
  std::chrono::milliseconds maxDuration{30'000};
};

struct SalvageCounts {
  uint64_t rowsKept = 0;
  uint64_t rowsLost = 0;
  std::vector<std::string> unknownLossTables;
  // The time limit ended the copy: rows not reached yet are not counted.
  bool stoppedByLimit = false;

  // "kept 1951 rows, lost 49 rows", then, when some loss is uncounted,
  // " and an unknown number from raw_events, queue" and, when the time ran
  // out, " (stopped at the time limit)".
  std::string description() const;
};

// Copies into `destination`'s tables what can be read of the same tables in
// the file at `damagedPath`. None (and `failure`, SQLite's text) when the
// destination fails to take the rows or to commit; a damaged file that
// cannot be opened or read at all copies nothing and counts its tables as
// unknown losses.
std::optional<SalvageCounts> copyReadableRows(const std::string& damagedPath, sqlite3* destination,
                                              const SalvageLimits& limits = {}, std::string* failure = nullptr);

struct SalvageResult {
  SalvageCounts counts;
  std::string corruptPath;  // where the damaged file was kept
  bool keptDamagedCopy = true;
};

// Creates the new file's tables on its connection; false fails the salvage.
using SchemaMaker = std::function<bool(sqlite3* database)>;

Result<SalvageResult> replaceDamagedDatabase(const std::string& path, const SchemaMaker& makeSchema,
                                             const SalvageLimits& limits = {});

// The parts of replaceDamagedDatabase for a caller that makes and fills the
// new file its own way: the name it is built under, and the swap that puts
// it (closed, committed) in the damaged file's place.
std::string salvagePathFor(const std::string& path);
// Removes a "<path>.salvage" (and its journal) left by an interrupted salvage.
void removeSalvageFile(const std::string& path);
Result<SalvageResult> putSalvagedFileInPlace(const std::string& path, SalvageCounts counts);

}  // namespace platform::sqlite
