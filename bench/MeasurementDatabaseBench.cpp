// Measurement database: 10,000 raw events inserted through APMDatabase inside
// one performTransaction (each event turned into its row: wire form, name
// column, fingerprint), beside plain sqlite3 by hand: one prepared statement
// in one transaction into a raw_events table of its own file, the name bound
// in place, each row's bytes either ready (the goal's reference: raw sqlite3
// binding bytes it has) or built by a plain encoder (MeasurementReference.h)
// into a kept buffer as the row is inserted.
//
// Like for like, checked at the start: both files lie on a RAM disk
// (/dev/shm, or $BENCH_RAM_FOLDER), so that the figure is processor time
// and not the disk's wait; the reference's connection takes the engine
// connection's settings (exclusive locking, journal mode and size limit,
// synchronous, page size; shown as the label) and its table the engine's
// CREATE text; the reference's bytes of an event equal the insert's; one
// transaction of two rows on each side runs the same statements.
//
// BM_DatabaseInsert / BM_RawInsert time each side alone (the raw side
// encoding its rows). BM_InsertRatio runs 31 rounds of the three sides, the
// order rotated from round to round (each side takes each place equally
// often), and reports the median of the per-round ratios of thread CPU time
// (so other work on a loaded machine stays out): "ratio", the database over
// raw sqlite3 binding ready bytes (goal: at most 1.2; "goal_met" 1 or 0),
// with its quartiles and both sides' milliseconds per 10,000 rows, and
// "encoding_ratio", the database over the raw side that encodes each row
// (no goal), with its milliseconds. --pin=N pins the process to CPU N.
// BM_EventWireFormOnly shows how much of the database side is the event's
// wire form (built, encoded into a reused buffer and dropped, as the insert
// does); BM_EventMessageOnly the event's message object alone (built and
// freed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/MeasurementReference.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/storage/FileSystem.h"

