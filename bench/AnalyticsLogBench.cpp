// Analytics events: the cost of one event from the public interface
// (ROZAdavurudo::logEventWithName, as the application logs them) to a stored
// raw event of the measurement database, beside three references written by
// hand with plain sqlite3, each event in a transaction of its own:
//  - "statements" (the goal's reference): the statements the engine's
//    transaction of one event issues, issued by hand with the values they
//    would carry: the day's counts written back (counted on in memory, as
//    the engine does), the raw events' rowid span (the storage limit) and
//    the raw event's insert, its bytes built by a plain encoder
//    (MeasurementReference.h) for the event's own timestamp;
//  - "all reads": the same transaction as it was before the engine kept its
//    rows in memory: the day's counts read before they are written, the
//    event's aggregates row, the user properties, the four on-device
//    measurement values and the stored metadata row (compared with the
//    metadata's bytes) read as well;
//  - "single row": the raw event's insert alone.
//
// The application is active, as when the window's buttons log their events.
// Our side is the whole road: the front's timestamp and operation queues,
// the analytics queue, the engine's worker queue, parameter validation, the
// event's checks, the metadata and one exclusive transaction per event.
//
// Like for like, checked at the start, after a few events: the reference's
// file is a copy of the engine's (SQLite's backup of it: the same schema,
// pages and rows) on a connection with the engine connection's settings
// (exclusive locking, journal mode and size limit, synchronous, page size;
// the label shows them); the reference's row bytes are those the engine
// stored for the same timestamp, its metadata bytes those of the engine's
// row; one event of the engine and one of the "statements" reference run
// exactly the same statements in the same order (traced on both connections,
// from BEGIN to END); and the "all reads" reference runs those and the reads
// the engine answers from memory (its rows kept across its own writes,
// APMEventRowCache), as each event's transaction once did. The numbers of
// statements per event are shown.
//
// Two figures, each from rounds in rotated order (each side takes each
// place equally often, see BenchSupport.h for the pairs), median of the
// per-round ratios:
//  - BM_LogEventProcessorTime: the databases on a RAM disk (/dev/shm, or
//    $BENCH_RAM_FOLDER), so that a commit costs what SQLite computes and not
//    what the disk waits for; the figure is the processor time of the whole
//    process (every thread) per round, ours over the statements reference's
//    ("ratio", goal at most 1.3; "goal_met" 1 or 0), with the sides'
//    milliseconds per event, the ratios to the all-reads reference
//    ("all_reads_ratio") and to the single row ("single_row_ratio"), the
//    wall time ratio of the same rounds and the context switches per event
//    beside it.
//  - BM_LogEventSyncedWall: the databases on the disk of /tmp, wall time per
//    round: every side waits for one synced commit per event, which hides
//    most of the road's own cost ("ratio", no goal; it shows what a user
//    waits).
// The second runs in a child process made before anything starts, as one
// engine per process serves one folder.
// --pin=N pins the process to CPU N (see BenchSupport.h); BENCH_SIDE=0, 1, 2
// or 3 runs only our rounds, the statements reference's, the all-reads
// reference's or the single row's, for a profiler (no ratio then).
//
// The end of a round is seen by an event listener (the engine tells its
// listeners after each stored event), so the waiting thread sleeps instead
// of polling.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/AnalyticsBenchApp.h"
#include "bench/BenchSupport.h"
#include "bench/MeasurementReference.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ROZAdavurudo.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/app/Application.h"
#include "platform/storage/FileSystem.h"
#include "testing/Quiescence.h"

