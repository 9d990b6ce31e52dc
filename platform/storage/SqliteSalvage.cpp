#include "platform/storage/SqliteSalvage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/FileWriteCalls.h"
#include "platform/storage/Sqlite.h"

namespace platform::sqlite {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kFirstRowid = std::numeric_limits<int64_t>::min();
constexpr int64_t kLastRowid = std::numeric_limits<int64_t>::max();
constexpr uint64_t kNoCount = std::numeric_limits<uint64_t>::max();

// The journal files SQLite may keep beside a database.
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

Error salvageError(int code, const std::string& text) { return Error::make(kSalvageErrorDomain, code, text); }

std::string quoted(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t index = 0; index < a.size(); ++index) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[index]) != lower(b[index])) return false;
  }
  return true;
}

uint64_t addCounts(uint64_t a, uint64_t b) { return b > kNoCount - a ? kNoCount : a + b; }

// `from` + `step`, held at the last rowid.
int64_t advanced(int64_t from, uint64_t step) {
  const uint64_t room = static_cast<uint64_t>(kLastRowid) - static_cast<uint64_t>(from);
  return step >= room ? kLastRowid : static_cast<int64_t>(static_cast<uint64_t>(from) + step);
}

// The rowids from `from` up to (not including) `to`, from < to.
uint64_t distance(int64_t from, int64_t to) { return static_cast<uint64_t>(to) - static_cast<uint64_t>(from); }

