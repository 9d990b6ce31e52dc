// The experiment database on a real file: moving snapshots between the three
// tables, automatic activation at start, ageing out, and damaged rows.
#include "measurement/features/experiments/APMEDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "measurement/base/APMPBFlag.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/storage/FileSystem.h"
#include "testing/ReadOnlyDisk.h"
#include "testing/VirtualClockFixture.h"

namespace {

using Snapshots = APMEDatabase::Snapshots;

// Builds a snapshot with one experiment per pair, each holding a single flag whose value is the
// experiment ID itself, so a flag read back can be matched to the row it came from.
std::shared_ptr<APMESnapshot> snapshotOf(const std::string& name, std::vector<std::pair<int64_t, std::string>> flags) {
  std::vector<std::shared_ptr<APMEExperiment>> experiments;
  for (const auto& [id, flag] : flags) {
    experiments.push_back(APMEExperiment::initWithExperimentID(id, {APMPBFlagCreate(flag, id)}));
  }
  return APMESnapshot::initWithSDKName(name, experiments);
}

// Collects the experiment IDs in the order experiments() yields them; the tests compare that order
// directly against expected vectors.
std::vector<int64_t> ids(const std::shared_ptr<APMESnapshot>& snapshot) {
  std::vector<int64_t> result;
  for (const auto& experiment : snapshot->experiments()) result.push_back(experiment->experimentID());
  return result;
}

// The virtual clock keeps every timestamp in these tests fixed, so ages such as 259200 s are exact
// rather than approximate.
class ExperimentDatabaseTest : public testkit::VirtualClockFixture {
 protected:
  std::string path() const { return env.home().file("experiments.sql"); }

  // Takes one of the three fetch methods by member pointer. EXPECT rather than ASSERT lets a
  // failed read report the store's error and still hand back an empty list, so the calling test
  // keeps running.
  Snapshots read(std::optional<Snapshots> (APMEDatabase::*fetch)(platform::Error*)) {
    platform::Error error;
    std::optional<Snapshots> snapshots = (database.get()->*fetch)(&error);
    EXPECT_TRUE(snapshots.has_value()) << error.localizedDescription();
    return snapshots.value_or(Snapshots());
  }
  Snapshots pending() { return read(&APMEDatabase::fetchAllPendingSnapshots); }
  Snapshots activated() { return read(&APMEDatabase::fetchAllActivatedSnapshots); }
  Snapshots launched() { return read(&APMEDatabase::fetchAllLaunchedSnapshots); }

  // A nullopt mark leaves the row neither marked nor unmarked. Because this helper is void, its
  // ASSERT ends only the helper, not the calling test.
  void storePending(const std::shared_ptr<APMESnapshot>& snapshot, double timestamp, std::optional<bool> manual) {
    ASSERT_TRUE(database->upsertSnapshot(*snapshot->proto(), APMEDatabase::kPendingTable, timestamp, manual, nullptr));
  }