namespace {

constexpr int kEvents = 200;
constexpr int kProcessorRounds = 101;
constexpr int kSyncedRounds = 9;
constexpr char kEventName[] = "bench_event";

const platform::Dictionary& parameters() {
  static const platform::Dictionary* made = new platform::Dictionary{{"button", "download"}, {"quality", 720}};
  return *made;
}

// The logged event's parameters as the plain encoder takes them, in the
// order the engine writes them (its origin last).
constexpr benchsupport::PlainParameter kRowParameters[] = {
    {"button", "download"}, {"quality", "", 720, false}, {"_o", "app"}};

// Runs the block on the engine's worker queue (the store's queue) and waits.
void onWorkerQueue(const std::function<void()>& block) {
  APMMeasurement::sharedInstance()->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", block);
}

sqlite3* engineHandle() { return benchsupport::engineDatabase()->sqliteStore()->sqliteHandle(); }

// The statements of one event's transaction, as the engine's texts read.
const char* const kStatementTexts[] = {
    "BEGIN EXCLUSIVE TRANSACTION",
    "SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count, daily_error_events_count,"
    " daily_real_time_conversion_events_count, daily_real_time_dcu_events_count FROM app_metadata WHERE rowid = ?",
    "UPDATE app_metadata SET day=?,daily_conversions_count=?,daily_events_count=?,daily_public_events_count=?,"
    "daily_error_events_count=?,daily_real_time_conversion_events_count=?,daily_real_time_dcu_events_count=?"
    " WHERE rowid=?",
    "SELECT name, lifetime_count, current_bundle_count, current_session_count, last_fire_timestamp,"
    " last_bundled_timestamp, last_sampled_complex_event_id, last_sampling_rate, last_exempt_from_sampling,"
    " last_bundled_day FROM events WHERE name = ?",
    "SELECT origin, name, value, set_timestamp FROM user_attributes ORDER BY rowid LIMIT 1000",
    "SELECT rowid, * FROM odm_values WHERE name = ?",
    "SELECT metadata FROM raw_events_metadata WHERE metadata_fingerprint = ?",
    "SELECT (SELECT MAX(rowid) FROM raw_events) - (SELECT MIN(rowid) FROM raw_events) + 1",
    "INSERT OR REPLACE INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime)"
    " VALUES (?, ?, ?, ?, ?);",
    "END TRANSACTION",
};
enum StatementIndex { kBegin, kCounts, kCountsUpdate, kAggregates, kAttributes, kODM, kMetadata, kSpan, kInsert, kEnd };
constexpr const char* kODMNames[] = {"odm1_value", "odm1_session_value", "odm2_value", "odm1_group_id"};

// The references' connection and statements, prepared once.
struct Reference {
  sqlite3* database = nullptr;
  sqlite3_stmt* statements[std::size(kStatementTexts)] = {};
  benchsupport::PlainEventRow row;
  std::vector<uint8_t> metadata;  // the metadata row's bytes, as the engine holds them
  int64_t fingerprint = 0;
  double timestamp = 0;
  // The day's counts the statements reference writes back, counted on in
  // memory from those stored when it was made.
  int64_t counts[7] = {};
  std::string settings;
  // The statements of one event, from BEGIN to END: ours, the statements
  // reference's and the all-reads reference's.
  size_t ourStatementCount = 0;
  size_t statementCount = 0;
  size_t allReadsStatementCount = 0;
};

Reference& reference() {
  static Reference* made = new Reference;
  return *made;
}

// Steps a statement to its end, handing each row to `row`, and resets it.
template <class Row>
void step(sqlite3_stmt* statement, Row&& row) {
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
  if (result != SQLITE_DONE) benchsupport::failBench("a reference statement failed");
  sqlite3_reset(statement);
}

void step(sqlite3_stmt* statement) {
  step(statement, [](sqlite3_stmt*) {});
}

// The raw event's row at `timestamp`, its bytes built as it is inserted.
void insertRow(Reference& r, double timestamp) {
  sqlite3_stmt* insert = r.statements[kInsert];
  const std::span<const uint8_t> data = r.row.encode(kRowParameters, timestamp);
  sqlite3_bind_text(insert, 1, kEventName, sizeof kEventName - 1, SQLITE_STATIC);
  sqlite3_bind_double(insert, 2, timestamp);
  sqlite3_bind_int64(insert, 3, r.fingerprint);
  sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
  sqlite3_bind_int64(insert, 5, 0);
  step(insert);
}

// The day's counts of an event that is public and no error, written back.
void writeCounts(Reference& r, const int64_t (&stored)[7]) {
  int64_t counts[7];
  std::copy(std::begin(stored), std::end(stored), counts);
  counts[2] += 1;  // all events
  counts[3] += 1;  // public events
  sqlite3_stmt* update = r.statements[kCountsUpdate];
  for (int column = 0; column < 7; ++column) sqlite3_bind_int64(update, column + 1, counts[column]);
  sqlite3_bind_int64(update, 8, 1);
  step(update);
  std::copy(std::begin(counts), std::end(counts), r.counts);
}

// The storage limit's read.
void readSpan(Reference& r) {
  step(r.statements[kSpan], [](sqlite3_stmt* row) { benchmark::DoNotOptimize(sqlite3_column_int64(row, 0)); });
}

// The statements the engine's transaction of one event issues, by hand, the
// raw event at `timestamp`: what it keeps in memory is kept in memory here.
void statementsEvent(Reference& r, double timestamp) {
  step(r.statements[kBegin]);
  writeCounts(r, r.counts);
  readSpan(r);
  insertRow(r, timestamp);
  step(r.statements[kEnd]);
}

// The same transaction making every read, the raw event at `timestamp`.
void allReadsEvent(Reference& r, double timestamp) {
  sqlite3_stmt* const* s = r.statements;
  step(s[kBegin]);
  int64_t counts[7] = {};
  sqlite3_bind_int64(s[kCounts], 1, 1);
  step(s[kCounts], [&](sqlite3_stmt* row) {
    for (int column = 0; column < 7; ++column) counts[column] = sqlite3_column_int64(row, column);
  });
  writeCounts(r, counts);
  sqlite3_bind_text(s[kAggregates], 1, kEventName, sizeof kEventName - 1, SQLITE_STATIC);
  step(s[kAggregates], [](sqlite3_stmt* row) {
    for (int column = 0; column < 10; ++column) benchmark::DoNotOptimize(sqlite3_column_double(row, column));
  });
  step(s[kAttributes], [](sqlite3_stmt* row) {
    benchmark::DoNotOptimize(sqlite3_column_text(row, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(row, 1));
    benchmark::DoNotOptimize(sqlite3_column_blob(row, 2));
    benchmark::DoNotOptimize(sqlite3_column_double(row, 3));
  });
  for (const char* name : kODMNames) {
    sqlite3_bind_text(s[kODM], 1, name, -1, SQLITE_STATIC);
    step(s[kODM], [](sqlite3_stmt* row) { benchmark::DoNotOptimize(sqlite3_column_text(row, 2)); });
  }
  bool stored = false;
  sqlite3_bind_int64(s[kMetadata], 1, r.fingerprint);
  step(s[kMetadata], [&](sqlite3_stmt* row) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(row, 0));
    stored = bytes != nullptr &&
             std::equal(r.metadata.begin(), r.metadata.end(), bytes, bytes + sqlite3_column_bytes(row, 0));
  });
  if (!stored) benchsupport::failBench("the reference's metadata differs from the engine's");
  readSpan(r);
  insertRow(r, timestamp);
  step(s[kEnd]);
}

