/*
 * Tests APMDatabase against a real sqlite file set up by DatabaseWorld: opening, migration,
 * recovery after damage or storage faults, row limits, raw events and their metadata, the upload
 * queue, aggregates, daily counts and the smaller stores. Most tests open through world.open() and
 * check results in two ways: through the APMDatabase API, and through a separate RawConnection
 * that reads the tables directly or tampers with them. Where times matter, the virtual clock is
 * set to kNow before opening, so staleness, day numbers and stored timestamps can be compared
 * exactly.
 */
#include "measurement/base/APMDatabase.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <cmath>

#include "measurement/base/APMDataUtil.h"
#include "measurement/base/tests/FaultySqliteFileSystem.h"
#include "measurement/base/tests/MeasurementDatabaseTestSupport.h"
#include "platform/crypto/Digest.h"
#include "platform/storage/FileSystem.h"
#include "testing/ReadOnlyDisk.h"

namespace {

using measurementtest::bundleOfSize;
using measurementtest::DatabaseWorld;
using measurementtest::FaultySqliteFileSystem;
using measurementtest::RawConnection;

// The fixed wall time used wherever the tests compare stored or derived times.
constexpr double kNow = platform::VirtualClock::kDefaultWall;

// Only origin, name, timestamp and parameters vary between the events here; the remaining
// arguments are the same for every event in this file.
std::shared_ptr<APMEvent> event(const std::string& origin, const std::string& name, double timestamp,
                                const platform::Dictionary& parameters = {}) {
  return APMEvent::initWithOrigin(origin, false, name, timestamp, 0, parameters);
}

// Blob bytes as hex, in the same form as SQL lower(hex(...)), as the metadata test relies on when
// it compares the two.
std::string hexOf(const platform::Value& data) { return platform::Digest::hex(*data.asData()); }

// Reads two hex digits per byte. A trailing odd digit is dropped because the loop needs index + 1
// in range: "ff" gives 0xff, and "abc" gives only 0xab.
platform::Bytes bytesOfHex(const std::string& hex) {
  platform::Bytes bytes;
  for (size_t index = 0; index + 1 < hex.size(); index += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(index, 2), nullptr, 16)));
  }
  return bytes;
}

// The tables of a file, sorted.
std::vector<std::string> tables(RawConnection& raw) {
  std::vector<std::string> names;
  // Only entries of type table are listed, not indexes, so the expected list is exactly the
  // schema's tables.
  for (const auto& row : raw.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    names.push_back(row[0]);
  }
  return names;
}

// An old file: raw_events with INTEGER timestamps, app_metadata without the
// daily columns, a row in each.
void writeOldFile(const std::string& path) {
  // Written through a raw connection before any APMDatabase opens the path, so the opening finds
  // this schema already in place and must migrate it.
  RawConnection raw(path);
  // The INTEGER timestamp column and the missing daily and delivery columns are what the migration
  // has to change or add. Both raw_events rows carry the same data blob and fingerprint 42.
  raw.exec(
      "CREATE TABLE app_metadata (last_bundle_index INTEGER NOT NULL, last_bundle_end_timestamp REAL NOT NULL,"
      " last_bundle_start_timestamp REAL);"
      "INSERT INTO app_metadata VALUES (7, 1699990000.5, 1699980000);"
      "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, metadata_fingerprint INTEGER NOT NULL,"
      " data BLOB NOT NULL);"
      "INSERT INTO raw_events VALUES ('_vs', 1699999999, 42, x'0a090a025f6f1203617070');"
      "INSERT INTO raw_events VALUES ('_e', 1700000000, 42, x'0a090a025f6f1203617070');");
}

// --- opening ----------------------------------------------------------------------------------

TEST(APMDatabaseOpening, AFreshFileHasTheFourteenTables) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  RawConnection raw(*database);
  // Exactly these fourteen tables; a table added to the schema must be added to this list.
  EXPECT_EQ(tables(raw), (std::vector<std::string>{"app_metadata", "audience_filter_values", "conditional_properties",
                                                   "event_filters", "events", "main_event_params", "odm_values",
                                                   "property_filters", "purchase_transactions", "queue", "raw_events",
                                                   "raw_events_metadata", "subscriptions", "user_attributes"}));
  // raw_events columns in declaration order, with timestamp typed REAL and is_realtime last.
  EXPECT_EQ(raw.rows("SELECT name, type FROM pragma_table_info('raw_events')"),
            (std::vector<std::vector<std::string>>{{"name", "TEXT"},
                                                   {"timestamp", "REAL"},
                                                   {"metadata_fingerprint", "INTEGER"},
                                                   {"data", "BLOB"},
                                                   {"is_realtime", "INTEGER"}}));
  // Row 1 of app_metadata is made once.
  EXPECT_EQ(raw.rows("SELECT rowid, last_bundle_index, last_delivery_index FROM app_metadata"),
            (std::vector<std::vector<std::string>>{{"1", "0", "0"}}));
  // Dropping the only reference closes the database and releases its hold on the file, so the same
  // world can open it again.
  database.reset();
  database = world.open();
  ASSERT_TRUE(database);
  // Reopening must not add a second app_metadata row.
  EXPECT_EQ(RawConnection(*database).count("app_metadata"), 1);
}

