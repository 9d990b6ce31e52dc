// Events a configuration program creates: the worker queue's time for one
// logged event whose editing program creates many events, every created
// event stored, on a database file on disk (each commit waits for its
// syncs). Beside it, the reference: plain sqlite3 inserts of the same rows
// (the stored rows' own bytes) in one transaction, into a raw_events table of
// a file of its own in the same folder.
//
// Two programs, each a create callback that logs N events per logged event:
//  - BM_CreatedEvents1000: 1,000 created events with one parameter each;
//  - BM_CreatedEvents700x25: 700 created events of 25 parameters each, every
//    value a text of 90 characters.
// Our side is the engine's whole handling of the event on the worker queue:
// the program's run (the real script runtime), the logged event's and every
// created event's writes, and the re-plan after them. The run's own time
// limit (the runtime's backstop beside its counts of work and memory) is
// lifted: on a loaded machine it would cut the larger program's run itself,
// and the figure is what the whole program's events cost. Counters:
// ours_ms_per_logged_event (goal: well under 300), reference_ms, ratio (the
// median of ours / reference over alternated pairs, see BenchSupport.h) and
// stored_per_logged_event (the fewest rows a logged event left: 1 + N when
// none is dropped).
//
// The home folder (the engine's database and the reference's file) is made
// in $BENCH_DISK_FOLDER, by default the folder the program runs in: the point
// is a real disk, not a RAM disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/AnalyticsBenchApp.h"
#include "bench/BenchSupport.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/tests/APMMeasurementTestAccess.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "measurement/script/APMPEventEditing.h"
#include "platform/storage/FileSystem.h"
#include "platform/time/Clock.h"
#include "testing/script-notation/ScriptNotation.h"

namespace {

constexpr int kPairs = 7;

// A program whose create callback logs `count` events "made" at the logged
// event's time, each with the parameters of the map notation `parameters`.
std::string creatingProgram(int count, const std::string& parameters) {
  return R"([["41","reg","log"],["3","reg",["require","internal.registerCallback"]],
             ["3","log",["require","internal.eventLogger"]],
             ["reg",0,["51","cb",["7","e"],
               ["41","i"],["3","i",0],
               ["42",["23",["15","i"],)" +
         std::to_string(count) + R"(],["3","i",["0",["15","i"],1]],false,
                 ["46",["log","made",["2",["15","e"],"getTimestamp",["7"]],)" +
         parameters + R"(]]]],
              ["8","type","create"]]])";
}

std::string twentyFiveLongParameters() {
  const std::string value(90, 'v');
  std::string map = R"(["8")";
  for (int index = 0; index < 25; ++index) map += ",\"p" + std::to_string(index) + "\",\"" + value + "\"";
  return map + "]";
}

std::shared_ptr<APMPBProgram> program(const std::string& json) {
  std::string problem;
  std::optional<platform::Value> notation = testkit::parseNotation(json, problem);
  std::shared_ptr<APMPBProgram> built = notation ? testkit::programFromNotation(*notation, problem) : nullptr;
  if (!built) benchsupport::failBench("the configuration was not built");
  return built;
}

APMMeasurement& engine() { return *APMMeasurement::sharedInstance(); }

void onWorkerQueue(const std::function<void()>& block) {
  engine().scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", block);
}

// The engine's configuration becomes one carrying the program, run without
// a time limit.
void useProgram(const std::shared_ptr<APMPBProgram>& built) {
  APMEngineServices::setEventEditingFactory([] {
    auto editing = std::make_shared<APMPEventEditing>();
    editing->setTimeLimit(std::nullopt);
    return editing;
  });
  onWorkerQueue([&] {
    auto config = APMPBMeasurementConfig::initWithMessageInfo(nullptr);
    APMPBSetString(config.get(), APMPBMeasurementConfigSlot::kAppID, APMMeasurementTestAccess(engine()).appID());
    platform::Array programs;
    programs.append(APMPBObjectValue(built));
    APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kDynamicEventEditing, programs);
    if (!engine().remoteConfigInstance()->updateMeasurementConfig(config))
      benchsupport::failBench("the engine refused the configuration");
    if (!engine().remoteConfigInstance()->eventEditing()) std::abort();
  });
}

sqlite3* engineHandle() { return engine().database()->sqliteStore()->sqliteHandle(); }

void execute(sqlite3* handle, const char* sql) {
  if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

struct Row {
  std::string name;
  double timestamp = 0;
  int64_t fingerprint = 0;
  std::vector<uint8_t> data;
};

// What one logged event left in the table (read on the worker queue).
std::vector<Row> storedRows() {
  std::vector<Row> rows;
  onWorkerQueue([&] {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(engineHandle(), "SELECT name, timestamp, metadata_fingerprint, data FROM raw_events", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Row row;
      row.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      row.timestamp = sqlite3_column_double(statement, 1);
      row.fingerprint = sqlite3_column_int64(statement, 2);
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 3));
      row.data.assign(bytes, bytes + sqlite3_column_bytes(statement, 3));
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
  });
  return rows;
}

// Our side: one logged event handled on the worker queue, from an empty table.
double handleOneEvent() {
  onWorkerQueue([] { execute(engineHandle(), "DELETE FROM raw_events"); });
  double seconds = 0;
  onWorkerQueue([&] {
    std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin(
        "app", true, "bench_event", platform::Clock::current()->now(), 0, platform::Dictionary{{"button", "x"}});
    seconds =
        benchsupport::wallSeconds([&] { APMMeasurementTestAccess(engine()).handleInternalEventOnWorkerQueue(event); });
  });
  return seconds;
}

struct Reference {
  sqlite3* database = nullptr;
  std::vector<Row> rows;