  measurementtest::MeasurementTestEnvironment env;
  // Declared after env, and members initialise in declaration order, so path() can already use
  // env's home directory when the database opens here.
  std::unique_ptr<APMEDatabase> database = APMEDatabase::initWithPath(path());
};

// Trace: experiment 0 goes to the launched table and 7 to the activated table; the launched row
// takes the activation time (now), not the pending row's now - 5.
TEST_F(ExperimentDatabaseTest, ActivationSplitsLaunchedFromActivatedAndDeletesOnlyOlderPendingRows) {
  ASSERT_NE(database, nullptr);
  const double now = clock->now();
  storePending(snapshotOf("sdk", {{0, "rollout"}, {7, "seven"}}), now - 5, false);
  ASSERT_TRUE(database->activateSnapshot(pending()[0], now, nullptr));
  ASSERT_EQ(launched().size(), 1u);
  EXPECT_EQ(ids(launched()[0]), std::vector<int64_t>{0});
  EXPECT_EQ(launched()[0]->timestamp(), now);
  ASSERT_EQ(activated().size(), 1u);
  EXPECT_EQ(ids(activated()[0]), std::vector<int64_t>{7});
  EXPECT_TRUE(pending().empty());

  // Only experiment 0: the activated row stays; a newer pending row stays too.
  storePending(snapshotOf("sdk", {{0, "rollout2"}}), now + 10, false);
  // The pending row is stamped now + 10 and activated at now + 5. Experiment 0 replaces the
  // launched flags, and with no other experiment the activated row still holds 7. The pending row
  // is newer than the activation time, so it is not deleted.
  ASSERT_TRUE(database->activateSnapshot(pending()[0], now + 5, nullptr));
  EXPECT_EQ(ids(activated()[0]), std::vector<int64_t>{7});
  EXPECT_NE(launched()[0]->flagByName("rollout2"), nullptr);
  EXPECT_EQ(pending().size(), 1u);

  platform::Error error;
  // A null snapshot is refused with code 1 before anything is written.
  EXPECT_FALSE(database->activateSnapshot(nullptr, now, &error));
  EXPECT_EQ(error.code, 1);
}

// Only false counts as not manually activated: the true row and the nullopt row both stay pending,
// and the nullopt one reads back as false.
TEST_F(ExperimentDatabaseTest, OnlyRowsMarkedNotManuallyActivatedAreActivatedAutomatically) {
  const double now = clock->now();
  storePending(snapshotOf("auto", {{3, "a"}}), now, false);
  storePending(snapshotOf("marked", {{4, "b"}}), now, true);
  storePending(snapshotOf("unmarked", {{5, "c"}}), now, std::nullopt);
  ASSERT_TRUE(database->activatePendingSnapshotsAutomatically(nullptr));
  ASSERT_EQ(activated().size(), 1u);
  EXPECT_EQ(activated()[0]->SDKName(), "auto");
  Snapshots left = pending();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]->SDKName(), "marked");
  EXPECT_TRUE(left[0]->manuallyActivated());
  EXPECT_EQ(left[1]->SDKName(), "unmarked");
  EXPECT_FALSE(left[1]->manuallyActivated());
}

TEST_F(ExperimentDatabaseTest, ActivatedRowsAgeOutAtThreeDaysAndLaunchedRowsNever) {
  const double now = clock->now();
  // 259200 s is three days. A row exactly that old is deleted and one a second younger is kept, so
  // the cut-off includes its boundary.
  for (const auto& [name, age] : std::vector<std::pair<std::string, double>>{{"old", 259200}, {"young", 259199}}) {
    ASSERT_TRUE(database->upsertSnapshot(*snapshotOf(name, {{1, "f"}})->proto(), APMEDatabase::kActivatedTable,
                                         now - age, std::nullopt, nullptr));
  }
  // A launched row thirty days old shows that deleteStaleActivatedSnapshots never touches the
  // launched table.
  ASSERT_TRUE(database->upsertSnapshot(*snapshotOf("old", {{0, "f"}})->proto(), APMEDatabase::kLaunchedTable,
                                       now - 10 * 259200, std::nullopt, nullptr));
  ASSERT_TRUE(database->deleteStaleActivatedSnapshots(nullptr));
  ASSERT_EQ(activated().size(), 1u);
  EXPECT_EQ(activated()[0]->SDKName(), "young");
  EXPECT_EQ(launched().size(), 1u);
}

// Upserting is keyed by SDK name, so the second snapshot replaces the first; its own timestamp and
// manual mark are stored and survive closing and reopening the file.
TEST_F(ExperimentDatabaseTest, ASecondSnapshotOfAnSDKReplacesTheFirstAndSurvivesAReopen) {
  const double now = clock->now();
  ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshotOf("sdk", {{1, "first"}})}, nullptr));
  std::shared_ptr<APMESnapshot> second = snapshotOf("sdk", {{2, "second"}});
  second->setTimestamp(now - 30);
  second->setManuallyActivated(true);
  ASSERT_TRUE(database->upsertPendingExperimentSnapshots({second}, nullptr));
  database.reset();
  database = APMEDatabase::initWithPath(path());
  ASSERT_NE(database, nullptr);
  Snapshots rows = pending();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ids(rows[0]), std::vector<int64_t>{2});
  EXPECT_EQ(rows[0]->timestamp(), now - 30);
  EXPECT_TRUE(rows[0]->manuallyActivated());
}