TEST(APMDatabaseOpening, AnOldFileIsMigratedWithItsRows) {
  DatabaseWorld world;
  // The clock is set before opening because the daily counts below take today's day from it.
  world.clock()->setNow(kNow);
  writeOldFile(DatabaseWorld::path());
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  RawConnection raw(*database);
  // The column becomes REAL and the integer values survive as reals: 1699999999 reads back as
  // 1699999999.0.
  EXPECT_EQ(raw.rows("SELECT type FROM pragma_table_info('raw_events') WHERE name = 'timestamp'")[0][0], "REAL");
  EXPECT_EQ(raw.rows("SELECT name, timestamp FROM raw_events ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"_vs", "1699999999.0"}, {"_e", "1700000000.0"}}));

  std::shared_ptr<APMAppMetadata> metadata = database->queryAppMetadata(nullptr);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->lastBundleIndex(), 7);
  // The old file had no delivery index column, so the migrated row reads 0.
  EXPECT_EQ(metadata->lastDeliveryIndex(), 0);
  EXPECT_EQ(metadata->lastBundleEndTimestamp(), 1699990000.5);
  // No daily columns yet: today's day and zero counts.
  world.persisted()->setDouble(3600, APMPersistedConfig::kMidnightOffsetKey);
  std::shared_ptr<APMDailyCounts> counts = database->dailyCounts(nullptr);
  ASSERT_TRUE(counts);
  // The day number counts whole 86400-second days since 1970 after the offset is subtracted;
  // truncation matches floor because kNow is larger than the 3600 offset.
  EXPECT_EQ(counts->day(), static_cast<int32_t>((kNow - 3600) / 86400));
  EXPECT_EQ(counts->allEventsCount(), 0);
  EXPECT_EQ(counts->dcuRealtimeCount(), 0);
  // One increment for that day, written through updateDailyCounts, reads back as public count 1.
  // This shows that the columns added by the migration can be written.
  counts->incrementCountsForCurrentDay(counts->day(), true, false);
  ASSERT_TRUE(database->updateDailyCounts(counts.get(), nullptr));
  EXPECT_EQ(database->dailyCounts(nullptr)->publicEventsCount(), 1);
  // Both migrated events still read back as events.
  EXPECT_EQ(database->allRawEventsWithError(nullptr)->size(), 2u);
}

TEST(APMDatabaseOpening, AnUnusableTableDeletesTheFileAndTheNextOpeningStartsAfresh) {
  DatabaseWorld world;
  {
    // Two tables with declarations that differ from the schema, and one odm_values row, make a
    // file the opening cannot use.
    RawConnection raw(DatabaseWorld::path());
    raw.exec(
        "CREATE TABLE user_attributes (name TEXT NOT NULL PRIMARY KEY, set_timestamp REAL NOT NULL,"
        " value BLOB NOT NULL, strange INTEGER NOT NULL);"
        "CREATE TABLE odm_values (name TEXT NOT NULL PRIMARY KEY, set_timestamp REAL NOT NULL,"
        " value TEXT NOT NULL); INSERT INTO odm_values VALUES ('a', 1, 'b');");
  }
  // The failed opening logs the init message and deletes the file, so the next opening builds a
  // fresh schema.
  EXPECT_FALSE(world.open());
  EXPECT_TRUE(world.env.logged("Failed to create or validate required database tables (Init)"));
  EXPECT_FALSE(platform::fs::exists(DatabaseWorld::path()));
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // The row written into the rejected file is gone.
  EXPECT_FALSE(database->ODMValueWithName("a", nullptr));
}

// A full disk or a folder where journals cannot be made (root ignores the
// permission bits, so both are injected below the sqlite3 library): the
// opening fails with the database error and every row stays.
TEST(APMDatabaseOpening, StorageFailuresKeepEveryRow) {
  struct Case {
    const char* what;
    void (*inject)(FaultySqliteFileSystem&);
  };
  // Each case breaks a different step: every write, or the creation of any new file such as a
  // journal.
  const Case cases[] = {
      {"full disk", [](FaultySqliteFileSystem& faults) { faults.failWritesWith(SQLITE_FULL); }},
      {"read-only folder", [](FaultySqliteFileSystem& faults) { faults.failNewFilesWith(SQLITE_CANTOPEN); }},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    DatabaseWorld world;
    // The old file provides rows whose survival is checked after each failed opening.
    writeOldFile(DatabaseWorld::path());
    {
      // Faults apply only while this block is open; the reopening below runs after the block ends
      // and must succeed.
      FaultySqliteFileSystem faults;
      entry.inject(faults);
      platform::Error error;
      EXPECT_FALSE(world.open(&error));
      // Both faults report code 3 in kAPMErrorDomain.
      EXPECT_EQ(error.domain, kAPMErrorDomain);
      EXPECT_EQ(error.code, 3);
      // A second failed opening must not damage the file either.
      EXPECT_FALSE(world.open(&error));  // the engine's second attempt
    }
    {
      // The file is read directly: the failed openings must have neither deleted it nor
      // half-migrated away its rows.
      RawConnection raw(DatabaseWorld::path());
      EXPECT_EQ(raw.count("raw_events"), 2);
      EXPECT_EQ(raw.count("app_metadata"), 1);
    }
    // Without faults, the same old file migrates and keeps both events and bundle index 7.
    std::shared_ptr<APMDatabase> database = world.open();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->allRawEventsWithError(nullptr)->size(), 2u);
    EXPECT_EQ(database->queryAppMetadata(nullptr)->lastBundleIndex(), 7);
  }
}

TEST(APMDatabaseOpening, ASecondHolderIsRefusedAndResetKeepsTheLock) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  platform::Error error;
  // A second opening of the path while the first database is alive fails with code 2 and the
  // in-use message.
  EXPECT_FALSE(world.open(&error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.localizedDescription(), "Measurement database is in use by another process");
  ASSERT_TRUE(database->updateODMValue("v", "n", kNow, nullptr));
  // reset empties the data, so the odm row is gone, but this instance keeps its hold on the file,
  // and another opening is still refused.
  ASSERT_TRUE(database->reset(nullptr));
  EXPECT_FALSE(database->ODMValueWithName("n", nullptr));
  EXPECT_FALSE(world.open(&error));
  EXPECT_EQ(error.code, 2);
}

// The open database keeps its file to itself, the reopened one after a
// reset as well; once closed, another connection finds every committed row.
TEST(APMDatabaseOpening, TheOpenDatabaseKeepsOtherConnectionsOut) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // Opens a plain sqlite connection and tries a read; SQLITE_BUSY means the open database holds a
  // lock that keeps readers out.
  auto othersRead = [] {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(DatabaseWorld::path().c_str(), &other), SQLITE_OK);
    const int result = sqlite3_exec(other, "SELECT count(1) FROM odm_values", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return result;
  };
  ASSERT_TRUE(database->updateODMValue("v", "a", kNow, nullptr));
  // Still busy after a committed write, so the database keeps its lock between transactions, not
  // only during them.
  EXPECT_EQ(othersRead(), SQLITE_BUSY);
  ASSERT_TRUE(database->reset(nullptr));
  // The reopened store after a reset keeps the lock as well.
  EXPECT_EQ(othersRead(), SQLITE_BUSY);
  ASSERT_TRUE(database->updateODMValue("v", "b", kNow, nullptr));
  // Releasing the last reference closes the database; only then can other connections read.
  database.reset();
  EXPECT_EQ(othersRead(), SQLITE_OK);
  RawConnection raw(DatabaseWorld::path());
  // Only "b" remains: the reset removed "a".
  EXPECT_EQ(raw.rows("SELECT name FROM odm_values"), (std::vector<std::vector<std::string>>{{"b"}}));
}

TEST(APMDatabaseOpening, AForcedMigrationKeepsTheCompositeKey) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // A filter is stored before the table changes, so the copy migration has a row to carry over.
  auto filter = APMEventFilter::initWithAudienceID(1, 2, "purchase", platform::Bytes{0x08, 0x01}, false, false, false);
  ASSERT_TRUE(database->updateEventFilters({filter}, nullptr));
  // Changing a declaration migrates the table through a copy.
  APMSqliteStore::ColumnInfo elementary = {{"audience_id", "INTEGER NOT NULL"},
                                           {"filter_id", "INTEGER NOT NULL"},
                                           {"event_name", "TEXT NOT NULL"},
                                           {"data", "BLOB NOT NULL"},
                                           {"PRIMARY KEY", "(audience_id, filter_id)"}};
  platform::Error error;
  // The last map redeclares event_name as BLOB NOT NULL instead of TEXT, which forces the table to
  // be copied; session_scoped is an added column. The copy must keep the composite primary key.
  ASSERT_TRUE(database->sqliteStore()->ensureTableWithName("event_filters", elementary, {{"session_scoped", "INTEGER"}},
                                                           {{"event_name", "BLOB NOT NULL"}}, &error))
      << error.localizedDescription();
  RawConnection raw(*database);
  EXPECT_EQ(raw.rows("SELECT type FROM pragma_table_info('event_filters') WHERE name = 'event_name'")[0][0], "BLOB");
  EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('event_filters') WHERE pk > 0 ORDER BY pk"),
            (std::vector<std::vector<std::string>>{{"audience_id"}, {"filter_id"}}));
  ASSERT_TRUE(database->updateEventFilters({filter}, nullptr));
  ASSERT_TRUE(database->updateEventFilters({filter}, nullptr));
  // Writing the same filter twice leaves one row, which holds only if the (audience_id, filter_id)
  // key survived the copy.
  EXPECT_EQ(raw.count("event_filters"), 1);
}

// The database with `count` unsent events, closed.
void storeEvents(DatabaseWorld& world, int count) {
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // All inserts run in one transaction; returning false from the lambda on any failed insert
  // abandons it.
  ASSERT_TRUE(database->performTransaction([&] {
    for (int index = 0; index < count; ++index) {
      // Timestamps kNow + index keep the events distinct and in order; each event carries its
      // index as parameter n, under fingerprint 3.
      auto stored = event("app", "_e" + std::to_string(index), kNow + index, {{"n", index}});
      if (!database->insertRawEvent(stored.get(), 3, false, nullptr)) return false;
    }
    return true;
  }));
}