  explicit Reference(const std::string& path) {
    if (sqlite3_open(path.c_str(), &database) != SQLITE_OK) std::abort();
    execute(database,
            "CREATE TABLE IF NOT EXISTS raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL,"
            " metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)");
  }
  ~Reference() { sqlite3_close(database); }

  // The same rows in one transaction, from an empty table.
  double insertRows() {
    execute(database, "DELETE FROM raw_events");
    return benchsupport::wallSeconds([&] {
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(database,
                         "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime)"
                         " VALUES (?, ?, ?, ?, 0)",
                         -1, &insert, nullptr);
      execute(database, "BEGIN EXCLUSIVE TRANSACTION");
      for (const Row& row : rows) {
        sqlite3_bind_text(insert, 1, row.name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 2, row.timestamp);
        sqlite3_bind_int64(insert, 3, row.fingerprint);
        sqlite3_bind_blob(insert, 4, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      execute(database, "END TRANSACTION");
      sqlite3_finalize(insert);
    });
  }
};

std::string& homeFolder() {
  static std::string* folder = new std::string;
  return *folder;
}

void createdEventsBenchmark(benchmark::State& state, int count, const std::string& parameters) {
  useProgram(program(creatingProgram(count, parameters)));
  Reference reference(platform::fs::joinPath(homeFolder(), "reference-" + std::to_string(count) + ".sql"));
  handleOneEvent();  // warm-up, and the rows the reference writes
  reference.rows = storedRows();
  size_t fewest = reference.rows.size();
  benchsupport::Pairs pairs;
  for (auto _ : state) {
    pairs = benchsupport::alternate(
        kPairs,
        [&] {
          const double seconds = handleOneEvent();
          fewest = std::min(fewest, storedRows().size());
          return seconds;
        },
        [&] { return reference.insertRows(); });
  }
  benchsupport::report(state, pairs, "ours_ms_per_logged_event", "reference_ms", 1000);
  state.counters["stored_per_logged_event"] = static_cast<double>(fewest);
}

void BM_CreatedEvents1000(benchmark::State& state) { createdEventsBenchmark(state, 1000, R"(["8","n",["15","i"]])"); }

void BM_CreatedEvents700x25(benchmark::State& state) { createdEventsBenchmark(state, 700, twentyFiveLongParameters()); }

BENCHMARK(BM_CreatedEvents1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatedEvents700x25)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::pinFromArguments(&argc, argv);
  const char* disk = std::getenv("BENCH_DISK_FOLDER");
  char* current = getcwd(nullptr, 0);
  std::string folder = platform::fs::joinPath(disk != nullptr      ? disk
                                              : current != nullptr ? current
                                                                   : "/tmp",
                                              "bench-created-events-XXXXXX");
  std::free(current);
  benchsupport::startAnalyticsApplication(folder.data());
  homeFolder() = folder;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) benchsupport::failBench("unrecognised arguments");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  benchsupport::finishAnalyticsApplication(folder.c_str());
  return 0;
}