// The raw event's insert alone, in a transaction of its own.
void singleRowEvent(Reference& r, double timestamp) {
  step(r.statements[kBegin]);
  insertRow(r, timestamp);
  step(r.statements[kEnd]);
}

void statementsEvents() {
  Reference& r = reference();
  for (int index = 0; index < kEvents; ++index) statementsEvent(r, r.timestamp + index);
}

void allReadsEvents() {
  Reference& r = reference();
  for (int index = 0; index < kEvents; ++index) allReadsEvent(r, r.timestamp + index);
}

void singleRowEvents() {
  Reference& r = reference();
  for (int index = 0; index < kEvents; ++index) singleRowEvent(r, r.timestamp + index);
}

// Counts the benchmark's events the engine has handled; the benchmark's
// thread sleeps until a round's last one, and is woken only then.
struct Handled {
  std::mutex mutex;
  std::condition_variable reached;
  int64_t count = 0;
  int64_t target = 0;
};

Handled& handled() {
  static Handled* made = [] {
    auto* h = new Handled;
    APMAnalytics::addLogEventListener([h](const std::shared_ptr<APMEvent>& event) {
      if (event->name() != kEventName) return;  // the engine's own events
      std::lock_guard lock(h->mutex);
      if (++h->count == h->target) h->reached.notify_all();
    });
    return h;
  }();
  return *made;
}