// 2,000 unsent events (some 50 pages) with one page of them overwritten, in
// the middle or at the end: the next opening keeps every event of the other
// pages, one monitor line tells the rows kept and lost, and the damaged file
// is kept aside.
TEST(APMDatabaseOpening, ADamagedPageLosesOnlyItsOwnEvents) {
  constexpr int kEvents = 2000;
  // The test runs once for a leaf page in the middle and once for the last one, because the
  // reported loss differs between the two.
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the last page" : "a page in the middle");
    DatabaseWorld world;
    storeEvents(world, kEvents);
    std::vector<std::vector<std::string>> leaves;
    {
      RawConnection raw(DatabaseWorld::path());
      // dbstat lists every leaf page of raw_events with its cell count. Ordering by path gives
      // b-tree order, so back() is the last leaf.
      leaves =
          raw.rows("SELECT pageno, ncell FROM dbstat WHERE name = 'raw_events' AND pagetype = 'leaf' ORDER BY path");
    }
    // With more than 20 leaves, the middle page and the last page are different pages.
    ASSERT_GT(leaves.size(), 20u);
    const std::vector<std::string>& victim = last ? leaves.back() : leaves[leaves.size() / 2];
    const int64_t page = std::stoll(victim[0]);
    // ncell is the number of rows on the page, and so the number of events expected to be lost.
    const int64_t lost = std::stoll(victim[1]);
    platform::Bytes bytes = platform::fs::readFile(DatabaseWorld::path(), SIZE_MAX).value();
    // Pages are numbered from 1 and taken as 4096 bytes, so page p covers bytes (p-1)*4096 up to
    // p*4096. Filling that range with 0xFF makes the page unreadable.
    std::fill(bytes.begin() + (page - 1) * 4096, bytes.begin() + page * 4096, 0xFF);
    ASSERT_FALSE(platform::fs::writeFile(DatabaseWorld::path(), bytes));

    std::shared_ptr<APMDatabase> database = world.open();
    ASSERT_TRUE(database);
    auto events = database->allRawEventsWithError(nullptr);
    ASSERT_TRUE(events);
    // Every event not on the damaged page survives: a page of 45 cells would leave 1955 events.
    EXPECT_EQ(events->size(), static_cast<size_t>(kEvents - lost));
    // The app_metadata row is kept and still holds its initial index 0.
    EXPECT_EQ(database->queryAppMetadata(nullptr)->lastBundleIndex(), 0);
    // The damaged bytes are kept beside the database under the .corrupt suffix, exactly as written
    // above.
    EXPECT_EQ(platform::fs::readFile(DatabaseWorld::path() + ".corrupt", SIZE_MAX).valueOr({}), bytes);
    size_t lines = 0;
    for (const std::string& text : world.env.texts()) {
      if (text.find("Damaged database replaced by its readable rows") == std::string::npos) continue;
      ++lines;
      // The kept count is the surviving events plus one: with 1955 events left, the line says
      // "kept 1956 rows".
      EXPECT_NE(text.find("kept " + std::to_string(kEvents - lost + 1) + " rows"), std::string::npos) << text;
      // When the last page is lost, the number of lost rows is not known, and the line says so
      // instead of giving a count.
      EXPECT_NE(text.find(last ? "and an unknown number from raw_events" : "lost " + std::to_string(lost) + " rows"),
                std::string::npos)
          << text;
    }
    // Exactly one such line per opening.
    EXPECT_EQ(lines, 1u);
  }
}

// On a read-only disk (its lock file there, or never made) the database
// opens for reading: the events it holds are read, a change fails with an
// error naming the cause, the file stays as it was, and one monitor line
// says so, not one per refused write.
TEST(APMDatabaseOpening, AReadOnlyDiskIsReadAndRefusesChanges) {
  for (const bool lockFileExists : {true, false}) {
    SCOPED_TRACE(lockFileExists ? "lock file present" : "no lock file");
    DatabaseWorld world;
    storeEvents(world, 2);
    if (!lockFileExists) {
      // Removing the lock file before the disk goes read-only covers the case where the lock file
      // cannot be created.
      ASSERT_FALSE(platform::fs::removeItem(DatabaseWorld::path() + ".lock"));
    }
    // A snapshot of the file, used at the end to prove that nothing at all was written.
    const platform::Bytes before = platform::fs::readFile(DatabaseWorld::path(), SIZE_MAX).value();
    // Earlier texts are cleared so that the count below sees only lines from this opening and its
    // writes.
    world.env.clearLogs();
    // While disk is alive, the world's home folder refuses writes; refusals() is checked below to
    // make sure the run actually met such a refusal.
    testkit::ReadOnlyDisk disk(world.env.home().path());
    platform::Error error;
    std::shared_ptr<APMDatabase> database = world.open(&error);
    ASSERT_TRUE(database) << error.description();
    // The store reports itself read-only, and reads still work.
    EXPECT_TRUE(database->sqliteStore()->readOnly());
    EXPECT_EQ(database->allRawEventsWithError(nullptr)->size(), 2u);
    auto refused = event("app", "_e", kNow);
    EXPECT_FALSE(database->insertRawEvent(refused.get(), 3, false, &error));
    // The file system's cause appears in the error text.
    EXPECT_NE(error.localizedDescription().find("(the database cannot be written: Read-only file system)"),
              std::string::npos)
        << error.localizedDescription();
    // Three failing transactions in a row; none of them may add a "Transaction failed" line.
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(
          database->performTransaction([&] { return database->insertRawEvent(refused.get(), 3, false, nullptr); }));
    }
    EXPECT_GT(disk.refusals(), 0u);
    size_t told = 0;
    for (const std::string& text : world.env.texts()) {
      told += text.find("Database cannot be written") != std::string::npos;
      EXPECT_EQ(text.find("Transaction failed"), std::string::npos) << text;
      EXPECT_EQ(text.find("in use by another process"), std::string::npos) << text;
    }
    // One "Database cannot be written" line for the whole run, however many writes were refused.
    EXPECT_EQ(told, 1u);
    database.reset();
    // After closing, the file is byte for byte the same as the snapshot.
    EXPECT_EQ(platform::fs::readFile(DatabaseWorld::path(), SIZE_MAX).value(), before);
  }
}

// --- generic rows and limits ------------------------------------------------------------------------

