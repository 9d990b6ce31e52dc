// Analytics events: the cost of one event from the public interface
// (ROZAdavurudo::logEventWithName, as the application logs them) to a stored
// raw event of the measurement database, beside plain sqlite3 inserts of the
// same rows, each in a transaction of its own, into a raw_events table of its
// own file in the same folder (the reference).
//
// The application is active, as when the window's buttons log their events.
// Our side is the whole road: the front's timestamp and operation queues,
// the analytics queue, the engine's worker queue, parameter validation, the
// event's checks, and one exclusive transaction per event that updates the
// day's counts, the event's aggregates and its metadata and inserts the row.
// The reference pays SQLite's cost of the same row (its wire form encoded
// beforehand) with one transaction per row, as the engine commits one per
// event. Both files keep SQLite's default journal mode and synchronisation;
// the engine's connection holds its file's locks while open
// (APMSqliteStore::FileUse::Held), the reference's takes them per transaction.
//
// Two figures, each from alternated pairs of rounds (the order flips every
// pair, see BenchSupport.h), median of the per-pair ratios:
//  - BM_LogEventProcessorTime: both databases on a RAM disk (/dev/shm, or
//    $BENCH_RAM_FOLDER), so that a commit costs what SQLite computes and not
//    what the disk waits for; the figure is the processor time of the whole
//    process (every thread) per round, ours over the reference's ("ratio",
//    goal at most 2), with both sides' milliseconds per event, the wall
//    time ratio of the same rounds and the context switches per event
//    beside it.
//  - BM_LogEventSyncedWall: both databases on the disk of /tmp, wall time per
//    round: both sides wait for one synced commit per event, which hides most
//    of the road's own cost ("ratio", no goal; it shows what a user waits).
// The second runs in a child process made before anything starts, as one
// engine per process serves one folder.
//
// The end of a round is seen by an event listener (the engine tells its
// listeners after each stored event), so the waiting thread sleeps instead
// of polling.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>

#include "bench/AnalyticsBenchApp.h"
#include "bench/BenchSupport.h"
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
constexpr int kProcessorPairs = 21;
constexpr int kSyncedPairs = 9;

const platform::Dictionary& parameters() {
  static const platform::Dictionary* made = new platform::Dictionary{{"button", "download"}, {"quality", 720}};
  return *made;
}

struct Reference {
  sqlite3* database = nullptr;
  sqlite3_stmt* insert = nullptr;
  platform::Bytes data;  // the event's row bytes, as the engine stores them
  std::string name = "bench_event";
};

Reference& reference() {
  static Reference* made = [] {
    auto* r = new Reference;
    std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin("app", true, r->name, 1700000000.25, 0, parameters());
    if (!event || !event->encodeProtoEvent(r->data, false)) std::abort();
    const std::string path = platform::fs::joinPath(std::getenv("HOME"), "reference.sql");
    if (sqlite3_open(path.c_str(), &r->database) != SQLITE_OK) std::abort();
    sqlite3_exec(r->database,
                 "CREATE TABLE IF NOT EXISTS raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL,"
                 " metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(r->database,
                       "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime)"
                       " VALUES (?, ?, ?, ?, ?)",
                       -1, &r->insert, nullptr);
    return r;
  }();
  return *made;
}

void rawInsertRows() {
  Reference& r = reference();
  for (int index = 0; index < kEvents; ++index) {
    sqlite3_exec(r.database, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_bind_text(r.insert, 1, r.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(r.insert, 2, 1700000000.25 + index);
    sqlite3_bind_int64(r.insert, 3, 123456789);
    sqlite3_bind_blob(r.insert, 4, r.data.data(), static_cast<int>(r.data.size()), SQLITE_STATIC);
    sqlite3_bind_int64(r.insert, 5, 0);
    if (sqlite3_step(r.insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(r.insert);
    sqlite3_exec(r.database, "END TRANSACTION", nullptr, nullptr, nullptr);
  }
}

int64_t storedRawEvents() {
  int64_t count = 0;
  APMMeasurement::sharedInstance()->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", [&count] {
    platform::Error error;
    count = benchsupport::engineDatabase()
                ->sqliteStore()
                ->rowCountForTableWithName("raw_events", &error)
                .value_or(0)
                .longLongValue();
  });
  return count;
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
      if (event->name() != "bench_event") return;  // the engine's own events
      std::lock_guard lock(h->mutex);
      if (++h->count == h->target) h->reached.notify_all();
    });
    return h;
  }();
  return *made;
}