int64_t storedRawEvents() {
  int64_t count = 0;
  onWorkerQueue([&count] {
    platform::Error error;
    count = benchsupport::engineDatabase()
                ->sqliteStore()
                ->rowCountForTableWithName("raw_events", &error)
                .value_or(0)
                .longLongValue();
  });
  return count;
}

// Logs `events` events and waits until every one reached the table.
void logEventsAndWait(int events) {
  Handled& h = handled();
  {
    std::lock_guard lock(h.mutex);
    h.target = h.count + events;
  }
  for (int index = 0; index < events; ++index) ROZAdavurudo::logEventWithName(kEventName, parameters());
  {
    std::unique_lock lock(h.mutex);
    if (!h.reached.wait_for(lock, std::chrono::seconds(120), [&] { return h.count >= h.target; })) {
      benchsupport::failBench("the engine did not store the events within 120 s");
    }
  }
}

void logEvents() {
  logEventsAndWait(kEvents);
  if (storedRawEvents() < kEvents) benchsupport::failBench("the engine stored fewer events than logged");
}

// The engine's last raw event: its timestamp, fingerprint and bytes, and the
// bytes of its metadata row.
void readLastRawEvent(Reference& r, std::vector<uint8_t>* data) {
  sqlite3_stmt* statement = nullptr;
  const char* query =
      "SELECT timestamp, raw_events.metadata_fingerprint, data, metadata FROM raw_events JOIN raw_events_metadata"
      " USING (metadata_fingerprint) ORDER BY raw_events.rowid DESC LIMIT 1";
  if (sqlite3_prepare_v2(engineHandle(), query, -1, &statement, nullptr) != SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW) {
    benchsupport::failBench("the engine's last raw event cannot be read");
  }
  r.timestamp = sqlite3_column_double(statement, 0);
  r.fingerprint = sqlite3_column_int64(statement, 1);
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 2));
  data->assign(bytes, bytes + sqlite3_column_bytes(statement, 2));
  const auto* metadata = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 3));
  r.metadata.assign(metadata, metadata + sqlite3_column_bytes(statement, 3));
  sqlite3_finalize(statement);
}

// The reference's file: a copy of the engine's, with its settings.
void copyEngineDatabase(Reference& r, const std::string& path) {
  r.database = benchsupport::openLikeEngine(path, engineHandle());
  sqlite3_backup* backup = sqlite3_backup_init(r.database, "main", engineHandle(), "main");
  if (backup == nullptr || sqlite3_backup_step(backup, -1) != SQLITE_DONE ||
      sqlite3_backup_finish(backup) != SQLITE_OK) {
    benchsupport::failBench("the engine's database cannot be copied");
  }
  r.settings = benchsupport::sameSettingsOrAbort(engineHandle(), r.database);
}

// The statements of one event on `database`, traced.
std::vector<std::string> tracedStatements(sqlite3* database, const std::function<void()>& event) {
  benchsupport::StatementTrace trace(database);
  event();
  return trace.texts();
}

// Every side's statements of one event, traced: the statements reference's
// are exactly ours, the all-reads reference's ours and the reads ours keeps.
void checkSameStatements(Reference& r) {
  std::vector<std::string> ours;
  std::optional<benchsupport::StatementTrace> trace;
  onWorkerQueue([&trace] { trace.emplace(engineHandle()); });
  logEventsAndWait(1);
  onWorkerQueue([&] {
    ours = trace->texts();
    trace.reset();
  });
  const std::vector<std::string> statements = tracedStatements(r.database, [&] { statementsEvent(r, r.timestamp); });
  const std::vector<std::string> allReads = tracedStatements(r.database, [&] { allReadsEvent(r, r.timestamp); });
  r.ourStatementCount = benchsupport::sameStatementsOrAbort(ours, statements);
  benchsupport::sameStatementsOrAbort(ours, allReads, true);
  r.statementCount = statements.size();
  r.allReadsStatementCount = allReads.size();
}

// The day's counts stored in the reference's copy, which its events count on from.
void readStoredCounts(Reference& r) {
  sqlite3_bind_int64(r.statements[kCounts], 1, 1);
  bool found = false;
  step(r.statements[kCounts], [&](sqlite3_stmt* row) {
    for (int column = 0; column < 7; ++column) r.counts[column] = sqlite3_column_int64(row, column);
    found = true;
  });
  if (!found) benchsupport::failBench("the engine's day counts are missing");
}