TEST(APMDatabaseRows, TableLimits) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  platform::Error error;
  // Ten ODM names fill the table, so an eleventh name fails with "Table is full".
  for (int index = 0; index < 10; ++index) {
    ASSERT_TRUE(database->updateODMValue("v", "odm" + std::to_string(index), kNow, nullptr));
  }
  EXPECT_FALSE(database->updateODMValue("v", "odm10", kNow, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert data type. Table is full");
  // Replacing the value of an existing name is not a new row, so it passes at the limit.
  EXPECT_TRUE(database->updateODMValue("w", "odm3", kNow, nullptr));
  EXPECT_EQ(database->ODMValueWithName("odm3", nullptr)->get("value"), platform::Value("w"));
  // The whole row, as a query of records gives it; none for a missing name.
  EXPECT_EQ(platform::Value(database->ODMValueWithName("odm3", nullptr).value()),
            platform::Value(database->sqliteStore()
                                ->recordsForQuery("SELECT rowid, * FROM odm_values WHERE name = ?",
                                                  {platform::Value("odm3")}, nullptr)
                                ->at(0)));
  // The record holds four columns, including rowid.
  EXPECT_EQ(database->ODMValueWithName("odm3", nullptr)->size(), 4u);
  EXPECT_FALSE(database->ODMValueWithName("odm10", nullptr));

  // 1000 user properties fill that table, all inserted in one transaction.
  ASSERT_TRUE(database->performTransaction([&] {
    for (int index = 0; index < 1000; ++index) {
      auto attribute =
          APMUserAttribute::initWithOrigin("app", "p" + std::to_string(index), APMValue::initWithInt64(index), kNow);
      if (!database->updateUserAttribute(attribute.get(), nullptr)) return false;
    }
    return true;
  }));
  auto extra = APMUserAttribute::initWithOrigin("app", "p1000", APMValue::initWithInt64(1), kNow);
  EXPECT_FALSE(database->updateUserAttribute(extra.get(), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert data type. Table is full");
  // Replacing p5 with a string value passes at the limit.
  auto replaced = APMUserAttribute::initWithOrigin("app", "p5", APMValue::initWithString(platform::Value("x")), kNow);
  EXPECT_TRUE(database->updateUserAttribute(replaced.get(), nullptr));
  EXPECT_EQ(database->userAttributeWithName("p5", nullptr)->value()->stringValue(), "x");
  // initWithOrigin may refuse an empty string. When it builds one, the database must still refuse
  // to store it, with its own message.
  auto empty = APMUserAttribute::initWithOrigin("app", "p6", APMValue::initWithString(platform::Value("")), kNow);
  if (empty) {
    EXPECT_FALSE(database->updateUserAttribute(empty.get(), &error));
    EXPECT_EQ(error.localizedDescription(), "Received empty string value for user property");
  }

  // Updates need the row; reads with limit -1 return every row.
  EXPECT_FALSE(database->updateDataType(APMSqliteStore::Record{{"value", "z"}}, "odm_values", "name",
                                        platform::Value("absent"), &error));
  // An update of a missing name fails instead of inserting a row.
  EXPECT_EQ(error.localizedDescription(), "Failed to update record. Item doesn't exist");
  // Limit -1 reads every row; the factory only copies each record.
  auto all = database->allDataTypesFromTableWithName<APMSqliteStore::Record>(
      "user_attributes", -1, nullptr, [](const APMSqliteStore::Record& row, platform::Error*) {
        return std::make_shared<APMSqliteStore::Record>(row);
      });
  EXPECT_EQ(all->size(), 1000u);
}

// The read of every user property says whether it saw every row: a row it
// could not read (an empty value) counts as seen, and reads no better by
// name; a table at the read's limit may hold more.
TEST(APMDatabaseRows, UserPropertiesReadSaysWhetherItSawEveryRow) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  auto add = [&](int from, int to) {
    return database->performTransaction([&] {
      for (int index = from; index < to; ++index) {
        auto attribute =
            APMUserAttribute::initWithOrigin("app", "p" + std::to_string(index), APMValue::initWithInt64(index), kNow);
        if (!database->updateUserAttribute(attribute.get(), nullptr)) return false;
      }
      return true;
    });
  };
  // Three ordinary properties, then a raw row with an empty blob value that cannot be read as a
  // property.
  ASSERT_TRUE(add(0, 3));
  {
    RawConnection raw(*database);
    raw.exec("INSERT INTO user_attributes (name, set_timestamp, value, origin) VALUES ('_npa', 1, x'', 'app')");
  }
  // Each step adds rows up to addedUpTo and then states how many rows are readable and whether the
  // read reports having seen every row.
  struct Step {
    int addedUpTo;  // rows p0.. before the read
    size_t readable;
    bool whole;
  };
  // With the unreadable row, the table holds addedUpTo + 1 rows. At 999 rows the read still
  // reports every row seen; at 1000 rows it reaches the read's limit and reports that more may
  // exist.
  for (const Step& step : {Step{3, 3, true}, Step{998, 998, true}, Step{999, 999, false}}) {
    SCOPED_TRACE(step.addedUpTo);
    ASSERT_TRUE(add(3, step.addedUpTo));
    // The flag starts opposite to the expectation, so the check proves that the read wrote it.
    bool whole = !step.whole;
    platform::Error error;
    auto attributes = database->userAttributesIncludingInternal(true, &error, &whole);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->size(), step.readable);
    EXPECT_EQ(whole, step.whole);
    // Read by name, the unreadable row is absent as well.
    EXPECT_FALSE(database->userAttributeWithName("_npa", nullptr));
  }
}

// --- raw events, metadata and the queue ---------------------------------------------------------------

TEST(APMDatabaseRawEvents, RowsMetadataAndReadingBack) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  auto metadata = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  APMPBSetString(metadata.get(), APMPBMeasurementBundleSlot::kAppID, "1:1:ios:1");
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
  // Stored already: nothing is written again.
  sqlite3* handle = database->sqliteStore()->sqliteHandle();
  // sqlite3_total_changes counts rows changed on this connection; an unchanged count means the
  // second insert wrote nothing.
  const int changes = sqlite3_total_changes(handle);
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
  EXPECT_EQ(sqlite3_total_changes(handle), changes);
  // Raw events point to their metadata through this fingerprint of the metadata bytes.
  const int64_t fingerprint = apm_64LSBMD5(*metadata->protoBuffer());
  // A damaged row under the fingerprint is written anew; a readable one
  // under it stays as it is.
  {
    RawConnection raw(*database);
    const std::string key = std::to_string(fingerprint);
    auto other = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
    APMPBSetString(other.get(), APMPBMeasurementBundleSlot::kAppID, "1:9:ios:9");
    const std::string readable = platform::Digest::hex(*other->protoBuffer());
    // First an unparsable blob, which the insert replaces with this metadata's bytes; then another
    // bundle's readable bytes, which the insert leaves in place even though they differ.
    for (const std::string& stored : {std::string("ffffffff"), readable}) {
      SCOPED_TRACE(stored);
      raw.exec("UPDATE raw_events_metadata SET metadata = x'" + stored + "' WHERE metadata_fingerprint = " + key);
      ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
      const std::string expected = stored == readable ? readable : platform::Digest::hex(*metadata->protoBuffer());
      EXPECT_EQ(raw.rows("SELECT lower(hex(metadata)) FROM raw_events_metadata WHERE metadata_fingerprint = " + key),
                (std::vector<std::vector<std::string>>{{expected}}));
    }
    // Cleared so that the count below sees only the row from the real insert.
    raw.exec("DELETE FROM raw_events_metadata");
  }
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
  // Timestamp 1.5 round-trips as a REAL.
  ASSERT_TRUE(database->insertRawEvent(event("app", "_vs", 1.5).get(), fingerprint, false, nullptr));
  const platform::Dictionary items{
      {"items",
       platform::Value(platform::Array{platform::Value(platform::Dictionary{{"item_id", "a"}, {"quantity", 2}}),
                                       platform::Value(platform::Dictionary{{"item_id", "b"}, {"price", 2.5}})})},
      {"value", 3}};
  // A purchase event with an items array of two dictionaries, stored as realtime.
  ASSERT_TRUE(database->insertRawEvent(event("auto", "purchase", 2.0, items).get(), fingerprint, true, nullptr));

  RawConnection raw(*database);
  EXPECT_EQ(raw.count("raw_events_metadata"), 1);
  std::optional<std::vector<APMSqliteStore::Record>> rows = database->sqliteStore()->recordsForQuery(
      "SELECT name, timestamp, metadata_fingerprint, data, is_realtime FROM raw_events ORDER BY rowid", {}, nullptr);
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_EQ((*rows)[0]["name"], platform::Value("_vs"));
  EXPECT_EQ((*rows)[0]["timestamp"], platform::Value(1.5));
  EXPECT_EQ((*rows)[0]["metadata_fingerprint"], platform::Value(static_cast<long long>(fingerprint)));
  // The exact encoded bytes of the first event, so any change to the event encoding shows up here.
  EXPECT_EQ(hexOf((*rows)[0]["data"]), "0a090a025f6f120361707018dc0b");
  EXPECT_EQ((*rows)[1]["is_realtime"], platform::Value(1));

  std::shared_ptr<APMPBMeasurementBundle> stored =
      database->queryRawEventsMetadataWithFingerprint(fingerprint, nullptr);
  ASSERT_TRUE(stored);
  EXPECT_EQ(APMPBGetString(stored.get(), APMPBMeasurementBundleSlot::kAppID), "1:1:ios:1");
  // The only fingerprint with pending events.
  EXPECT_EQ(database->nextMetadataFingerprintToProcess(nullptr), platform::Value(static_cast<long long>(fingerprint)));
  // Realtime presence reads as the integer 1.
  EXPECT_EQ(database->containsRealtimeRawEventsWithError(nullptr), platform::Value(1));

  // A row filter that accepts every row returns both events in rowid order.
  auto events = database->rawEventsWithMetadataFingerprint(
      fingerprint, nullptr, [](uint32_t, const APMSqliteStore::Record&) { return true; });
  ASSERT_TRUE(events && events->size() == 2);
  const APMEvent& first = *(*events)[0]->rawEvent();
  EXPECT_EQ(first.origin(), "app");
  EXPECT_EQ(first.name(), "_vs");
  EXPECT_EQ(first.timestamp(), 1.5);
  const platform::Dictionary readItems = (*events)[1]->rawEvent()->parameters();
  // The items array comes back as an APMValue array of two dictionaries, and the first dictionary
  // keeps both of its keys.
  APMValuePtr array = APMValue::fromObject(readItems.get("items"));
  ASSERT_TRUE(array && array->isArray());
  ASSERT_EQ(array->arrayValue()->size(), 2u);
  EXPECT_EQ(array->arrayValue()->at(0).asDictionary()->size(), 2u);
  // rowID is the table's rowid: 2 for the second insert.
  EXPECT_EQ((*events)[1]->rowID(), 2);

  // Unreadable rows: no "_o", or an "_o" that is not a string.
  struct Broken {
    const char* hex;
    const char* error;
  };
  const Broken broken[] = {
      {"0a060a0161120161", "Cannot create an event from database. Missing origin parameter"},
      {"0a060a025f6f1801", "Cannot create an event from database. Origin parameter is not a string"},
      {"ff", "Failed to parse event from data"},
  };
  for (const Broken& entry : broken) {
    SCOPED_TRACE(entry.hex);
    platform::Error error;
    // A hand-built row with the columns rawEventDataFromDictionary reads; only the data blob
    // varies between entries.
    APMSqliteStore::Record row{{"rowid", 9},
                               {"name", "x"},
                               {"timestamp", 1.0},
                               {"metadata_fingerprint", 1},
                               {"data", platform::Value::data(bytesOfHex(entry.hex))}};
    EXPECT_FALSE(database->rawEventDataFromDictionary(row, &error));
    EXPECT_EQ(error.localizedDescription(), entry.error);
  }
  // Deleting up to rowid 2 removes both events, which leaves the metadata unused and therefore
  // deletable.
  EXPECT_TRUE(database->deleteRawEventsWithMaxRowID(2, nullptr));
  EXPECT_TRUE(database->deleteUnusedRawEventsMetadata(nullptr));
  EXPECT_EQ(raw.count("raw_events_metadata"), 0);
  // No events are left, so there is no fingerprint to process.
  EXPECT_FALSE(database->nextMetadataFingerprintToProcess(nullptr));
}

