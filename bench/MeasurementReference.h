// What the measurement benchmarks' references share: a plain sqlite3
// connection set up as the measurement store sets up its own, and a plain
// encoder of a raw event's row bytes.
//
// A reference connection takes the engine connection's settings, read from
// that connection: page size, journal mode, synchronous, locking mode
// (exclusive: the file's locks are held while it is open) and journal size
// limit. connectionSettings() prints them, so a run shows both sides' and
// the programs abort when they differ.
//
// The row encoder writes an Event message as a program of its own would:
// each parameter (name, then its text or integer), then the timestamp in
// milliseconds, into a buffer it keeps. The benchmarks check once that its
// bytes are the engine's for the same event.
//
// Header only; the benchmark programs.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/base/APMSqliteStore.h"

namespace benchsupport {

// The text of a one-value PRAGMA's answer on `database`.
inline std::string pragmaValue(sqlite3* database, const std::string& name) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(database, ("PRAGMA " + name).c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text != nullptr) value = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  return value;
}

// The settings that decide what a transaction costs, as one line.
inline std::string connectionSettings(sqlite3* database) {
  std::string line;
  for (const char* name : {"page_size", "journal_mode", "synchronous", "locking_mode", "journal_size_limit"}) {
    if (!line.empty()) line += ' ';
    line += std::string(name) + '=' + pragmaValue(database, name);
  }
  return line;
}

inline void execOrAbort(sqlite3* database, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "reference: %s: %s\n", sql.c_str(), message != nullptr ? message : "?");
    std::abort();
  }
}

// Opens (creating) `path` with the store's flags and `engine`'s settings.
inline sqlite3* openLikeEngine(const std::string& path, sqlite3* engine) {
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database, APMSqliteStore::kOpenFlags, nullptr) != SQLITE_OK) std::abort();
  // The page size first: it holds once the file has its first page.
  for (const char* name : {"page_size", "journal_mode", "synchronous", "locking_mode", "journal_size_limit"}) {
    execOrAbort(database, "PRAGMA " + std::string(name) + " = " + pragmaValue(engine, name));
  }
  return database;
}

// Aborts unless both connections have the same settings; the line otherwise.
inline std::string sameSettingsOrAbort(sqlite3* engine, sqlite3* reference) {
  const std::string ours = connectionSettings(engine);
  const std::string theirs = connectionSettings(reference);
  if (ours != theirs) {
    std::fprintf(stderr, "settings differ:\n  engine    %s\n  reference %s\n", ours.c_str(), theirs.c_str());
    std::abort();
  }
  return ours;
}

// The texts of the statements a connection runs while it lives (each as
// prepared, its parameters unbound), one per run.
class StatementTrace {
 public:
  explicit StatementTrace(sqlite3* database) : m_database(database) {
    sqlite3_trace_v2(m_database, SQLITE_TRACE_STMT, &StatementTrace::note, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(m_database, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;
  const std::vector<std::string>& texts() const { return m_texts; }

 private:
  static int note(unsigned, void* context, void* statement, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<StatementTrace*>(context)->m_texts.emplace_back(text != nullptr ? text : "");
    return 0;
  }
  sqlite3* m_database;
  std::vector<std::string> m_texts;
};

// Aborts unless ours ran the reference's statements in the same order, but
// for reads it may leave out when `readsMayBeLeftOut` (what it keeps in
// memory instead); the number of ours otherwise.
inline size_t sameStatementsOrAbort(const std::vector<std::string>& ours, const std::vector<std::string>& reference,
                                    bool readsMayBeLeftOut = false) {
  size_t at = 0;
  bool same = true;
  for (const std::string& text : reference) {
    if (at < ours.size() && ours[at] == text) {
      ++at;
    } else if (!readsMayBeLeftOut || text.rfind("SELECT", 0) != 0) {
      same = false;
    }
  }
  if (same && at == ours.size()) return ours.size();
  std::fprintf(stderr, "the reference runs other statements than ours\n");
  for (const std::string& text : ours) std::fprintf(stderr, "  ours      %s\n", text.c_str());
  for (const std::string& text : reference) std::fprintf(stderr, "  reference %s\n", text.c_str());
  std::abort();
}

// One parameter of a plain event: a text or an integer.
struct PlainParameter {
  std::string_view name;
  std::string_view text;
  int64_t integer = 0;
  bool isText = true;
};

class PlainEventRow {
 public:
  // The row's data column: the parameters in order, then the timestamp.
  std::span<const uint8_t> encode(std::span<const PlainParameter> parameters, double timestamp) {
    m_bytes.clear();
    for (const PlainParameter& parameter : parameters) {
      const size_t nameSize = parameter.name.size();
      const size_t valueSize = parameter.isText ? parameter.text.size() : varintSize(uint64_t(parameter.integer));
      const size_t size =
          1 + varintSize(nameSize) + nameSize + 1 + (parameter.isText ? varintSize(valueSize) : 0) + valueSize;
      tag(1, 2);
      varint(size);
      bytes(1, parameter.name);
      if (parameter.isText) {
        bytes(2, parameter.text);
      } else {
        tag(3, 0);
        varint(uint64_t(parameter.integer));
      }
    }
    tag(3, 0);
    varint(uint64_t(milliseconds(timestamp)));
    return m_bytes;
  }

 private:
  static int64_t milliseconds(double seconds) { return static_cast<int64_t>(seconds * 1000); }
  static size_t varintSize(uint64_t value) {
    size_t size = 1;
    while (value >= 0x80) {
      value >>= 7;
      ++size;
    }
    return size;
  }
  void varint(uint64_t value) {
    while (value >= 0x80) {
      m_bytes.push_back(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    m_bytes.push_back(static_cast<uint8_t>(value));
  }
  void tag(int field, int wireType) { m_bytes.push_back(static_cast<uint8_t>(field << 3 | wireType)); }
  void bytes(int field, std::string_view text) {
    tag(field, 2);
    varint(text.size());
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  }

  std::vector<uint8_t> m_bytes;
};

}  // namespace benchsupport