// Made after a few events, once the engine's rows are there; checked
// against the engine's file (see the top).
void makeReference() {
  Reference& r = reference();
  logEventsAndWait(3);
  std::vector<uint8_t> engineRow;
  onWorkerQueue([&] {
    readLastRawEvent(r, &engineRow);
    copyEngineDatabase(r, platform::fs::joinPath(std::getenv("HOME"), "reference.sql"));
  });
  const std::span<const uint8_t> plain = r.row.encode(kRowParameters, r.timestamp);
  if (!std::equal(plain.begin(), plain.end(), engineRow.begin(), engineRow.end())) {
    benchsupport::failBench("the reference's row bytes differ from the engine's");
  }
  for (size_t index = 0; index < std::size(kStatementTexts); ++index) {
    if (sqlite3_prepare_v2(r.database, kStatementTexts[index], -1, &r.statements[index], nullptr) != SQLITE_OK) {
      benchsupport::failBench("a reference statement does not compile");
    }
  }
  readStoredCounts(r);
  checkSameStatements(r);
}

void finishReference() {
  Reference& r = reference();
  for (sqlite3_stmt* statement : r.statements) sqlite3_finalize(statement);
  sqlite3_close(r.database);
}

// Every table starts each round empty (not timed).
void emptyTables() {
  onWorkerQueue(
      [] { benchsupport::engineDatabase()->sqliteStore()->deleteAllRecordsFromTableWithName("raw_events", nullptr); });
  sqlite3_exec(reference().database, "DELETE FROM raw_events", nullptr, nullptr, nullptr);
}

struct Round {
  double processor = 0;
  double wall = 0;
  double switches = 0;
};

Round timed(void (*events)()) {
  emptyTables();
  Round round;
  const double processorAtStart = benchsupport::processCpuSeconds();
  const long switchesAtStart = benchsupport::processContextSwitches();
  round.wall = benchsupport::wallSeconds(events);
  round.processor = benchsupport::processCpuSeconds() - processorAtStart;
  round.switches = double(benchsupport::processContextSwitches() - switchesAtStart);
  return round;
}

// The four sides' rounds, one of each per turn, the order rotated from
// turn to turn.
struct Rounds {
  std::vector<Round> ours;
  std::vector<Round> statements;
  std::vector<Round> allReads;
  std::vector<Round> single;
};

Rounds rotatedRounds(int turns) {
  Rounds rounds;
  std::vector<Round>* sides[] = {&rounds.ours, &rounds.statements, &rounds.allReads, &rounds.single};
  void (*runs[])() = {logEvents, statementsEvents, allReadsEvents, singleRowEvents};
  const int kSides = static_cast<int>(std::size(sides));
  const char* only = std::getenv("BENCH_SIDE");
  for (int turn = 0; turn < turns; ++turn) {
    for (int place = 0; place < kSides; ++place) {
      const int side = (turn + place) % kSides;
      if (only != nullptr && std::atoi(only) != side) continue;
      sides[side]->push_back(timed(runs[side]));
    }
  }
  return rounds;
}

// Ours against one reference, by the figure `of` takes from a round.
benchsupport::Pairs pairs(const std::vector<Round>& ours, const std::vector<Round>& reference,
                          double (*of)(const Round&)) {
  benchsupport::Pairs result;
  for (size_t index = 0; index < ours.size() && index < reference.size(); ++index) {
    result.ours.push_back(of(ours[index]));
    result.reference.push_back(of(reference[index]));
    result.ratios.push_back(result.reference.back() > 0 ? result.ours.back() / result.reference.back() : 0);
  }
  return result;
}

double processorOf(const Round& round) { return round.processor; }
double wallOf(const Round& round) { return round.wall; }
double switchesOf(const Round& round) { return round.switches; }