TEST(APMDatabaseRawEvents, TrimmingAndStaleDeletion) {
  // The remote config override lowers the stored-event limit to 1000.
  DatabaseWorld world(
      std::vector<std::pair<std::string, std::string>>{{"measurement.store.max_stored_events_per_app", "1000"}});
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  ASSERT_EQ(APMEngineServices::remoteConfig()->maxEventsStored(), 1000);
  std::shared_ptr<APMEvent> logged = event("auto", "_e", kNow);
  ASSERT_TRUE(database->performTransaction([&] {
    for (int index = 0; index < 1005; ++index) {
      if (!database->insertRawEvent(logged.get(), 0, false, nullptr)) return false;
    }
    return true;
  }));
  // 1005 rows over a limit of 1000 lose 6, leaving 999. The oldest rowids, 1 to 6, go, so the trim
  // lands one below the limit.
  EXPECT_EQ(database->deleteRawEventsOverAbsoluteLimit(nullptr), 6);
  RawConnection raw(*database);
  EXPECT_EQ(raw.rows("SELECT min(rowid), max(rowid), count(1) FROM raw_events"),
            (std::vector<std::vector<std::string>>{{"7", "1005", "999"}}));
  // Rowids with a gap span more values than there are rows: only the count
  // decides. 989 rows, then 994 over 1004 rowids: none deleted; then 1004
  // rows: the oldest five go.
  raw.exec("DELETE FROM raw_events WHERE rowid BETWEEN 100 AND 109");
  auto insert = [&](int count) {
    for (int index = 0; index < count; ++index) ASSERT_TRUE(database->insertRawEvent(logged.get(), 0, false, nullptr));
  };
  insert(5);
  // 989 + 5 = 994 rows stay under 1000, although their rowids span 7 to 1010, so nothing is
  // deleted.
  EXPECT_EQ(database->deleteRawEventsOverAbsoluteLimit(nullptr), 0);
  EXPECT_EQ(raw.rows("SELECT min(rowid), max(rowid), count(1) FROM raw_events"),
            (std::vector<std::vector<std::string>>{{"7", "1010", "994"}}));
  insert(10);
  // 994 + 10 = 1004 rows, so five go: the oldest rowids, 7 to 11, leaving 999.
  EXPECT_EQ(database->deleteRawEventsOverAbsoluteLimit(nullptr), 5);
  EXPECT_EQ(raw.rows("SELECT min(rowid), max(rowid), count(1) FROM raw_events"),
            (std::vector<std::vector<std::string>>{{"12", "1020", "999"}}));

  // Stale by the absolute difference from now: the past and the far future.
  const double maxQueueTime = APMEngineServices::remoteConfig()->maxQueueTime();
  ASSERT_TRUE(database->sqliteStore()->deleteAllRecordsFromTableWithName("raw_events", nullptr));
  platform::Error insertError;
  // One second beyond the age limit in the past, then one second inside it, then one second beyond
  // it in the future.
  ASSERT_TRUE(database->insertRawEvent(event("a", "old", kNow - maxQueueTime - 1).get(), 5, false, &insertError))
      << insertError.localizedDescription();
  ASSERT_TRUE(database->insertRawEvent(event("a", "kept", kNow - maxQueueTime + 1).get(), 6, false, nullptr));
  ASSERT_TRUE(database->insertRawEvent(event("a", "future", kNow + maxQueueTime + 1).get(), 7, false, nullptr));
  auto metadata = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  APMPBSetString(metadata.get(), APMPBMeasurementBundleSlot::kAppID, "1:1:ios:1");
  // A metadata row that no remaining event refers to, so the stale deletion removes it too.
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
  platform::Error error;
  // A negative age fails with its own message.
  EXPECT_FALSE(database->deleteStaleRawEventsDataOlderThanMaxAge(-1, &error));
  EXPECT_EQ(error.localizedDescription(), "Cannot delete stale raw events given negative time period");
  // Only the event within maxQueueTime of now, on either side, stays.
  ASSERT_TRUE(database->deleteStaleRawEventsDataOlderThanMaxAge(maxQueueTime, nullptr));
  EXPECT_EQ(raw.rows("SELECT name FROM raw_events"), (std::vector<std::vector<std::string>>{{"kept"}}));
  EXPECT_EQ(raw.count("raw_events_metadata"), 0);  // unused metadata went with them
}