// Every event of the round reached the table.
void logEvents() {
  Handled& h = handled();
  {
    std::lock_guard lock(h.mutex);
    h.target = h.count + kEvents;
  }
  for (int index = 0; index < kEvents; ++index) ROZAdavurudo::logEventWithName("bench_event", parameters());
  {
    std::unique_lock lock(h.mutex);
    if (!h.reached.wait_for(lock, std::chrono::seconds(120), [&] { return h.count >= h.target; })) std::abort();
  }
  if (storedRawEvents() < kEvents) std::abort();
}

// Both tables start each round empty (not timed).
void emptyTables() {
  APMMeasurement::sharedInstance()->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", [] {
    benchsupport::engineDatabase()->sqliteStore()->deleteAllRecordsFromTableWithName("raw_events", nullptr);
  });
  sqlite3_exec(reference().database, "DELETE FROM raw_events", nullptr, nullptr, nullptr);
}

struct Round {
  double processor = 0;
  double wall = 0;
  double switches = 0;
};

Round timed(void (*run)()) {
  emptyTables();
  Round round;
  const double processorAtStart = benchsupport::processCpuSeconds();
  const long switchesAtStart = benchsupport::processContextSwitches();
  round.wall = benchsupport::wallSeconds(run);
  round.processor = benchsupport::processCpuSeconds() - processorAtStart;
  round.switches = double(benchsupport::processContextSwitches() - switchesAtStart);
  return round;
}

// One round's figures for the pairs: processor time, with the wall times
// and the context switches kept aside.
benchsupport::Pairs alternateRounds(int pairs, benchsupport::Pairs* wall, benchsupport::Pairs* switches) {
  return benchsupport::alternate(
      pairs,
      [wall, switches] {
        const Round round = timed(logEvents);
        wall->ours.push_back(round.wall);
        switches->ours.push_back(round.switches);
        return round.processor;
      },
      [wall, switches] {
        const Round round = timed(rawInsertRows);
        wall->reference.push_back(round.wall);
        switches->reference.push_back(round.switches);
        return round.processor;
      });
}

void reportSwitches(benchmark::State& state, const benchsupport::Pairs& switches) {
  state.counters["ours_switches_per_event"] = benchsupport::Pairs::quantile(switches.ours, 0.5) / kEvents;
  state.counters["reference_switches_per_event"] = benchsupport::Pairs::quantile(switches.reference, 0.5) / kEvents;
}

void finishWallPairs(benchsupport::Pairs& wall) {
  for (size_t i = 0; i < wall.ours.size() && i < wall.reference.size(); ++i) {
    wall.ratios.push_back(wall.reference[i] > 0 ? wall.ours[i] / wall.reference[i] : 0);
  }
}

// Runs `pairs` alternated rounds and reports the processor or the wall
// figure as the main one, the other's median ratio beside it.
void logEventBenchmark(benchmark::State& state, int pairs, bool wallIsMain) {
  benchsupport::Pairs processor;
  benchsupport::Pairs wall;
  benchsupport::Pairs switches;
  for (auto _ : state) processor = alternateRounds(pairs, &wall, &switches);
  finishWallPairs(wall);
  benchsupport::report(state, wallIsMain ? wall : processor, "ours_ms_per_event", "reference_ms_per_event",
                       1e3 / kEvents);
  if (wallIsMain) {
    state.counters["processor_ratio"] = processor.medianRatio();
  } else {
    state.counters["wall_ratio"] = wall.medianRatio();
  }
  reportSwitches(state, switches);
}

void BM_LogEventProcessorTime(benchmark::State& state) { logEventBenchmark(state, kProcessorPairs, false); }

void BM_LogEventSyncedWall(benchmark::State& state) { logEventBenchmark(state, kSyncedPairs, true); }

int run(int argc, char** argv, const std::string& folderTemplate, const std::string& name,
        void (*benchmarkFunction)(benchmark::State&)) {
  std::string folder = folderTemplate;
  benchsupport::startAnalyticsApplication(folder.data());
  // The window's buttons log their events while the application is active.
  platform::Application::shared()->finishLaunching();
  platform::Application::shared()->becomeActive();
  if (!testkit::waitForQuiescence(60)) return 1;
  handled();
  benchmark::RegisterBenchmark(name.c_str(), benchmarkFunction)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sqlite3_finalize(reference().insert);
  sqlite3_close(reference().database);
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