// Runs the rounds and reports the processor or the wall figure as the main
// one, the other's median ratio beside it.
void logEventBenchmark(benchmark::State& state, int turns, bool wallIsMain) {
  Rounds rounds;
  for (auto _ : state) rounds = rotatedRounds(turns);
  double (*main)(const Round&) = wallIsMain ? wallOf : processorOf;
  double (*other)(const Round&) = wallIsMain ? processorOf : wallOf;
  const benchsupport::Pairs statements = pairs(rounds.ours, rounds.statements, main);
  benchsupport::report(state, statements, "ours_ms_per_event", "reference_ms_per_event", 1e3 / kEvents);
  if (!wallIsMain) state.counters["goal_met"] = statements.medianRatio() <= 1.3 ? 1 : 0;
  const benchsupport::Pairs allReads = pairs(rounds.ours, rounds.allReads, main);
  state.counters["all_reads_ratio"] = allReads.medianRatio();
  state.counters["all_reads_ms_per_event"] = benchsupport::Pairs::quantile(allReads.reference, 0.5) * 1e3 / kEvents;
  const benchsupport::Pairs single = pairs(rounds.ours, rounds.single, main);
  state.counters["single_row_ratio"] = single.medianRatio();
  state.counters["single_row_ms_per_event"] = benchsupport::Pairs::quantile(single.reference, 0.5) * 1e3 / kEvents;
  state.counters[wallIsMain ? "processor_ratio" : "wall_ratio"] =
      pairs(rounds.ours, rounds.statements, other).medianRatio();
  const benchsupport::Pairs switches = pairs(rounds.ours, rounds.statements, switchesOf);
  state.counters["ours_switches_per_event"] = benchsupport::Pairs::quantile(switches.ours, 0.5) / kEvents;
  state.counters["reference_switches_per_event"] = benchsupport::Pairs::quantile(switches.reference, 0.5) / kEvents;
  state.counters["ours_statements_per_event"] = static_cast<double>(reference().ourStatementCount);
  state.counters["reference_statements_per_event"] = static_cast<double>(reference().statementCount);
  state.counters["all_reads_statements_per_event"] = static_cast<double>(reference().allReadsStatementCount);
  state.SetLabel(reference().settings);
}

void BM_LogEventProcessorTime(benchmark::State& state) { logEventBenchmark(state, kProcessorRounds, false); }

void BM_LogEventSyncedWall(benchmark::State& state) { logEventBenchmark(state, kSyncedRounds, true); }

int run(int argc, char** argv, const std::string& folderTemplate, const std::string& name,
        void (*benchmarkFunction)(benchmark::State&)) {
  std::string folder = folderTemplate;
  benchsupport::startAnalyticsApplication(folder.data());
  // The window's buttons log their events while the application is active.
  platform::Application::shared()->finishLaunching();
  platform::Application::shared()->becomeActive();
  if (!testkit::waitForQuiescence(60)) benchsupport::failBench("the application did not settle");
  handled();
  makeReference();
  benchmark::RegisterBenchmark(name.c_str(), benchmarkFunction)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) benchsupport::failBench("unrecognised arguments");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  finishReference();
  benchsupport::finishAnalyticsApplication(folder.c_str());
  return 0;
}

// Whether --benchmark_filter (when given) selects `name`.
bool selected(int argc, char** argv, const std::string& name) {
  constexpr std::string_view kFilter = "--benchmark_filter=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.substr(0, kFilter.size()) == kFilter) {
      return std::regex_search(name, std::regex(std::string(argument.substr(kFilter.size()))));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::pinFromArguments(&argc, argv);
  const char* ram = std::getenv("BENCH_RAM_FOLDER");
  const std::string ramFolder = ram != nullptr ? ram : "/dev/shm";
  const std::string processorName = "BM_LogEventProcessorTime";
  const std::string syncedName = "BM_LogEventSyncedWall";
  if (!selected(argc, argv, syncedName)) {
    return run(argc, argv, ramFolder + "/bench-analytics-log-XXXXXX", processorName, BM_LogEventProcessorTime);
  }
  // The synced figure first, in a process of its own with its home on disk.
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    const int code = run(argc, argv, "/tmp/bench-analytics-log-XXXXXX", syncedName, BM_LogEventSyncedWall);
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  if (!selected(argc, argv, processorName)) return 0;
  return run(argc, argv, ramFolder + "/bench-analytics-log-XXXXXX", processorName, BM_LogEventProcessorTime);
}