TEST(APMDatabaseQueue, BundlesWithinTheLimits) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // Bundle end timestamps are in milliseconds.
  const int64_t end = static_cast<int64_t>(kNow * 1000);
  platform::Error error;
  // An end timestamp of 0 counts as missing.
  EXPECT_FALSE(database->insertBundle(*bundleOfSize(40, 0), false, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert bundle without valid timestamp");
  auto noApp = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  APMPBSetInt64(noApp.get(), APMPBMeasurementBundleSlot::kEndTimestamp, end);
  EXPECT_FALSE(database->insertBundle(*noApp, false, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert bundle without App ID");

  for (int index = 0; index < 3; ++index) ASSERT_TRUE(database->insertBundle(*bundleOfSize(40, end), false, nullptr));
  // Count limit 10 and size limit 100: two 40-byte bundles fit in 80, while a third would make
  // 120.
  auto taken = database->queryBundlesWithCountLimit(10, 100, nullptr);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0].second, 1);
  EXPECT_EQ((*taken)[1].second, 2);
  EXPECT_FALSE(APMPBHasField((*taken)[0].first.get(),
                             APMPBMeasurementBundleSlot::kRetryCount));  // retry count 0 leaves it alone
  // With a count limit of 1, one bundle comes back even under a generous size limit.
  EXPECT_EQ(database->queryBundlesWithCountLimit(1, 1000, nullptr)->size(), 1u);

  ASSERT_TRUE(database->deleteBundlesWithRowIDs({platform::Value(1), platform::Value(2), platform::Value(3)}, nullptr));
  EXPECT_EQ(database->isQueuedBundleTableEmpty(nullptr), platform::Value(1));
  // A 500-byte bundle is larger than the 100 limit, yet it comes back alone: the first bundle is
  // taken whatever its size, and the 40-byte bundle after it stays queued.
  ASSERT_TRUE(database->insertBundle(*bundleOfSize(500, end), true, nullptr));
  ASSERT_TRUE(database->insertBundle(*bundleOfSize(40, end), false, nullptr));
  taken = database->queryBundlesWithCountLimit(10, 100, nullptr);
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ((*taken)[0].first->protoBuffer()->size(), 500u);
  EXPECT_EQ(database->containsRealtimeBundlesWithError(nullptr), platform::Value(1));
  // The latest end time comes back in seconds: the milliseconds divided by 1000.
  EXPECT_EQ(database->queryLatestBundleTime(nullptr)->doubleValue(), static_cast<double>(end) / 1000);
}

TEST(APMDatabaseQueue, RetryCountsStopAtTheLimit) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  const int64_t end = static_cast<int64_t>(kNow * 1000);
  auto bundle = bundleOfSize(60, end);
  // One below the int32 maximum, so the first of three increments reaches 2147483647 and the other
  // two stop there.
  APMPBSetInt32(bundle.get(), APMPBMeasurementBundleSlot::kRetryCount, 2147483646);
  ASSERT_TRUE(database->insertBundle(*bundle, false, nullptr));
  ASSERT_TRUE(database->insertBundle(*bundleOfSize(60, end), false, nullptr));
  const std::vector<platform::Value> ids{platform::Value(1), platform::Value(2)};
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(database->incrementRetryCounterForBundlesWithIDs(ids, nullptr));
  auto read = database->queryBundlesWithRowIDs(ids, nullptr);
  ASSERT_TRUE(read && read->size() == 2);
  // The count stays at 2147483647 and a warning is logged, while the other bundle counts from 0 to
  // 3.
  EXPECT_EQ(APMPBGetInt32((*read)[0].first.get(), APMPBMeasurementBundleSlot::kRetryCount), 2147483647);
  EXPECT_EQ(APMPBGetInt32((*read)[1].first.get(), APMPBMeasurementBundleSlot::kRetryCount), 3);
  EXPECT_TRUE(world.env.logged("The number of upload retries exceeds the limit. Will remain unchanged."));
  platform::Error error;
  // An empty id list is an error, not a no-op.
  EXPECT_FALSE(database->incrementRetryCounterForBundlesWithIDs({}, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to increment retry counter");
  // Row ids must be numbers; a string id fails.
  EXPECT_FALSE(database->deleteBundlesWithRowIDs({platform::Value("1")}, &error));
  EXPECT_EQ(error.localizedDescription(), "Received invalid type for row ID to process");
}

TEST(APMDatabaseQueue, StaleDataGoesOncePerInterval) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  const double maxQueueTime = APMEngineServices::remoteConfig()->maxQueueTime();
  const double interval = APMEngineServices::remoteConfig()->databaseDeleteStaleBundlesInterval();
  RawConnection raw(*database);
  // Queue rows whose end time lies two max queue times ago, beyond any staleness limit.
  auto addOldRows = [&] {
    raw.exec("INSERT INTO queue (data, bundle_end_timestamp) VALUES (x'00', " +
             std::to_string(kNow - 2 * maxQueueTime) + ")");
  };
  addOldRows();
  // The first call deletes and returns true.
  EXPECT_EQ(database->maybeDeleteStaleData(nullptr), true);
  EXPECT_EQ(raw.count("queue"), 0);
  addOldRows();
  world.clock()->setNow(kNow + interval / 2);
  // Half an interval after the last deletion the call does nothing and returns false.
  EXPECT_EQ(database->maybeDeleteStaleData(nullptr), false);
  EXPECT_EQ(raw.count("queue"), 1);
  // A clock turned back by more than one interval from the last run also counts as due.
  world.clock()->setNow(kNow - interval - 1);  // the clock went back by more than the interval
  EXPECT_EQ(database->maybeDeleteStaleData(nullptr), true);
  EXPECT_EQ(raw.count("queue"), 0);
  // A bundle outside the span is stored with a warning.
  ASSERT_TRUE(database->insertBundle(*bundleOfSize(60, static_cast<int64_t>((kNow - 2 * maxQueueTime) * 1000)), false,
                                     nullptr));
  // The stale bundle is still stored; only the warning marks it.
  EXPECT_TRUE(world.env.logged("Storing bundle outside of the max uploading time span"));
}

// --- app metadata, aggregates and the snapshot ------------------------------------------------------------

TEST(APMDatabaseAggregates, SnapshotPairKeepsALaterFirstOpen) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // Only the name and the lifetime count vary between these aggregates.
  auto aggregates = [](const std::string& name, int32_t lifetime) {
    return APMEventAggregates::initWithName(name, lifetime, 1, 0, kNow);
  };
  // Without a snapshot, restore succeeds and changes nothing.
  EXPECT_TRUE(database->restoreFromEventsSnapshotTable(nullptr));  // no snapshot: nothing changes
  ASSERT_TRUE(database->updateEventAggregates(aggregates("purchase", 3).get(), nullptr));
  ASSERT_TRUE(database->updateEventAggregates(aggregates("_s", 1).get(), nullptr));
  // The snapshot holds purchase at 3 and _s at 1.
  ASSERT_TRUE(database->createEventsSnapshotTable(nullptr));
  EXPECT_EQ(database->eventAggregatesSnapshotWithName("purchase", nullptr)->lifetimeCount(), 3);
  // After the snapshot: purchase counted again, a first open made.
  ASSERT_TRUE(database->updateEventAggregates(aggregates("purchase", 4).get(), nullptr));
  auto firstOpen = aggregates("_f", 1);
  firstOpen->setLastSampledComplexEventID(77);
  ASSERT_TRUE(database->updateEventAggregates(firstOpen.get(), nullptr));
  EXPECT_EQ(database->publicEventCount(nullptr), platform::Value(1));
  // Restore sets purchase back to 3 and keeps _f, which has no snapshot row, with its sampled id
  // 77.
  ASSERT_TRUE(database->restoreFromEventsSnapshotTable(nullptr));
  EXPECT_EQ(database->eventAggregatesWithName("purchase", nullptr)->lifetimeCount(), 3);
  std::shared_ptr<APMEventAggregates> keptFirstOpen = database->eventAggregatesWithName("_f", nullptr);
  ASSERT_TRUE(keptFirstOpen);
  EXPECT_EQ(keptFirstOpen->lifetimeCount(), 1);
  EXPECT_EQ(keptFirstOpen->lastSampledComplexEventID(), 77);
  EXPECT_EQ(keptFirstOpen->lastSamplingRate(), 1);
  // Restoring empties the snapshot table.
  EXPECT_EQ(database->sqliteStore()->rowCountForTableWithName("events_snapshot", nullptr), platform::Value(0));
  // An empty snapshot changes nothing.
  ASSERT_TRUE(database->updateEventAggregates(aggregates("purchase", 9).get(), nullptr));
  // With the snapshot empty, restore leaves purchase at 9.
  ASSERT_TRUE(database->restoreFromEventsSnapshotTable(nullptr));
  EXPECT_EQ(database->eventAggregatesWithName("purchase", nullptr)->lifetimeCount(), 9);
  ASSERT_TRUE(database->clearCurrentSessionCounts(nullptr));
  // Clearing the session counts keeps all three rows.
  EXPECT_EQ(database->allEventAggregates(nullptr)->size(), 3u);
}