TEST_F(ExperimentDatabaseTest, OneUnreadableRowMakesTheWholeTableReadFailAndKeepsTheRows) {
  storePending(snapshotOf("good", {{1, "f"}}), clock->now(), false);
  ASSERT_TRUE(database->upsertSnapshot(*snapshotOf("bad", {{2, "g"}})->proto(), APMEDatabase::kPendingTable,
                                       clock->now(), false, nullptr));
  // Closes the store before the file is edited directly with sqlite3, so the reopen at the end
  // sees the edited row.
  database.reset();
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &handle), SQLITE_OK);
    // Writes bytes into the named table and column that no longer form a readable snapshot
    // message; the test depends on the store's table and column names.
    ASSERT_EQ(sqlite3_exec(handle, "UPDATE pending_snapshot_table SET snapshotProto = x'0aff' WHERE sdk_name = 'bad'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
  }
  database = APMEDatabase::initWithPath(path());
  ASSERT_NE(database, nullptr);
  platform::Error error;
  // The read fails as a whole with code 2 instead of returning only the good row.
  EXPECT_FALSE(database->fetchAllPendingSnapshots(&error).has_value());
  EXPECT_EQ(error.code, 2);
  error = platform::Error();
  // In a transaction, as at start: the good row's activation is rolled back.
  EXPECT_FALSE(database->performTransaction([&] { return database->activatePendingSnapshotsAutomatically(&error); }));
  EXPECT_EQ(error.code, 2);
  // The raw table read (up to 10 rows) still finds both rows, proving nothing was deleted.
  EXPECT_EQ(database->allDataTypesFromTableWithName(APMEDatabase::kPendingTable, 10, nullptr)->size(), 2u);
}

TEST_F(ExperimentDatabaseTest, DeletesByNameAndResetEmptiesEverything) {
  const double now = clock->now();
  storePending(snapshotOf("sdk", {{0, "l"}, {1, "a"}}), now, false);
  ASSERT_TRUE(database->activatePendingSnapshotsAutomatically(nullptr));
  platform::Error error;
  EXPECT_FALSE(database->deleteActivatedExperimentsOfSDKName("", &error));
  EXPECT_EQ(error.code, 1);
  ASSERT_TRUE(database->deleteActivatedExperimentsOfSDKName("sdk", nullptr));
  EXPECT_TRUE(activated().empty());
  EXPECT_EQ(launched().size(), 1u);
  storePending(snapshotOf("sdk", {{1, "a"}}), now, false);
  database->reset();
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(launched().empty());
}

TEST_F(ExperimentDatabaseTest, AFileThatIsNoDatabaseIsReplacedAndAnUnusablePathFails) {
  // Closes the store, then overwrites the file with 4096 bytes that are not an SQLite database.
  database.reset();
  ASSERT_FALSE(platform::fs::writeFileAtomically(path(), std::string(4096, 'x')));
  // Opening succeeds by starting over with an empty store; an empty path instead yields nullptr.
  database = APMEDatabase::initWithPath(path());
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(APMEDatabase::initWithPath(""), nullptr);
}