namespace {

constexpr int kEvents = 10000;
constexpr int64_t kFingerprint = 123456789;
constexpr double kTimestamp = 1700000000.25;
constexpr char kName[] = "purchase";
// The event's parameters as the plain encoder takes them, in the order the
// engine writes them (the origin last).
constexpr benchsupport::PlainParameter kParameters[] = {
    {"currency", "EUR"}, {"value", "", 12, false}, {"item", "subscription"}, {"_o", "app"}};

struct Fixture {
  std::shared_ptr<APMDatabase> database;
  std::shared_ptr<APMEvent> event;
  // The reference: its own file, its statement and its row encoder.
  sqlite3* raw = nullptr;
  sqlite3_stmt* insert = nullptr;
  benchsupport::PlainEventRow row;
  std::vector<uint8_t> keptRow;  // the row's bytes encoded once: the ready bytes
  std::string settings;
};

sqlite3* engineHandle(Fixture& f) { return f.database->sqliteStore()->sqliteHandle(); }

// The engine's CREATE text of raw_events.
std::string rawEventsTable(sqlite3* engine) {
  sqlite3_stmt* statement = nullptr;
  std::string sql;
  if (sqlite3_prepare_v2(engine, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'raw_events'", -1,
                         &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  if (sql.empty()) std::abort();
  return sql;
}

void openReference(Fixture& f) {
  const std::string path = f.database->sqliteStore()->databasePath() + ".reference";
  f.raw = benchsupport::openLikeEngine(path, engineHandle(f));
  benchsupport::execOrAbort(f.raw, rawEventsTable(engineHandle(f)));
  if (sqlite3_prepare_v2(f.raw,
                         "INSERT OR REPLACE INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime)"
                         " VALUES (?, ?, ?, ?, ?);",
                         -1, &f.insert, nullptr) != SQLITE_OK) {
    std::abort();
  }
  f.settings = benchsupport::sameSettingsOrAbort(engineHandle(f), f.raw);
}

void databaseInsertRows(Fixture& f, int rows) {
  const bool stored = f.database->performTransaction([&] {
    for (int index = 0; index < rows; ++index) {
      if (!f.database->insertRawEvent(f.event.get(), kFingerprint, false, nullptr)) return false;
    }
    return true;
  });
  if (!stored) std::abort();
}

// Each row's bytes built as it is inserted, or those encoded once.
void rawInsertRows(Fixture& f, int rows, bool bytesKept = false) {
  sqlite3_exec(f.raw, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
  for (int index = 0; index < rows; ++index) {
    const std::span<const uint8_t> data =
        bytesKept ? std::span<const uint8_t>(f.keptRow) : f.row.encode(kParameters, kTimestamp);
    sqlite3_bind_text(f.insert, 1, kName, sizeof kName - 1, SQLITE_STATIC);
    sqlite3_bind_double(f.insert, 2, kTimestamp);
    sqlite3_bind_int64(f.insert, 3, kFingerprint);
    sqlite3_bind_blob(f.insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_bind_int64(f.insert, 5, 0);
    if (sqlite3_step(f.insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(f.insert);
  }
  sqlite3_exec(f.raw, "END TRANSACTION", nullptr, nullptr, nullptr);
}

// Both sides store the same bytes and run the same statements.
void checkLikeForLike(Fixture& f) {
  platform::Bytes inserted;
  if (!f.event->encodeProtoEvent(inserted, false)) std::abort();
  const std::span<const uint8_t> plain = f.row.encode(kParameters, kTimestamp);
  if (!std::equal(plain.begin(), plain.end(), inserted.begin(), inserted.end())) {
    std::fprintf(stderr, "the reference's row bytes differ from the insert's\n");
    std::abort();
  }
  f.keptRow.assign(plain.begin(), plain.end());
  std::vector<std::string> ours;
  std::vector<std::string> reference;
  {
    benchsupport::StatementTrace trace(engineHandle(f));
    databaseInsertRows(f, 2);
    ours = trace.texts();
  }
  {
    benchsupport::StatementTrace trace(f.raw);
    rawInsertRows(f, 2);
    reference = trace.texts();
  }
  benchsupport::sameStatementsOrAbort(ours, reference);
}

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    f->database = APMDatabase::initWithDatabaseName(APMDatabase::kDatabaseName,
                                                    APMPersistedConfig::initWithSuiteName("bench"), nullptr);
    if (!f->database) std::abort();
    f->event = APMEvent::initWithOrigin("app", false, kName, kTimestamp, 0,
                                        {{"currency", "EUR"}, {"value", 12}, {"item", "subscription"}});
    if (!f->event) std::abort();
    openReference(*f);
    checkLikeForLike(*f);
    return f;
  }();
  return *made;
}

void databaseInsertOnce() { databaseInsertRows(fixture(), kEvents); }

void rawInsertOnce() { rawInsertRows(fixture(), kEvents); }

void rawInsertBytesKeptOnce() { rawInsertRows(fixture(), kEvents, true); }

// Both tables start each round empty (not timed).
void emptyTables() {
  Fixture& f = fixture();
  f.database->sqliteStore()->deleteAllRecordsFromTableWithName("raw_events", nullptr);
  sqlite3_exec(f.raw, "DELETE FROM raw_events", nullptr, nullptr, nullptr);
}

void BM_DatabaseInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    emptyTables();
    state.ResumeTiming();
    databaseInsertOnce();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_RawInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    emptyTables();
    state.ResumeTiming();
    rawInsertOnce();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The event's message object alone (built from the event and freed).
void BM_EventMessageOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (int index = 0; index < kEvents; ++index) benchmark::DoNotOptimize(f.event->protoEvent());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// What the database side spends on the row's wire form: encoded as the
// insert does it.
void BM_EventWireFormOnly(benchmark::State& state) {
  Fixture& f = fixture();
  platform::Bytes bytes;
  for (auto _ : state) {
    for (int index = 0; index < kEvents; ++index) {
      if (!f.event->encodeProtoEvent(bytes, false)) std::abort();
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_DatabaseInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventMessageOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventWireFormOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond);

double timed(void (*run)()) {
  emptyTables();
  const double start = benchsupport::threadCpuSeconds();
  run();
  return benchsupport::threadCpuSeconds() - start;
}

void BM_InsertRatio(benchmark::State& state) {
  constexpr int kRounds = 31;
  void (*const sides[])() = {databaseInsertOnce, rawInsertBytesKeptOnce, rawInsertOnce};
  constexpr int kSides = 3;
  std::vector<double> seconds[kSides];
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int place = 0; place < kSides; ++place) {
        const int side = (round + place) % kSides;
        seconds[side].push_back(timed(sides[side]));
      }
    }
  }
  auto against = [&](int reference) {
    benchsupport::Pairs pairs;
    pairs.ours = seconds[0];
    pairs.reference = seconds[reference];
    for (size_t round = 0; round < pairs.ours.size(); ++round) {
      pairs.ratios.push_back(pairs.ours[round] / pairs.reference[round]);
    }
    return pairs;
  };
  const benchsupport::Pairs ready = against(1);
  benchsupport::report(state, ready, "database_ms", "raw_ready_bytes_ms", 1e3);
  state.counters["goal_met"] = ready.medianRatio() <= 1.2 ? 1 : 0;
  const benchsupport::Pairs encoding = against(2);
  state.counters["encoding_ratio"] = encoding.medianRatio();
  state.counters["raw_encoding_ms"] = benchsupport::Pairs::quantile(encoding.reference, 0.5) * 1e3;
  state.SetLabel(fixture().settings);
}

BENCHMARK(BM_InsertRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::pinFromArguments(&argc, argv);
  // The arguments first: a wrong one, or --help, ends the program before
  // there is a home to remove.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A home of its own on a RAM disk, removed at the end.
  const char* ram = std::getenv("BENCH_RAM_FOLDER");
  std::string folder = std::string(ram != nullptr ? ram : "/dev/shm") + "/bench-measurement-database-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 1;
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Fixture& f = fixture();
  sqlite3_finalize(f.insert);
  sqlite3_close(f.raw);
  f.database.reset();
  APMEngineServices::monitor()->monitorQueue().sync([] {});
  platform::fs::removeItem(folder);
  return 0;
}