TEST(APMDatabaseAggregates, AppMetadataAndConfiguration) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  auto metadata = APMAppMetadata::initWithLastBundleIndex(5, 2, 10.5, 20.5);
  ASSERT_TRUE(database->updateAppMetadata(metadata.get(), nullptr));
  std::shared_ptr<APMAppMetadata> read = database->queryAppMetadata(nullptr);
  EXPECT_EQ(read->lastBundleIndex(), 5);
  EXPECT_EQ(read->lastDeliveryIndex(), 2);
  EXPECT_EQ(read->lastBundleStartTimestamp(), 10.5);

  platform::Error error;
  // No configuration has been stored yet: the result is null and no error is set.
  EXPECT_FALSE(database->queryMeasurementConfigWithError(&error));
  EXPECT_TRUE(error.ok());
  // A configuration without an app ID is refused.
  EXPECT_FALSE(database->updateRemoteConfig(*measurementtest::configuration(""), &error));
  EXPECT_EQ(error.localizedDescription(), "Missing Zoruvu app ID in measurement configuration");
  ASSERT_TRUE(database->updateRemoteConfig(*measurementtest::configuration("1:2:ios:3"), nullptr));
  EXPECT_EQ(
      APMPBGetString(database->queryMeasurementConfigWithError(nullptr).get(), APMPBMeasurementConfigSlot::kAppID),
      "1:2:ios:3");
  // The update time is the clock's now.
  EXPECT_EQ(database->lastRemoteConfigUpdateTimestamp(nullptr), kNow);
  RawConnection raw(*database);
  // Overwrites the configuration blob with bytes that cannot be parsed.
  raw.exec("UPDATE app_metadata SET remote_config_data = x'ffffff'");
  EXPECT_FALSE(database->queryMeasurementConfigWithError(&error));
  EXPECT_EQ(error.localizedDescription(), "Remote config data is corrupted");
}

// The day counts from the stored midnight offset, whichever was stored last:
// a new offset reaches the next day asked for.
TEST(APMDatabaseAggregates, TheDayFollowsEachStoredMidnightOffset) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // The offset is changed between calls, and each new offset must change the very next day asked
  // for. An offset of 86399 subtracts almost a whole day, so it can give one day less than offset
  // 0.
  for (const double offset : {0.0, 86399.0, 3600.0, 86399.0}) {
    SCOPED_TRACE(offset);
    world.persisted()->setDouble(offset, APMPersistedConfig::kMidnightOffsetKey);
    EXPECT_EQ(database->currentDay(), static_cast<int64_t>(std::floor((kNow - offset) / 86400)));
    // Asked a second time with no change in between, the answer stays the same.
    EXPECT_EQ(database->currentDay(), static_cast<int64_t>(std::floor((kNow - offset) / 86400))) << "asked again";
  }
}