// The activated snapshots of 300 SDKs, some 30 pages, one of them
// overwritten: the next opening keeps every snapshot of the other pages,
// each read whole.
TEST_F(ExperimentDatabaseTest, ADamagedFileKeepsTheSnapshotsItCanStillRead) {
  constexpr size_t kSDKs = 300;
  // All 300 inserts run in one transaction; returning false on the first failed upsert makes
  // performTransaction report failure.
  ASSERT_TRUE(database->performTransaction([&] {
    for (size_t index = 0; index < kSDKs; ++index) {
      // Each 300-character flag name makes a row large, so the table spreads over many leaf pages
      // (the comment above the test estimates about 30).
      auto snapshot = snapshotOf("sdk" + std::to_string(index), {{1, std::string(300, 'f')}});
      if (!database->upsertSnapshot(*snapshot->proto(), APMEDatabase::kActivatedTable, clock->now(), std::nullopt,
                                    nullptr)) {
        return false;
      }
    }
    return true;
  }));
  database.reset();
  int64_t page = 0;
  int64_t cells = 0;
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Uses SQLite's dbstat table to pick the eleventh leaf page of the activated table in b-tree
    // path order, recording its page number and how many rows (cells) it holds.
    ASSERT_EQ(sqlite3_prepare_v2(handle,
                                 "SELECT pageno, ncell FROM dbstat WHERE name = 'activated_snapshot_table' AND "
                                 "pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET 10",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    page = sqlite3_column_int64(statement, 0);
    cells = sqlite3_column_int64(statement, 1);
    sqlite3_finalize(statement);
    sqlite3_close(handle);
  }
  // The page must hold at least one row, or damaging it would prove nothing.
  ASSERT_GT(cells, 0);
  platform::Bytes bytes = platform::fs::readFile(path(), SIZE_MAX).value();
  // Pages are numbered from 1 and assumed to be 4096 bytes, so page p spans bytes (p - 1) * 4096
  // to p * 4096; for example, page 12 covers bytes 45056 to 49151. Filling them with 0xFF destroys
  // that page's rows.
  std::fill(bytes.begin() + (page - 1) * 4096, bytes.begin() + page * 4096, 0xFF);
  ASSERT_FALSE(platform::fs::writeFile(path(), bytes));

  database = APMEDatabase::initWithPath(path());
  ASSERT_NE(database, nullptr);
  Snapshots kept = activated();
  // Exactly the rows on the damaged page are lost; for example, 12 cells leave 288 snapshots.
  EXPECT_EQ(kept.size(), kSDKs - static_cast<size_t>(cells));
  // Each surviving snapshot still carries its long flag name, so no row was truncated in the
  // recovery.
  for (const auto& snapshot : kept) EXPECT_NE(snapshot->flagByName(std::string(300, 'f')), nullptr);
  // The damaged file is kept beside the new one with a ".corrupt" suffix, and the replacement is
  // logged.
  EXPECT_TRUE(platform::fs::exists(path() + ".corrupt"));
  EXPECT_TRUE(env.logged("Damaged database replaced by its readable rows"));
}

// On a read-only disk the snapshots are read; a change fails, and only the
// store's one line tells why (no failed transaction line).
TEST_F(ExperimentDatabaseTest, AReadOnlyDiskIsReadAndRefusesChanges) {
  storePending(snapshotOf("sdk", {{1, "f"}}), clock->now(), false);
  database.reset();
  // Clears the log so the checks below see only lines written after the reopen on the read-only
  // disk.
  env.clearLogs();
  testkit::ReadOnlyDisk disk(env.home().path());
  database = APMEDatabase::initWithPath(path());
  ASSERT_NE(database, nullptr);
  ASSERT_EQ(pending().size(), 1u);
  // The transaction fails; afterwards the pending row is still there and nothing is activated,
  // showing that no partial write happened.
  EXPECT_FALSE(database->performTransaction([&] { return database->activatePendingSnapshotsAutomatically(nullptr); }));
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(activated().empty());
  EXPECT_TRUE(env.logged("Database cannot be written"));
  // Only the store's own line explains the refusal; no failed-transaction line is added.
  EXPECT_FALSE(env.logged("Transaction failed"));
}

TEST(ExperimentValuesTest, SnapshotsReadFromMessagesKeepNamedFlagsAndNeedAName) {
  measurementtest::MeasurementTestEnvironment env;
  std::shared_ptr<APMESnapshot> original = snapshotOf("sdk", {{7, "seven"}, {0, "zero"}});
  // Adds one flag to the existing experiment 7 and creates experiment 9 for the other, so the
  // round trip must carry flags of both kinds and value types.
  original->addFlag(APMPBFlagCreate("extra", "x"), 7);
  original->addFlag(APMPBFlagCreate("new", 1.5), 9);
  std::shared_ptr<APMPBSnapshot> message = original->proto();
  std::shared_ptr<APMESnapshot> back = APMESnapshot::initWithProtobuf(*message);
  ASSERT_NE(back, nullptr);
  // Experiments 7 and 0 plus the added 9 come back as 0, 7, 9.
  EXPECT_EQ(ids(back), (std::vector<int64_t>{0, 7, 9}));
  EXPECT_EQ(APMPBFlagValue(back->flagByName("extra").get()), platform::Value("x"));
  EXPECT_EQ(APMPBFlagValue(back->flagByName("new").get()), platform::Value(1.5));
  EXPECT_EQ(back->flagByName("missing"), nullptr);

  // Clearing the SDK name makes the message unusable as a snapshot. An experiment without an ID,
  // or with a null flag, is refused the same way.
  APMPBSetString(message.get(), APMPBSnapshotSlot::kSdkName, std::nullopt);
  EXPECT_EQ(APMESnapshot::initWithProtobuf(*message), nullptr);
  EXPECT_EQ(APMEExperiment::initWithExperimentID(std::nullopt, {}), nullptr);
  EXPECT_EQ(APMEExperiment::initWithExperimentID(1, {nullptr}), nullptr);
}

}  // namespace
