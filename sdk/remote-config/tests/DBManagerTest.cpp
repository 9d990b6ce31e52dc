/*
 * Tests RCNConfigDBManager against the SQLite file it owns: schema creation, migration of old
 * namespaces and of the first-generation file, files that are not databases, busy or locked files,
 * rows of each table, metadata rows, all-or-nothing write sets, damaged files and read-only disks.
 * RawDatabase opens a second plain SQLite connection, so tests can inspect or change the file
 * behind the manager. The helpers turn the manager's asynchronous completions into plain results
 * by pumping the main queue with testkit::runUntil until a value arrives. Tests that reopen a file
 * first wait for the old manager's queue, so its connection and lock are let go before the next
 * open.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/storage/FileLock.h"
#include "sdk/remote-config/tests/RemoteConfigTestSupport.h"
#include "testing/MainQueuePump.h"
#include "testing/ReadOnlyDisk.h"

namespace {

using platform::Value;

// A plain SQLite connection of the test, beside the manager's.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& path) {
    // sqlite3_open does not create directories, so the parent folder is made first for tests that
    // write the file before any manager has.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed open is recorded as a test failure but does not stop the test.
    EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
  }
  // sqlite3_close accepts a null handle, so this is also correct after a failed open.
  ~RawDatabase() { sqlite3_close(m_db); }
  // Returns SQLite's result code; any error message is discarded.
  int exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
  // The rows of a query, columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> result;
    sqlite3_stmt* statement = nullptr;
    // A statement that does not prepare gives the single row "<error>", so comparisons with
    // expected rows fail visibly.
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {"<error>"};
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (column > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(statement, column);
        // SQL NULL columns appear as the text "NULL", so they can be told apart from empty
        // strings.
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      result.push_back(row);
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* m_db = nullptr;
};

// Only the two config tables, in the layout used before namespaces carried an app suffix, so that
// a manager opening such a file has to migrate it.
const char* kMainSchema =
    "create TABLE IF NOT EXISTS main (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key TEXT, value "
    "BLOB); create TABLE IF NOT EXISTS main_active (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, "
    "key TEXT, value BLOB);";

class DBManagerTest : public rctest::RemoteConfigTest {
 protected:
  std::shared_ptr<RCNConfigDBManager> open() {
    // The manager opens and prepares the file on its queue. Waiting lets tests check isOpen and
    // the file at once.
    auto manager = RCNConfigDBManager::create();
    manager->waitForDatabaseOperationQueue();
    return manager;
  }
  // Waits for a main-queue handler.
  static bool finished(const std::function<void(RCNDBCompletion)>& start) {
    // Stays empty until the handler runs. If runUntil gives up, value_or turns the timeout into
    // false.
    std::optional<bool> success;
    start([&](bool ok, std::optional<platform::Dictionary>) { success = ok; });
    EXPECT_TRUE(testkit::runUntil([&] { return success.has_value(); }));
    return success.value_or(false);
  }
  // Commits the set and waits for the manager's answer.
  static bool commit(RCNConfigDBManager& manager, RCNConfigDBWrites writes) {
    std::optional<bool> committed;
    // The completion is asked for on the main queue, which runUntil pumps.
    manager.commitWrites(std::move(writes), platform::mainQueue(), [&](bool done) { committed = done; });
    EXPECT_TRUE(testkit::runUntil([&] { return committed.has_value(); }));
    return committed.value_or(false);
  }
  // The four values a main-table insert takes: bundle, namespace, key and the value as bytes.
  // Three values are refused, as RowsOfEveryTable shows.
  static platform::Array row(const std::string& ns, const std::string& key, const std::string& text) {
    return platform::Array{Value(rctest::kBundleIdentifier), Value(ns), Value(key),
                           Value::data(platform::Bytes(text.begin(), text.end()))};
  }
  static RCNDBLoadCompletion keep(
      std::optional<std::tuple<RCNNamespaceConfigs, RCNNamespaceConfigs, RCNNamespaceConfigs, platform::Dictionary>>&
          out) {
    // Loads complete on a global queue: the value is handed to the main queue.
    return [&out](bool, RCNNamespaceConfigs f, RCNNamespaceConfigs a, RCNNamespaceConfigs d, platform::Dictionary r) {
      // The lambda keeps a reference to out, so the caller must pump the main queue while out is
      // still alive.
      platform::mainQueue().async([&out, f, a, d, r] { out.emplace(f, a, d, r); });
    };
  }
  void TearDown() override {
    // Runs handlers still queued on the main queue before the base teardown.
    platform::MainQueue::drain();
    rctest::RemoteConfigTest::TearDown();
  }
};

// A fresh file gets its tables, no indexes, a lock file beside it, and permissions for the owner
// alone.
TEST_F(DBManagerTest, CreatesTheSchemaInANewFile) {
  auto manager = open();
  EXPECT_TRUE(manager->isOpen());
  EXPECT_TRUE(manager->isNewDatabase());
  EXPECT_EQ(manager->databasePath(), home.dataHome() + "/com.tavix.rctest/Zoruvu/RemoteConfig/RemoteConfig.sqlite3");
  RawDatabase raw(databasePath());
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"active_template_version", "experiment", "fetch_metadata_v2", "main",
                                      "main_active", "main_default", "personalization", "rollout"}));
  EXPECT_TRUE(raw.rows("SELECT name FROM sqlite_master WHERE type = 'index'").empty());
  // Each row is a column type, in declaration order.
  EXPECT_EQ(raw.rows("SELECT type FROM pragma_table_info('fetch_metadata_v2')"),
            (std::vector<std::string>{"INTEGER", "TEXT", "TEXT", "INTEGER", "BLOB", "BLOB", "BLOB", "BLOB", "BLOB",
                                      "INTEGER", "INTEGER", "INTEGER", "INTEGER"}));
  EXPECT_EQ(raw.rows("SELECT type FROM pragma_table_info('personalization')"),
            (std::vector<std::string>{"INTEGER", "INTEGER", "BLOB"}));
  EXPECT_TRUE(std::filesystem::exists(databasePath() + ".lock"));
  // Created for the user alone.
  EXPECT_EQ(std::filesystem::status(databasePath()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// On open, namespaces without a ":" get ":__RIRAPP_DEFAULT" appended in both config tables, while
// "other:app" is kept as it is. A first-generation file is removed and its removal is logged.
TEST_F(DBManagerTest, MigratesFirstVersionNamespacesAndRemovesTheFirstGenerationFile) {
  {
    RawDatabase raw(databasePath());
    ASSERT_EQ(raw.exec(kMainSchema), SQLITE_OK);
    // Rows under "b" are migrated as well, so the rewrite of namespaces does not depend on the
    // bundle.
    ASSERT_EQ(raw.exec("INSERT INTO main (bundle_identifier, namespace, key, value) VALUES ('b', 'ririvudu', 'k', "
                       "'v'), ('b', 'other:app', 'k', 'v'); INSERT INTO main_active (bundle_identifier, namespace, "
                       "key, value) VALUES ('b', 'ns', 'k', 'v')"),
              SQLITE_OK);
  }
  // The first-generation file lives in the documents folder, which may not exist yet in the test
  // home.
  std::filesystem::create_directories(platform::StandardFolders::documents());
  std::ofstream(RCNConfigDBManager::firstGenerationDatabasePath()) << "old";
  auto manager = open();
  EXPECT_FALSE(manager->isNewDatabase());
  EXPECT_FALSE(std::filesystem::exists(RCNConfigDBManager::firstGenerationDatabasePath()));
  EXPECT_TRUE(logged("Old database V0 exists, removed it and replace with the new one."));
  RawDatabase raw(databasePath());
  EXPECT_EQ(raw.rows("SELECT namespace FROM main ORDER BY _id"),
            (std::vector<std::string>{"ririvudu:__RIRAPP_DEFAULT", "other:app"}));
  EXPECT_EQ(raw.rows("SELECT namespace FROM main_active"), (std::vector<std::string>{"ns:__RIRAPP_DEFAULT"}));
}

// A file of 4096 bytes of 'x' is not SQLite. It is replaced by a new, empty database, which
// accepts writes at once.
TEST_F(DBManagerTest, AFileThatIsNoDatabaseIsCreatedAgain) {
  std::filesystem::create_directories(std::filesystem::path(databasePath()).parent_path());
  std::ofstream(databasePath()) << std::string(4096, 'x');
  auto manager = open();
  EXPECT_TRUE(manager->isOpen());
  EXPECT_TRUE(manager->isNewDatabase());
  EXPECT_TRUE(logged("I-RCN000010"));
  EXPECT_TRUE(finished([&](RCNDBCompletion done) {
    manager->insertMainTableWithValues(row("n:a", "k", "v"), RCNDBSourceFetched, done);
  }));
}

// While another connection holds an exclusive transaction, the manager cannot open the file and
// does not replace it. Writes fail with a no-connection error instead of a misleading SQLite
// message, and the stored row survives.
TEST_F(DBManagerTest, ABusyFileKeepsItsRowsAndTheManagerWorksWithoutAConnection) {
  // Creates the file and its schema, then lets that manager go so the raw connection is the only
  // user.
  open().reset();
  RawDatabase raw(databasePath());
  ASSERT_EQ(raw.exec("INSERT INTO main (bundle_identifier, namespace, key, value) VALUES ('b', 'n:a', 'k', 'v')"),
            SQLITE_OK);
  // The exclusive transaction stays open until the COMMIT below, which is what keeps the manager
  // out.
  ASSERT_EQ(raw.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  logs.clear();
  auto manager = open();
  EXPECT_FALSE(manager->isOpen());
  EXPECT_TRUE(logged("I-RCN000010"));
  logs.clear();
  EXPECT_FALSE(finished([&](RCNDBCompletion done) {
    manager->insertMainTableWithValues(row("n:a", "k2", "v"), RCNDBSourceFetched, done);
  }));
  EXPECT_TRUE(logged("I-RCN000016"));
  EXPECT_TRUE(logged("Error message: no database connection."));
  EXPECT_FALSE(logged("out of memory"));
  ASSERT_EQ(raw.exec("COMMIT"), SQLITE_OK);
  // Only the row written before the lock exists; the manager's "k2" never landed.
  EXPECT_EQ(raw.rows("SELECT key FROM main"), (std::vector<std::string>{"k"}));
}

// A lock file already held elsewhere keeps the manager closed. Reads return empty results, and
// once the lock is dropped a new manager opens.
TEST_F(DBManagerTest, AFileInUseByAnotherHolderIsNotOpened) {
  std::filesystem::create_directories(std::filesystem::path(databasePath()).parent_path());
  auto held = platform::FileLock::tryLock(databasePath() + ".lock");
  ASSERT_TRUE(held);
  auto manager = open();
  EXPECT_FALSE(manager->isOpen());
  EXPECT_TRUE(logged("I-RCN000080"));
  EXPECT_TRUE(manager->loadMetadataWithBundleIdentifier(rctest::kBundleIdentifier, "n:a").empty());
  held.reset();
  EXPECT_TRUE(open()->isOpen());
}

// Each table's insert and load rules. The source picks the main table, and a later active row for
// the same key replaces the earlier one, so "later" wins. Experiment metadata is replaced while
// payloads are appended. Personalization and rollouts keep fetched and active apart.
TEST_F(DBManagerTest, RowsOfEveryTable) {
  auto manager = open();
  // Config rows: three items are refused; sources pick the table.
  EXPECT_FALSE(finished([&](RCNDBCompletion done) {
    manager->insertMainTableWithValues(platform::Array{Value("b"), Value("n"), Value("k")}, RCNDBSourceFetched, done);
  }));
  EXPECT_TRUE(logged("Wrong number of give parameters, current number is 3, correct number is 4."));
  manager->insertMainTableWithValues(row("n:a", "k", "fetched"), RCNDBSourceFetched);
  manager->insertMainTableWithValues(row("n:a", "k", "active"), RCNDBSourceActive);
  manager->insertMainTableWithValues(row("n:a", "k", "default"), RCNDBSourceDefault);
  // Same namespace and key as the active row above, so this row replaces it.
  manager->insertMainTableWithValues(row("n:a", "k", "later"), RCNDBSourceActive);

  // Experiments: metadata replaced, payloads added.
  const platform::Bytes payload{'{', '}'};
  manager->insertExperimentTableWithKey(RCNExperimentTableKeyMetadata,
                                        platform::Bytes{'{', '"', 'a', '"', ':', '1', '}'});
  manager->insertExperimentTableWithKey(RCNExperimentTableKeyMetadata,
                                        platform::Bytes{'{', '"', 'a', '"', ':', '2', '}'});
  manager->insertExperimentTableWithKey(RCNExperimentTableKeyPayload, payload);
  manager->insertExperimentTableWithKey(RCNExperimentTableKeyPayload, payload);
  std::optional<platform::Dictionary> experiments;
  manager->loadExperimentWithCompletionHandler([&](bool, std::optional<platform::Dictionary> result) {
    // The completion runs off the main queue, so the result is handed to the main queue before the
    // test reads it.
    platform::mainQueue().async([&, result] { experiments = result.value_or(platform::Dictionary()); });
  });
  ASSERT_TRUE(testkit::runUntil([&] { return experiments.has_value(); }));
  EXPECT_EQ(experiments->get(RCNExperimentTableKeyPayload).asArray()->size(), 2u);
  // The second metadata write replaced the first, so {"a": 2} is the only value.
  EXPECT_EQ(experiments->get(RCNExperimentTableKeyMetadata), Value::dict({{"a", 2}}));
  EXPECT_TRUE(experiments->get(RCNExperimentTableKeyActivePayload).asArray()->empty());

  // Personalization and rollouts.
  EXPECT_TRUE(manager->insertOrUpdatePersonalizationConfig(
      platform::Dictionary{{"k", Value::dict({{"choiceId", "c"}})}}, RCNDBSourceFetched));
  manager->insertOrUpdateRolloutTableWithKey(RCNRolloutTableKeyFetchedMetadata,
                                             platform::Array{Value::dict({{"rolloutId", "r"}})});
  std::optional<std::pair<platform::Dictionary, platform::Dictionary>> personalization;
  manager->loadPersonalizationWithCompletionHandler(
      [&](bool, platform::Dictionary fetched, platform::Dictionary active) {
        platform::mainQueue().async([&, fetched, active] { personalization.emplace(fetched, active); });
      });
  std::optional<std::tuple<RCNNamespaceConfigs, RCNNamespaceConfigs, RCNNamespaceConfigs, platform::Dictionary>> loaded;
  manager->loadMainWithBundleIdentifier(rctest::kBundleIdentifier, keep(loaded));
  ASSERT_TRUE(testkit::runUntil([&] { return personalization && loaded; }));
  EXPECT_EQ(Value(personalization->first), Value::dict({{"k", Value::dict({{"choiceId", "c"}})}}));
  EXPECT_TRUE(personalization->second.empty());
  auto& [fetched, active, defaults, rollouts] = *loaded;
  EXPECT_EQ(fetched["n:a"]["k"]->stringValue(), "fetched");
  EXPECT_EQ(fetched["n:a"]["k"]->source(), ZUVUduvedOrovarSourceRemote);
  // "later" shows that the second active insert for "k" replaced the first.
  EXPECT_EQ(active["n:a"]["k"]->stringValue(), "later");
  EXPECT_EQ(defaults["n:a"]["k"]->source(), ZUVUduvedOrovarSourceDefault);
  EXPECT_EQ(rollouts.get(RCNRolloutTableKeyFetchedMetadata), Value::array({Value::dict({{"rolloutId", "r"}})}));
  EXPECT_EQ(rollouts.get(RCNRolloutTableKeyActiveMetadata), Value::array());

  // Two rows for one rollout key make that list load as nothing (an empty list).
  {
    RawDatabase raw(databasePath());
    // A second row under the fetched-rollout key, next to the one the manager wrote.
    ASSERT_EQ(raw.exec("INSERT INTO rollout (key, value) VALUES ('fetched_rollout_metadata', '[]')"), SQLITE_OK);
  }
  loaded.reset();
  manager->loadMainWithBundleIdentifier(rctest::kBundleIdentifier, keep(loaded));
  ASSERT_TRUE(testkit::runUntil([&] { return loaded.has_value(); }));
  EXPECT_EQ(std::get<3>(*loaded).get(RCNRolloutTableKeyFetchedMetadata), Value::array());
}

// A metadata row is written whole and read back with typed values. Blob columns are parsed as
// JSON, and one that is not JSON is left out. The status string "1" reads as the number 1. Column
// updates check the number of values they are given.
TEST_F(DBManagerTest, MetadataRowsAndColumnUpdates) {
  auto manager = open();
  // An unknown bundle has no row, so the result is an empty dictionary rather than an error.
  EXPECT_TRUE(manager->loadMetadataWithBundleIdentifier("unknown.bundle", "n:a").empty());
  platform::Dictionary columns{{RCNKeyBundleIdentifier, rctest::kBundleIdentifier},
                               {RCNKeyNamespace, "n:a"},
                               {RCNKeyFetchTime, 12.5},
                               {RCNKeyDeviceContext, Value::data(platform::Bytes{'{', '}'})},
                               {RCNKeySuccessFetchTime, Value::data(platform::Bytes{'[', '1', ']'})},
                               {RCNKeyFailureFetchTime, Value::data(platform::Bytes{'x'})},
                               {RCNKeyLastFetchStatus, "1"},
                               {RCNKeyLastFetchError, "8001"},
                               {RCNKeyLastApplyTime, 3.0}};
  EXPECT_TRUE(finished([&](RCNDBCompletion done) { manager->insertMetadataTableWithValues(columns, done); }));
  platform::Dictionary row = manager->loadMetadataWithBundleIdentifier(rctest::kBundleIdentifier, "n:a");
  EXPECT_EQ(row.get(RCNKeyFetchTime), Value(12.5));
  EXPECT_EQ(row.get(RCNKeyDeviceContext), Value::dict());
  EXPECT_EQ(row.get(RCNKeySuccessFetchTime), Value::array({1}));
  EXPECT_FALSE(row.contains(RCNKeyFailureFetchTime));  // not JSON
  EXPECT_EQ(row.get(RCNKeyLastFetchStatus), Value(1));
  EXPECT_EQ(row.get(RCNKeyLastApplyTime), Value(3.0));

  // A wrong number of values changes nothing and says so.
  EXPECT_FALSE(finished([&](RCNDBCompletion done) {
    // Fetch status takes two values, status and error, so a single value is refused.
    manager->updateMetadataWithOption(RCNUpdateOptionFetchStatus, "n:a", platform::Array{Value(2)}, done);
  }));
  EXPECT_TRUE(finished([&](RCNDBCompletion done) {
    manager->updateMetadataWithOption(RCNUpdateOptionFetchStatus, "n:a", platform::Array{Value(2), Value(8003)}, done);
  }));
  EXPECT_TRUE(finished([&](RCNDBCompletion done) {
    // The default-time option takes one value and is read back under RCNKeyLastSetDefaultsTime.
    manager->updateMetadataWithOption(RCNUpdateOptionDefaultTime, "n:a", platform::Array{Value(9.5)}, done);
  }));
  row = manager->loadMetadataWithBundleIdentifier(rctest::kBundleIdentifier, "n:a");
  EXPECT_EQ(row.get(RCNKeyLastFetchStatus), Value(2));
  EXPECT_EQ(row.get(RCNKeyLastFetchError), Value(8003));
  EXPECT_EQ(row.get(RCNKeyLastSetDefaultsTime), Value(9.5));

  // A deleted row loads as nothing.
  manager->deleteRecordWithBundleIdentifier(rctest::kBundleIdentifier, "n:a");
  EXPECT_TRUE(manager->loadMetadataWithBundleIdentifier(rctest::kBundleIdentifier, "n:a").empty());
}

// Writes that belong together land all or not at all: a set whose last
// step fails leaves every table as it was; the same set without it replaces
// each part whole.
TEST_F(DBManagerTest, AWriteSetCommitsWholeOrNotAtAll) {
  auto manager = open();
  auto commit = [&](RCNConfigDBWrites writes) { return DBManagerTest::commit(*manager, std::move(writes)); };
  // Builds a set that replaces 50 active main rows, the active personalization, the active
  // rollouts, the active experiment payloads and the experiment metadata. Every value carries the
  // tag, so stale rows can be spotted.
  auto everything = [&](const std::string& tag) {
    RCNConfigDBWrites writes;
    RCNConfigRows rows;
    for (int index = 0; index < 50; ++index) {
      rows.emplace_back("k" + std::to_string(index), platform::Bytes(tag.begin(), tag.end()));
    }
    writes.replaceMainRows(rctest::kBundleIdentifier, "n:a", RCNDBSourceActive, rows);
    writes.replacePersonalization(platform::Dictionary{{"p", Value::dict({{"tag", tag}})}}, RCNDBSourceActive);
    writes.replaceRollout(RCNRolloutTableKeyActiveMetadata, platform::Array{Value::dict({{"rolloutId", tag}})});
    writes.replaceExperimentRows(RCNExperimentTableKeyActivePayload,
                                 {platform::Bytes(tag.begin(), tag.end()), platform::Bytes{'2'}});
    writes.replaceExperimentMetadata(platform::Bytes(tag.begin(), tag.end()));
    return writes;
  };
  RawDatabase raw(databasePath());
  auto state = [&] {
    // The first row is "value|count" for main_active, for example "old|50". The rows of the other
    // tables follow in a fixed order.
    std::vector<std::string> rows = raw.rows("SELECT DISTINCT value, count(*) FROM main_active GROUP BY value");
    for (const char* sql : {"SELECT value FROM personalization", "SELECT value FROM rollout",
                            "SELECT value FROM experiment ORDER BY _id"}) {
      for (std::string& row : raw.rows(sql)) rows.push_back(std::move(row));
    }
    return rows;
  };
  ASSERT_TRUE(commit(everything("old")));
  const std::vector<std::string> old = state();
  ASSERT_EQ(old.front(), "old|50");

  RCNConfigDBWrites failing = everything("new");
  failing.updateMetadata(RCNUpdateOptionFetchStatus, "n:a", platform::Array{Value(1)});  // wrong length: fails
  EXPECT_FALSE(commit(std::move(failing)));
  // Every table, including the 50 main rows written before the failing step, is exactly as it was.
  EXPECT_EQ(state(), old);

  ASSERT_TRUE(commit(everything("new")));
  const std::vector<std::string> now = state();
  EXPECT_EQ(now.front(), "new|50");
  // Replacing whole parts keeps the row counts equal instead of adding the new rows next to the
  // old ones.
  EXPECT_EQ(now.size(), old.size());
  for (size_t index = 1; index < now.size(); ++index)
    EXPECT_EQ(now[index].find("old"), std::string::npos) << now[index];
  // An empty set commits successfully.
  EXPECT_TRUE(commit(RCNConfigDBWrites()));
}

// A commit that SQLite refuses while another connection reads (busy: the
// transaction stays open) is rolled back and logged; the next set commits.
TEST_F(DBManagerTest, ARefusedCommitIsRolledBack) {
  auto manager = open();
  auto rows = [](const std::string& tag) {
    RCNConfigDBWrites writes;
    writes.replaceMainRows(rctest::kBundleIdentifier, "n:a", RCNDBSourceActive,
                           {{"k1", platform::Bytes(tag.begin(), tag.end())}, {"k2", platform::Bytes{'2'}}});
    return writes;
  };
  ASSERT_TRUE(commit(*manager, rows("old")));
  RawDatabase raw(databasePath());
  const std::vector<std::string> old = raw.rows("SELECT key, value FROM main_active ORDER BY key");
  ASSERT_EQ(old, (std::vector<std::string>{"k1|old", "k2|2"}));
  {
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath().c_str(), &reader), SQLITE_OK);
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT key FROM main_active", -1, &reading, nullptr), SQLITE_OK);
    // The statement stays stepped but not finalized, so the reader keeps its lock through the
    // commit below.
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);  // holds the read lock
    // The manager's write cannot finish while the reader holds its lock, so the commit reports
    // failure.
    EXPECT_FALSE(commit(*manager, rows("new")));
    sqlite3_finalize(reading);
    sqlite3_close(reader);
  }
  EXPECT_TRUE(logged("I-RCN000012"));
  // The rollback left the earlier rows in place.
  EXPECT_EQ(raw.rows("SELECT key, value FROM main_active ORDER BY key"), old);
  // With the reader closed, the same set now commits, showing that the refused transaction did not
  // stay open.
  ASSERT_TRUE(commit(*manager, rows("new")));
  EXPECT_EQ(raw.rows("SELECT key, value FROM main_active ORDER BY key"), (std::vector<std::string>{"k1|new", "k2|2"}));
}

// Damage found after the open, by a read (the open reads only the config
// tables, the damage is in the experiment rows): a new database takes its
// place holding every row that can still be read (the active values among
// them), the damaged file is kept aside with its journal, observers hear it
// once; damage of the new file closes the connection for good.
TEST_F(DBManagerTest, ADamagedFileIsReplacedByItsReadableRows) {
  {
    auto manager = open();
    RCNConfigDBWrites writes;
    writes.replaceMainRows(rctest::kBundleIdentifier, "n:a", RCNDBSourceActive,
                           {{"k1", platform::Bytes{'1'}}, {"k2", platform::Bytes{'2'}}, {"k3", platform::Bytes{'3'}}});
    // 3000 payloads of 100 bytes make the file larger than 64 KiB, so the experiment rows fill its
    // middle, where the damage goes.
    writes.replaceExperimentRows(RCNExperimentTableKeyPayload,
                                 std::vector<platform::Bytes>(3000, platform::Bytes(100, '7')));
    ASSERT_TRUE(commit(*manager, std::move(writes)));
    // Its queue lets go of it: the manager and its lock go here.
    manager->waitForDatabaseOperationQueue();
  }
  // The size check guards the seek below: a small file would put the damage elsewhere or past its
  // end.
  const auto size = std::filesystem::file_size(databasePath());
  ASSERT_GT(size, 64u * 1024);
  {
    std::fstream file(databasePath(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    std::string noise(16 * 1024, '\0');
    uint32_t seed = 12345;
    // The bytes come from a fixed seed and a fixed recurrence, so every run writes the same 16 KiB
    // of noise at the file's midpoint.
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  logs.clear();
  auto manager = open();
  // Opening reads only the config tables, so the damage is not yet seen and the manager opens
  // normally.
  ASSERT_TRUE(manager->isOpen());
  std::atomic<int> recreated{0};
  // The observer is added before the read that finds the damage, so it hears the one recreation.
  manager->addRecreationObserver([&] { ++recreated; });
  std::optional<platform::Dictionary> experiments;
  manager->loadExperimentWithCompletionHandler(
      [&](bool, std::optional<platform::Dictionary> result) { experiments = result.value_or(platform::Dictionary()); });
  // The load and the recreation are waited for together, since each may finish first.
  ASSERT_TRUE(testkit::runUntil([&] { return experiments.has_value() && recreated == 1; }));
  // Rows that could not be read whole are given as none, not in part.
  EXPECT_EQ(experiments->get(RCNExperimentTableKeyPayload), Value::array());
  EXPECT_EQ(logs.countContaining("I-RCN000081"), 1u);
  EXPECT_TRUE(logged("its readable rows were copied into a new database (kept "));
  EXPECT_TRUE(std::filesystem::exists(databasePath() + ".corrupt"));
  EXPECT_TRUE(manager->isOpen());
  // The replacement holds the copied rows, so it does not count as a new database.
  EXPECT_FALSE(manager->isNewDatabase());
  {
    // The active values and most payloads are there; the damaged pages' are not.
    RawDatabase raw(databasePath());
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(raw.rows("SELECT key, value FROM main_active ORDER BY key"),
              (std::vector<std::string>{"k1|1", "k2|2", "k3|3"}));
    const int64_t payloads = std::stoll(raw.rows("SELECT count(*) FROM experiment").front());
    // Most payloads were copied; the rows on damaged pages were not.
    EXPECT_GT(payloads, 2500);
    EXPECT_LT(payloads, 3000);
  }
  std::optional<std::tuple<RCNNamespaceConfigs, RCNNamespaceConfigs, RCNNamespaceConfigs, platform::Dictionary>> loaded;
  manager->loadMainWithBundleIdentifier(rctest::kBundleIdentifier, keep(loaded));
  ASSERT_TRUE(testkit::runUntil([&] { return loaded.has_value(); }));
  EXPECT_EQ(std::get<1>(*loaded)["n:a"]["k2"]->stringValue(), "2");
  // The replacement file takes writes, and a reload sees them.
  EXPECT_TRUE(finished([&](RCNDBCompletion done) {
    manager->insertMainTableWithValues(row("n:a", "k", "v"), RCNDBSourceFetched, done);
  }));
  loaded.reset();
  manager->loadMainWithBundleIdentifier(rctest::kBundleIdentifier, keep(loaded));
  ASSERT_TRUE(testkit::runUntil([&] { return loaded.has_value(); }));
  EXPECT_EQ(std::get<0>(*loaded)["n:a"]["k"]->stringValue(), "v");

  // The new file damaged too: no second recreation, no connection.
  {
    std::fstream file(databasePath(), std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites the first 512 bytes of the new file with 'x'.
    file.write(std::string(512, 'x').data(), 512);
  }
  // This read meets the damage. With a recreation already done, the manager logs and closes
  // instead of replacing the file again.
  EXPECT_TRUE(manager->loadMetadataWithBundleIdentifier(rctest::kBundleIdentifier, "n:a").empty());
  EXPECT_TRUE(logged("I-RCN000082"));
  EXPECT_FALSE(manager->isOpen());
  EXPECT_EQ(recreated.load(), 1);
}

// A file on a read-only disk (the lock file there already, or never made):
// its rows are read, every change is refused without a line of its own, and
// one line says why; nothing is blamed on another process.
TEST_F(DBManagerTest, AReadOnlyDiskIsReadAndRefusesChanges) {
  // Runs once with the lock file present and once without it, since opening read-only cannot
  // create a missing lock file.
  for (const bool lockFileExists : {true, false}) {
    SCOPED_TRACE(lockFileExists ? "lock file present" : "no lock file");
    // Each pass starts from a removed folder, so the first pass leaves nothing behind for the
    // second.
    std::filesystem::remove_all(std::filesystem::path(databasePath()).parent_path());
    {
      auto manager = open();
      RCNConfigDBWrites writes;
      writes.replaceMainRows(
          rctest::kBundleIdentifier, "n:a", RCNDBSourceActive,
          {{"k1", platform::Bytes{'1'}}, {"k2", platform::Bytes{'2'}}, {"k3", platform::Bytes{'3'}}});
      ASSERT_TRUE(commit(*manager, std::move(writes)));
      // Waiting lets the manager, and its hold on the file, go at the end of this scope.
      manager->waitForDatabaseOperationQueue();  // its queue lets go of it
    }
    if (!lockFileExists) std::filesystem::remove(databasePath() + ".lock");
    // The write time recorded here is compared at the end to prove the file was never written.
    const auto before = std::filesystem::last_write_time(databasePath());
    logs.clear();
    {
      // The read-only state lasts only for this scope, so the checks after it can open the file
      // again.
      testkit::ReadOnlyDisk disk(home.path());
      auto manager = open();
      EXPECT_TRUE(manager->isOpen());
      std::optional<std::tuple<RCNNamespaceConfigs, RCNNamespaceConfigs, RCNNamespaceConfigs, platform::Dictionary>>
          loaded;
      manager->loadMainWithBundleIdentifier(rctest::kBundleIdentifier, keep(loaded));
      ASSERT_TRUE(testkit::runUntil([&] { return loaded.has_value(); }));
      RCNConfigValues& active = std::get<1>(*loaded)["n:a"];
      ASSERT_EQ(active.size(), 3u);
      EXPECT_EQ(active["k3"]->stringValue(), "3");

      // Each change below is refused: the single insert, the write set, the delete and the
      // personalization write.
      EXPECT_FALSE(finished([&](RCNDBCompletion done) {
        manager->insertMainTableWithValues(row("n:a", "k4", "4"), RCNDBSourceActive, done);
      }));
      RCNConfigDBWrites writes;
      writes.replaceMainRows(rctest::kBundleIdentifier, "n:a", RCNDBSourceActive, {});
      EXPECT_FALSE(commit(*manager, std::move(writes)));
      manager->deleteAllRecordsFromTableWithSource(RCNDBSourceActive);
      EXPECT_FALSE(manager->insertOrUpdatePersonalizationConfig(platform::Dictionary{{"a", 1}}, RCNDBSourceActive));
      manager->waitForDatabaseOperationQueue();
      // The disk saw at least one attempted write and refused it.
      EXPECT_GT(disk.refusals(), 0u);
    }
    // However many changes were refused, one line explains the read-only state.
    EXPECT_EQ(logs.countContaining("I-RCN000087"), 1u);
    EXPECT_TRUE(logged("cannot be written (Read-only file system): its stored values are read"));
    // Neither lock, write, commit nor damage errors are logged, so the refusals are not blamed on
    // another holder or a damaged file.
    for (const char* code : {"I-RCN000080", "I-RCN000016", "I-RCN000015", "I-RCN000012", "I-RCN000081"}) {
      EXPECT_FALSE(logged(code)) << code;
    }
    EXPECT_EQ(std::filesystem::last_write_time(databasePath()), before);
    RawDatabase raw(databasePath());
    // The rows from before the read-only pass are all still present.
    EXPECT_EQ(raw.rows("SELECT key FROM main_active ORDER BY key"), (std::vector<std::string>{"k1", "k2", "k3"}));
  }
}

}  // namespace