// The damaged file's connection: it changes nothing, checks cells as pages
// load, refuses long values and stops at the deadline.
class Source {
 public:
  Source(const std::string& path, const SalvageLimits& limits) : m_deadline(Clock::now() + limits.maxDuration) {
    // Read-write only so that SQLite may roll back a journal left by a
    // transaction that never ended, as any opening would; query_only keeps
    // every statement from writing.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, limits.maxValueBytes);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_progress_handler(m_db, 1000, &Source::onProgress, this);
    m_usable = sqlite3_exec(m_db, "PRAGMA query_only = 1; PRAGMA cell_size_check = 1; PRAGMA trusted_schema = 0;",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Source() { sqlite3_close_v2(m_db); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  sqlite3* db() const { return m_usable ? m_db : nullptr; }
  // Whether the deadline has passed (every statement now stops at once).
  bool stopped() const { return m_stopped; }

 private:
  static int onProgress(void* context) {
    auto* self = static_cast<Source*>(context);
    if (!self->m_stopped && Clock::now() < self->m_deadline) return 0;
    self->m_stopped = true;
    return 1;
  }

  sqlite3* m_db = nullptr;
  Clock::time_point m_deadline;
  bool m_usable = false;
  bool m_stopped = false;
};

// The texts of one column of a query's rows; none when they cannot be read.
std::optional<std::vector<std::string>> texts(sqlite3* db, const std::string& sql, int column) {
  Statement statement;
  if (statement.prepare(db, sql) != SQLITE_OK) return std::nullopt;
  std::vector<std::string> values;
  int result = SQLITE_ROW;
  while ((result = statement.step()) == SQLITE_ROW) {
    if (std::optional<std::string_view> text = statement.columnText(column)) values.emplace_back(*text);
  }
  if (result != SQLITE_DONE) return std::nullopt;
  return values;
}

// The names of a table's columns (generated and hidden ones left out).
std::optional<std::vector<std::string>> columnsOf(sqlite3* db, const std::string& table) {
  return texts(db, "PRAGMA table_info(" + quoted(table) + ")", 1);
}

std::optional<std::vector<std::string>> tablesOf(sqlite3* db) {
  return texts(db,
               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
               "ORDER BY rowid",
               0);
}

// Whether a failed insert refused the row itself (it goes uncopied) rather
// than the destination failing (the salvage fails).
bool refusesRow(int result) {
  switch (result & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

// One table's copy.
class TableCopy {
 public:
  enum class Outcome { Done, Stopped, Failed };

  TableCopy(Source& source, sqlite3* destination, SalvageCounts& counts)
      : m_source(source), m_destination(destination), m_counts(counts) {}

  Outcome copy(const std::string& table, std::string* failure) {
    m_table = table;
    std::optional<std::vector<std::string>> wanted = columnsOf(m_destination, table);
    if (!wanted) return fail(failure);
    std::optional<std::vector<std::string>> present = columnsOf(m_source.db(), table);
    if (!present) return m_source.stopped() ? Outcome::Stopped : unknown();
    if (present->empty()) return Outcome::Done;  // the damaged file never had it
    std::string columns;
    std::string places = "?1";
    int count = 0;
    for (const std::string& name : *wanted) {
      bool found = false;
      for (const std::string& other : *present) found = found || sameName(name, other);
      if (!found) continue;
      columns += ", " + quoted(name);
      places += ", ?" + std::to_string(++count + 1);
    }
    m_columnCount = count;
    const std::string from = " FROM " + quoted(table) + " WHERE rowid >= ?1 ORDER BY rowid";
    if (m_read.prepare(m_source.db(), "SELECT rowid" + columns + from) != SQLITE_OK ||
        m_probe.prepare(m_source.db(), "SELECT rowid" + from + " LIMIT 1") != SQLITE_OK) {
      return m_source.stopped() ? Outcome::Stopped : unknown();
    }
    if (m_insert.prepare(m_destination, "INSERT OR IGNORE INTO " + quoted(table) + " (rowid" + columns + ") VALUES (" +
                                            places + ")") != SQLITE_OK) {
      return unknown();
    }
    return copyRows(failure);
  }

 private:
  struct Probe {
    enum Kind { Row, End, Unreadable, Stopped } kind;
    int64_t rowid = 0;
  };

  // Rows of the table were lost uncounted; the copy of the table ends.
  Outcome unknown() {
    markUnknown();
    return Outcome::Done;
  }
  void markUnknown() {
    std::vector<std::string>& tables = m_counts.unknownLossTables;
    if (tables.empty() || tables.back() != m_table) tables.push_back(m_table);
  }
  Outcome fail(std::string* failure) {
    if (failure != nullptr) *failure = sqlite3_errmsg(m_destination);
    return Outcome::Failed;
  }

  // The first row at or after `rowid` as the b-tree's keys lead to it.
  Probe probe(int64_t rowid) {
    m_probe.rewind();
    m_probe.bindInt64(1, rowid);
    const int result = m_probe.step();
    Probe answer{Probe::Unreadable, 0};
    if (result == SQLITE_ROW) {
      answer = {Probe::Row, m_probe.columnInt64(0)};
      // A rowid before the one asked for: no order to rely on.
      if (answer.rowid < rowid) answer.kind = Probe::Unreadable;
    } else if (result == SQLITE_DONE) {
      answer.kind = Probe::End;
    } else if (m_source.stopped()) {
      answer.kind = Probe::Stopped;
    }
    m_probe.rewind();
    return answer;
  }

  // Where reading can go on after an unreadable part that begins at `next`:
  // the first rowid after it the keys reach (doubling steps, then halving
  // the last one), or End, Unreadable (nothing after it reached) or Stopped.
  Probe stepOver(int64_t next) {
    int64_t unreadable = next;
    Probe found{Probe::Unreadable, 0};
    int64_t reachable = next;
    for (uint64_t step = 1;; step = step > kNoCount / 2 ? kNoCount : step * 2) {
      const int64_t at = advanced(next, step);
      found = probe(at);
      if (found.kind == Probe::Stopped) return found;
      if (found.kind != Probe::Unreadable) {
        reachable = at;
        break;
      }
      unreadable = at;
      if (at == kLastRowid) return found;
    }
    while (distance(unreadable, reachable) > 1) {
      const int64_t middle = advanced(unreadable, distance(unreadable, reachable) / 2);
      Probe answer = probe(middle);
      if (answer.kind == Probe::Stopped) return answer;
      if (answer.kind == Probe::Unreadable) {
        unreadable = middle;
      } else {
        reachable = middle;
        found = answer;
      }
    }
    return found;
  }

  Outcome copyRows(std::string* failure) {
    int64_t next = kFirstRowid;
    bool reachedAny = false;
    for (;;) {
      m_read.rewind();
      m_read.bindInt64(1, next);
      int result = SQLITE_ROW;
      while ((result = m_read.step()) == SQLITE_ROW) {
        const int64_t rowid = m_read.columnInt64(0);
        if (rowid < next) return unknown();
        if (!insertRow(failure)) return Outcome::Failed;
        reachedAny = true;
        if (rowid == kLastRowid) return Outcome::Done;
        next = rowid + 1;
      }
      m_read.rewind();
      if (result == SQLITE_DONE) return Outcome::Done;
      if (m_source.stopped()) return Outcome::Stopped;
      // The row at `next` is reached by its key but its values cannot be
      // read, or the keys do not reach it: a damaged page hides a run.
      Probe at = probe(next);
      if (at.kind == Probe::Stopped) return Outcome::Stopped;
      if (at.kind == Probe::Row) {
        m_counts.rowsLost = addCounts(m_counts.rowsLost, 1);
        reachedAny = true;
        if (at.rowid == kLastRowid) return Outcome::Done;
        next = at.rowid + 1;
        continue;
      }
      if (at.kind == Probe::End) return unknown();
      Probe after = stepOver(next);
      if (after.kind == Probe::Stopped) return Outcome::Stopped;
      if (after.kind != Probe::Row) return unknown();  // the table's end is out of reach
      if (reachedAny) {
        m_counts.rowsLost = addCounts(m_counts.rowsLost, distance(next, after.rowid));
      } else {
        markUnknown();  // what lay before the first readable row
      }
      next = after.rowid;
    }
  }

  bool insertRow(std::string* failure) {
    for (int column = 0; column <= m_columnCount; ++column) {
      sqlite3_bind_value(m_insert.get(), column + 1, sqlite3_column_value(m_read.get(), column));
    }
    const int result = m_insert.step();
    m_insert.rewind();
    if (result == SQLITE_DONE && sqlite3_changes(m_destination) == 1) {
      m_counts.rowsKept = addCounts(m_counts.rowsKept, 1);
      return true;
    }
    if (result == SQLITE_DONE || refusesRow(result)) {
      m_counts.rowsLost = addCounts(m_counts.rowsLost, 1);
      return true;
    }
    fail(failure);
    return false;
  }

  Source& m_source;
  sqlite3* m_destination;
  SalvageCounts& m_counts;
  std::string m_table;
  int m_columnCount = 0;
  Statement m_read;
  Statement m_probe;
  Statement m_insert;
};

}  // namespace

std::string SalvageCounts::description() const {
  std::string text = "kept " + std::to_string(rowsKept) + " rows, lost " + std::to_string(rowsLost) + " rows";
  if (!unknownLossTables.empty()) {
    text += " and an unknown number from ";
    for (size_t index = 0; index < unknownLossTables.size(); ++index) {
      if (index > 0) text += ", ";
      text += unknownLossTables[index];
    }
  }
  if (stoppedByLimit) text += " (stopped at the time limit)";
  return text;
}

std::optional<SalvageCounts> copyReadableRows(const std::string& damagedPath, sqlite3* destination,
                                              const SalvageLimits& limits, std::string* failure) {
  std::optional<std::vector<std::string>> tables = tablesOf(destination);
  if (!tables) {
    if (failure != nullptr) *failure = sqlite3_errmsg(destination);
    return std::nullopt;
  }
  SalvageCounts counts;
  Transaction transaction(destination, Transaction::Mode::Immediate);
  if (!transaction.active()) {
    if (failure != nullptr) *failure = sqlite3_errmsg(destination);
    return std::nullopt;
  }
  Source source(damagedPath, limits);
  if (source.db() == nullptr) {
    counts.unknownLossTables = *tables;
  } else {
    for (const std::string& table : *tables) {
      if (counts.stoppedByLimit) break;
      TableCopy copy(source, destination, counts);
      switch (copy.copy(table, failure)) {
        case TableCopy::Outcome::Done:
          break;
        case TableCopy::Outcome::Stopped:
          counts.stoppedByLimit = true;
          break;
        case TableCopy::Outcome::Failed:
          return std::nullopt;  // rolled back by the guard
      }
    }
  }
  if (!transaction.commit()) {
    if (failure != nullptr) *failure = sqlite3_errmsg(destination);
    return std::nullopt;
  }
  return counts;
}

std::string salvagePathFor(const std::string& path) { return path + ".salvage"; }

void removeSalvageFile(const std::string& path) {
  fs::FileWriteCalls& calls = fs::FileWriteCalls::current();
  const std::string salvage = salvagePathFor(path);
  calls.unlink(salvage.c_str());
  for (const char* suffix : kJournalSuffixes) calls.unlink((salvage + suffix).c_str());
}

Result<SalvageResult> putSalvagedFileInPlace(const std::string& path, SalvageCounts counts) {
  fs::FileWriteCalls& calls = fs::FileWriteCalls::current();
  SalvageResult result{std::move(counts), path + ".corrupt", true};
  const std::string& aside = result.corruptPath;
  // The copy kept from an earlier damage gives way to this one.
  calls.unlink(aside.c_str());
  for (const char* suffix : kJournalSuffixes) calls.unlink((aside + suffix).c_str());
  if (calls.link(path.c_str(), aside.c_str()) != 0) {
    const int failure = errno;
    if (failure != EPERM && failure != EOPNOTSUPP && failure != EMLINK && failure != ENOSYS) {
      return FileError::fromErrno(failure, FileError::Operation::Write, "keep a copy of", path);
    }
    result.keptDamagedCopy = false;
  }
  // A journal left beside the new file would be played into it.
  for (const char* suffix : kJournalSuffixes) {
    const std::string journal = path + suffix;
    if (!fs::exists(journal)) continue;
    const int moved = result.keptDamagedCopy ? calls.rename(journal.c_str(), (aside + suffix).c_str())
                                             : calls.unlink(journal.c_str());
    if (moved != 0) return FileError::fromErrno(errno, FileError::Operation::Write, "move aside", journal);
  }
  if (calls.rename(salvagePathFor(path).c_str(), path.c_str()) != 0) {
    return FileError::fromErrno(errno, FileError::Operation::Write, "replace", path);
  }
  // The new file has the name now, whatever the sync says.
  fs::syncFolder(fs::parentPath(path));
  return result;
}

Result<SalvageResult> replaceDamagedDatabase(const std::string& path, const SchemaMaker& makeSchema,
                                             const SalvageLimits& limits) {
  removeSalvageFile(path);
  const std::string salvage = salvagePathFor(path);
  if (std::optional<Error> failure = fs::ensurePrivateFile(salvage)) return *failure;
  sqlite3* fresh = nullptr;
  int opened = sqlite3_open_v2(salvage.c_str(), &fresh, SQLITE_OPEN_READWRITE, nullptr);
  std::optional<Error> failure;
  std::optional<SalvageCounts> counts;
  if (opened == SQLITE_OK) {
    // The commit must be on the disk before the file takes the damaged one's name.
    opened = sqlite3_exec(fresh, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
  }
  if (opened != SQLITE_OK) {
    failure = salvageError(opened, std::string("cannot open the new file: ") + sqlite3_errstr(opened));
  } else if (makeSchema && !makeSchema(fresh)) {
    failure = salvageError(sqlite3_errcode(fresh),
                           std::string("cannot make the new file's tables: ") + sqlite3_errmsg(fresh));
  } else {
    std::string text;
    counts = copyReadableRows(path, fresh, limits, &text);
    if (!counts) failure = salvageError(sqlite3_errcode(fresh), "cannot copy the readable rows: " + text);
  }
  const int closed = sqlite3_close(fresh);
  if (!failure && closed != SQLITE_OK) {
    failure = salvageError(closed, std::string("cannot close the new file: ") + sqlite3_errstr(closed));
  }
  if (failure) {
    removeSalvageFile(path);
    return *failure;
  }
  return putSalvagedFileInPlace(path, std::move(*counts));
}

}  // namespace platform::sqlite