// The counters written on every event: the daily columns of row 1 and the
// events rows, read and written column by column as the whole rows were.
TEST(APMDatabaseAggregates, DailyCountsAndAggregatesFromTheirColumns) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  RawConnection raw(*database);
  // Day 19000 and counts 1 to 6, in the column order checked below.
  auto counts = APMDailyCounts::initWithDay(19000, 1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(database->updateDailyCounts(counts.get(), nullptr));
  // last_bundle_index stays 0: updating the counts writes only the daily columns.
  EXPECT_EQ(raw.rows("SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count,"
                     " daily_error_events_count, daily_real_time_conversion_events_count,"
                     " daily_real_time_dcu_events_count, last_bundle_index FROM app_metadata"),
            (std::vector<std::vector<std::string>>{{"19000", "1", "2", "3", "4", "5", "6", "0"}}));
  std::shared_ptr<APMDailyCounts> read = database->dailyCounts(nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(
      std::vector<int32_t>({read->day(), read->conversionsCount(), read->allEventsCount(), read->publicEventsCount(),
                            read->errorEventsCount(), read->realtimeCount(), read->dcuRealtimeCount()}),
      std::vector<int32_t>({19000, 1, 2, 3, 4, 5, 6}));
  // NULL (and text) columns read as 0, the day as today.
  raw.exec("UPDATE app_metadata SET day = NULL, daily_events_count = NULL, daily_public_events_count = 'x'");
  // NULL and text in count columns read as 0, a NULL day reads as currentDay(), and untouched
  // columns keep their values, such as the error count 4.
  read = database->dailyCounts(nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->day(), static_cast<int32_t>(database->currentDay()));
  EXPECT_EQ(read->allEventsCount(), 0);
  EXPECT_EQ(read->publicEventsCount(), 0);
  EXPECT_EQ(read->errorEventsCount(), 4);
  // Without row 1: no counts and no error; an update fails as for a missing row.
  raw.exec("DELETE FROM app_metadata");
  // Without row 1, the read gives null with no error, and the update fails with code 2.
  platform::Error error;
  EXPECT_FALSE(database->dailyCounts(&error));
  EXPECT_TRUE(error.ok());
  EXPECT_FALSE(database->updateDailyCounts(counts.get(), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to update record. Item doesn't exist");
  EXPECT_EQ(error.code, 2);

  // An events row with only its required columns reads with the defaults;
  // one that makes no aggregates fails the read.
  raw.exec(
      "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp)"
      " VALUES ('purchase', 3, 1, 12.5), ('_bad', -1, 0, 0)");
  // Rows with only their required columns; '_bad' has a negative lifetime count.
  std::shared_ptr<APMEventAggregates> aggregates = database->eventAggregatesWithName("purchase", nullptr);
  ASSERT_TRUE(aggregates);
  EXPECT_EQ(aggregates->lifetimeCount(), 3);
  EXPECT_EQ(aggregates->lastFireTimestamp(), 12.5);
  EXPECT_EQ(aggregates->currentSessionCount(), 0);
  // Columns left out read as defaults: no sampled id, sampling rate 1, and not exempt.
  EXPECT_EQ(aggregates->lastSampledComplexEventID(), std::nullopt);
  EXPECT_EQ(aggregates->lastSamplingRate(), 1);
  EXPECT_FALSE(aggregates->lastExemptFromSampling());
  // The negative count makes no aggregates, so the read fails.
  EXPECT_FALSE(database->eventAggregatesWithName("_bad", &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to initialize data types from dictionaries");
  error = {};
  // A name with no row gives null without an error.
  EXPECT_FALSE(database->eventAggregatesWithName("absent", &error));
  EXPECT_TRUE(error.ok());
}

// --- other stores ----------------------------------------------------------------------------------------

TEST(APMDatabaseStores, ConditionalPropertiesMatchPrefixesLiterally) {
  DatabaseWorld world;
  world.clock()->setNow(kNow);
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  auto property = [](const std::string& origin, const std::string& name) {
    auto made = std::make_shared<APMConditionalUserProperty>();
    made->setOrigin(origin);
    made->setName(name);
    made->setValue(APMValue::initWithDouble(1.5));
    made->setCreationTimestamp(kNow);
    made->setTriggerTimeout(60);
    made->setTriggerEventName("purchase");
    return made;
  };
  // The names and origins contain _ and %, the SQL LIKE wildcards, to show that prefix matching
  // treats them as plain characters.
  for (const auto& [origin, name] : std::vector<std::pair<std::string, std::string>>{
           {"app", "a_b"}, {"app", "axb"}, {"app", "A_b"}, {"app", "a%c"}, {"a_p", "a_q"}, {"axp", "a_r"}}) {
    ASSERT_TRUE(database->updateConditionalUserProperty(property(origin, name).get(), nullptr));
  }
  auto names = [&](const std::string& prefix, const std::string& origin) {
    std::vector<std::string> found;
    const auto properties = database->conditionalUserPropertiesWithPrefix(prefix, origin, nullptr);
    for (const auto& entry : properties.value()) {
      found.push_back(entry->name());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // "a_" matches only a_b: not axb, as LIKE's _ would, and not A_b, whose case differs.
  EXPECT_EQ(names("a_", "app"), (std::vector<std::string>{"a_b"}));
  // An empty origin matches every origin; % is literal, so only a%c matches.
  EXPECT_EQ(names("a%", ""), (std::vector<std::string>{"a%c"}));
  // An empty prefix with origin a_p excludes axp's row, so the origin is matched literally too.
  EXPECT_EQ(names("", "a_p"), (std::vector<std::string>{"a_q"}));
  // Empty prefix and empty origin return all six properties.
  EXPECT_EQ(names("", "").size(), 6u);

  // Events travel as blobs; triggered and timed-out look-ups use the clock.
  auto withEvent = property("app", "ev");
  // The triggered event is stored as a blob and read back whole.
  withEvent->setTriggeredEvent(event("app", "_cup", kNow, {{"k", "v"}}));
  ASSERT_TRUE(database->updateConditionalUserProperty(withEvent.get(), nullptr));
  std::shared_ptr<APMConditionalUserProperty> read = database->conditionalUserPropertyWithName("ev", nullptr);
  ASSERT_TRUE(read && read->triggeredEvent());
  EXPECT_EQ(read->triggeredEvent()->name(), "_cup");
  EXPECT_EQ(read->value()->doubleValue(), 1.5);
  // All seven properties share purchase as their trigger event.
  EXPECT_EQ(database->triggeredConditionalUserPropertiesWithEventName("purchase", nullptr)->size(), 7u);
  EXPECT_EQ(database->timedOutConditionalUserPropertiesWithError(nullptr)->size(), 0u);
  // 61 seconds later, every property's 60-second trigger timeout has passed.
  world.clock()->setNow(kNow + 61);
  EXPECT_EQ(database->timedOutConditionalUserPropertiesWithError(nullptr)->size(), 7u);
  RawConnection raw(*database);
  // An unparsable expired_event blob makes the whole row unreadable.
  raw.exec("UPDATE conditional_properties SET expired_event = x'ff' WHERE name = 'ev'");
  platform::Error error;
  EXPECT_FALSE(database->conditionalUserPropertyWithName("ev", &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to initialize data types from dictionaries");
}

TEST(APMDatabaseStores, PurchasesKeepTheNewestThousand) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // 1001 distinct fingerprints; after the last insert only the newest 1000 remain, and fp0 has
  // been dropped.
  ASSERT_TRUE(database->performTransaction([&] {
    for (int index = 0; index < 1001; ++index) {
      if (database->insertIfNotDuplicatePurchaseFingerprint("fp" + std::to_string(index), nullptr) != true) {
        return false;
      }
    }
    return true;
  }));
  RawConnection raw(*database);
  EXPECT_EQ(raw.count("purchase_transactions"), 1000);
  EXPECT_EQ(raw.count("purchase_transactions WHERE fingerprint = 'fp0'"), 0);
  // fp1000 is already stored, so false reports a duplicate.
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("fp1000", nullptr), false);
  // An empty fingerprint also gives false and adds no row.
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("", nullptr), false);
  EXPECT_EQ(raw.count("purchase_transactions"), 1000);
  EXPECT_EQ(database->insertIfNotDuplicateSubscriptionID("s1", nullptr), true);
  EXPECT_EQ(database->insertIfNotDuplicateSubscriptionID("s1", nullptr), false);
}

TEST(APMDatabaseStores, FiltersResultsAndComplexEvents) {
  DatabaseWorld world;
  std::shared_ptr<APMDatabase> database = world.open();
  ASSERT_TRUE(database);
  // An EventFilter with session scope set.
  auto encodedFilter = APMPBEventFilter::initWithMessageInfo(nullptr);
  // Filter bytes with the session-scoped field set, shared by both event filters.
  APMPBSetBool(encodedFilter.get(), APMPBEventFilterSlot::kSessionScoped, true);
  const platform::Bytes filterData = encodedFilter->protoBuffer().value();
  std::vector<std::shared_ptr<APMAudienceFilter>> filters{
      APMEventFilter::initWithAudienceID(1, 1, "purchase", filterData, true, false, false),
      APMEventFilter::initWithAudienceID(2, 5, "purchase", filterData, true, false, false)};
  ASSERT_TRUE(database->updateEventFilters(filters, nullptr));
  ASSERT_TRUE(database->updatePropertyFilters(
      {APMPropertyFilter::initWithAudienceID(3, 1, "prop", platform::Bytes{0x0a, 0x01, 0x61}, false, false, false)},
      nullptr));
  auto read = database->eventFiltersForEventName("purchase", nullptr);
  ASSERT_TRUE(read && read->size() == 2);
  EXPECT_TRUE((*read)[0]->isSessionScoped());
  // Audience ids from both filter tables, in order.
  EXPECT_EQ(*database->allAudienceIDs(nullptr), (std::vector<int32_t>{1, 2, 3}));
  // The map goes from audience id to its session-scoped filter ids: audience 2 has filter 5.
  EXPECT_EQ(database->allSessionScopedFilters(nullptr)->at(2), std::vector<int32_t>{5});
  platform::Error error;
  // An event filter passed to the property filter update is refused.
  EXPECT_FALSE(database->updatePropertyFilters({filters[0]}, &error));
  EXPECT_EQ(error.localizedDescription(), "Received unknown data type to update property filter");
  ASSERT_TRUE(database->deleteEventFilters({filters[0]}, nullptr));
  EXPECT_EQ(database->eventFiltersForEventName("purchase", nullptr)->size(), 1u);

  // One result without previous results and one with previous bytes.
  ASSERT_TRUE(
      database->updateFilterResults({APMFilterResult::initWithAudienceID(4, platform::Bytes{1}, std::nullopt),
                                     APMFilterResult::initWithAudienceID(5, platform::Bytes{2}, platform::Bytes{3})},
                                    nullptr));
  auto results = database->allFilterResults(nullptr);
  ASSERT_TRUE(results && results->size() == 2);
  // A missing previous result reads back as empty, not as empty bytes.
  EXPECT_FALSE(results->at(4)->previousResults());
  EXPECT_EQ(results->at(5)->previousResults(), platform::Bytes{3});
  ASSERT_TRUE(database->deleteFilterResults({results->at(4)}, nullptr));
  EXPECT_FALSE(database->filterResultForAudienceID(4, nullptr));

  // Event id 9 is stored with child count 3.
  ASSERT_TRUE(
      database->updateComplexEventForAudienceEvaluationWithEventID(9, 3, event("app", "main", 5).get(), nullptr));
  auto pair = database->mainEventAndChildCountPairWithEventID(9, nullptr);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first->name(), "main");
  EXPECT_EQ(pair->second, 3);
  // An unknown event id gives null.
  EXPECT_FALSE(database->mainEventAndChildCountPairWithEventID(10, nullptr));
}

}  // namespace
