// The message store "rmq2": its tables, the outgoing ID, the received-ID and
// sync-message records, chunked deletes and the recovery paths of a database
// that cannot be created or opened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/storage/FileSystem.h"
#include "sdk/messaging/RIRMessagingRmqManager.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "sdk/messaging/tests/MessagingTestEnvironment.h"
#include "testing/ReadOnlyDisk.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Plain SQLite access to the store's file, for arranging and checking rows.
class Database {
 public:
  // sqlite3_open creates the file when it is absent, so arranging tests can build a database
  // before the store ever runs.
  explicit Database(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK); }
  // sqlite3_close refuses to close while statements are unfinalized; rows() finalizes each
  // statement it prepares, so none are left open here.
  ~Database() { sqlite3_close(m_db); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    // The SQLite error text and the statement go into the failure message; sqlite3_free accepts
    // the null pointer left when the statement succeeded.
    EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  std::set<std::string> tables() {
    std::set<std::string> names;
    // Only entries of type 'table' are counted, so an index is excluded even if it carries a
    // table's name.
    for (const auto& row : rows("SELECT name FROM sqlite_master WHERE type = 'table'")) names.insert(row[0]);
    return names;
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    // A failed prepare leaves statement null, so the loop is skipped and an empty result comes
    // back after the failed expectation.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        // sqlite3_column_text renders integers as decimal text, which lets checks compare against
        // strings such as "9". A NULL column becomes the literal text "NULL".
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      result.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* m_db = nullptr;
};

class MessageStoreTest : public ::testing::Test {
 protected:
  // The path is asked of the store itself, so every check reads the same file the store uses.
  std::string path() const { return RIRMessagingRmqManager::pathForDatabaseWithName("rmq2"); }
  std::unique_ptr<RIRMessagingRmqManager> open() {
    auto store = std::make_unique<RIRMessagingRmqManager>("rmq2");
    // The store does its database work on a queue. Waiting here lets the following checks on the
    // file see what opening did.
    store->waitForQueuedWork();
    return store;
  }

  rcmtest::MessagingTestEnvironment env;
};

// s2dRmqIds_1 holds the received IDs as text. The older layout's s2dRmqIds is not in this set, so
// after migration it must no longer be a table.
const std::set<std::string> kAllTables = {"outgoingRmqMessages", "lastrmqid", "s2dRmqIds_1", "incomingSyncMessages"};

TEST_F(MessageStoreTest, ANewInstallCreatesTheFourTablesAndAnOldOneIsMigrated) {
  open();
  EXPECT_EQ(path(), rcmtest::MessagingTestEnvironment::supportPath("Zoruvu/RirivuduMessaging/rmq2.sqlite"));
  EXPECT_EQ(Database(path()).tables(), kAllTables);
  // Mode 0600 is read and write for the owner only.
  EXPECT_EQ(platform::fs::attributes(path()).value().permissions, 0600u);  // the user's alone

  // A database of the older layout: integer received IDs, no sync messages.
  ASSERT_FALSE(platform::fs::removeItem(path()));
  {
    Database old(path());
    old.exec(
        "create TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, ts INTEGER, data "
        "BLOB)");
    old.exec("create TABLE lastrmqid (_id INTEGER PRIMARY KEY, rmq_id INTEGER)");
    old.exec("create TABLE s2dRmqIds (_id INTEGER PRIMARY KEY, rmq_id INTEGER)");
    old.exec("INSERT INTO lastrmqid (_id, rmq_id) VALUES (1, 41)");
  }
  // Reopening the hand-built file must add the missing tables and drop the old one, giving exactly
  // kAllTables.
  auto store = open();
  EXPECT_EQ(Database(path()).tables(), kAllTables);
  EXPECT_EQ(platform::fs::attributes(path()).value().permissions, 0600u);  // found wider: restricted
  store->loadRmqId();
  // lastrmqid held 41, and outgoingRmqMessages is empty, so the ID is 41 + 1 = 42.
  EXPECT_EQ(store->rmqId(), 42);  // the last saved ID + 1
  // nextRmqId hands out the ID after the current one: 42 gives 43.
  EXPECT_EQ(store->nextRmqId(), 43);
}

TEST_F(MessageStoreTest, OutgoingIDsComeFromTheHighestMessageThenTheLastSavedID) {
  auto store = open();
  store->loadRmqId();
  // With no message and no saved ID, counting starts at 1.
  EXPECT_EQ(store->rmqId(), 1);  // both tables empty

  store->saveLastOutgoingRmqId(7);
  // lastrmqid keeps a single row with _id 1. The second save overwrites 7 with 9 instead of adding
  // a row.
  store->saveLastOutgoingRmqId(9);  // one row, replaced
  // The columns are rmq_id 20, type 3 and a 3-byte blob, as the next query checks.
  EXPECT_TRUE(store->saveMessageWithRmqId(20, 3, platform::Bytes{1, 2, 3}));
  store->waitForQueuedWork();
  EXPECT_EQ(Database(path()).rows("SELECT _id, rmq_id FROM lastrmqid"),
            (std::vector<std::vector<std::string>>{{"1", "9"}}));
  EXPECT_EQ(Database(path()).rows("SELECT rmq_id, type, length(data) FROM outgoingRmqMessages"),
            (std::vector<std::vector<std::string>>{{"20", "3", "3"}}));
  store.reset();

  store = open();
  store->loadRmqId();
  // The highest stored message wins: 20 + 1 = 21, not the saved 9 + 1 = 10.
  EXPECT_EQ(store->rmqId(), 21);
  // A second load after the first leaves the counter as it is.
  store->loadRmqId();  // loaded once
  EXPECT_EQ(store->rmqId(), 21);
}

TEST_F(MessageStoreTest, SyncMessagesAreRecognisedOnceAndSweptWhenExpiredOrFinished) {
  // The sync manager shares the store, so it is moved into a shared_ptr.
  auto store = std::shared_ptr<RIRMessagingRmqManager>(open());
  RIRMessagingSyncMessageManager sync(store);
  const Dictionary message{{"zcm.message_id", "m1"}, {"aps", Value::dict({{"content-available", 1}})}};
  const int64_t before = RIRMessagingCurrentTimestampInSeconds();

  // false means not seen before. The call also writes a record with the APNS flag set.
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(message));
  auto record = store->querySyncMessageWithRmqID("m1");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->apnsReceived());
  EXPECT_FALSE(record->mcsReceived());
  // Without zcm.ttl, the expiry is now + 2419200 seconds (28 days × 86400). It is bounded by the
  // clock read before the call and after it.
  EXPECT_GE(record->expirationTime(), before + 2419200);
  EXPECT_LE(record->expirationTime(), RIRMessagingCurrentTimestampInSeconds() + 2419200);
  EXPECT_TRUE(env.env.logged("I-RCM016004"));

  // A known ID returns true, and the count of rows stays at 1.
  EXPECT_TRUE(sync.didReceiveAPNSSyncMessage(message));  // seen before: no second row
  EXPECT_EQ(Database(path()).rows("SELECT rmq_id FROM incomingSyncMessages").size(), 1u);

  // A message with no ID, or with an empty ID, is neither recognised nor stored.
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"aps", Value::dict()}}));
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", ""}}));
  EXPECT_TRUE(env.env.logged("I-RCM016002"));

  // The sweep removes expired rows and rows received both ways.
  {
    Database db(path());
    // 'old' expired at timestamp 5. 'both' has both flags. 'mcs' has only the MCS flag and a
    // distant expiry.
    db.exec("INSERT INTO incomingSyncMessages (rmq_id, expiration_ts, apns_recv, mcs_recv) VALUES ('old', 5, 1, 0)");
    db.exec(
        "INSERT INTO incomingSyncMessages (rmq_id, expiration_ts, apns_recv, mcs_recv) VALUES ('both', 99999999999, 1, "
        "1)");
    db.exec(
        "INSERT INTO incomingSyncMessages (rmq_id, expiration_ts, apns_recv, mcs_recv) VALUES ('mcs', 99999999999, 0, "
        "1)");
  }
  // The sweep drops 'old' (expired) and 'both' (finished). It keeps 'm1' and 'mcs', so 2 rows are
  // reported deleted.
  sync.removeExpiredSyncMessages();
  store->waitForQueuedWork();
  EXPECT_EQ(Database(path()).rows("SELECT rmq_id FROM incomingSyncMessages ORDER BY rmq_id"),
            (std::vector<std::vector<std::string>>{{"m1"}, {"mcs"}}));
  EXPECT_TRUE(env.env.logged("Successfully deleted 2 sync messages from store"));

  // A record that only came the other way gains its APNS flag.
  EXPECT_TRUE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "mcs"}}));
  store->waitForQueuedWork();
  EXPECT_TRUE(store->querySyncMessageWithRmqID("mcs")->apnsReceived());
}

TEST_F(MessageStoreTest, TimeToLiveIsANumberOrNumericTextClampedToTwentyEightDays) {
  const struct {
    Value ttl;
    int64_t expected;
  } cases[] = {
      {Value(60), 60},
      {Value("3600"), 3600},
      {Value(1.9), 1},
      {Value(-5), 0},
      {Value("-5"), 0},
      {Value(std::numeric_limits<int64_t>::max()), 2419200},
      {Value("99999999999999999999999"), 2419200},
      {Value("soon"), 2419200},
      {Value(""), 2419200},
      {Value::array({1}), 2419200},
      {Value(true), 2419200},
  };
  // Each case reads the clock before and after the call. expiry − expected must fall inside that
  // window, which is the same as expiry = now + TTL. For example, with 60 at T = 1000, the expiry
  // is 1060.
  for (const auto& c : cases) {
    const int64_t before = RIRMessagingCurrentTimestampInSeconds();
    // The cases show the rule: 1.9 truncates to 1; negatives, as number or text, become 0.
    // Anything over 2419200, and anything non-numeric (text such as "soon", empty text, an array,
    // a bool), falls back to 2419200.
    const int64_t expiry = RIRMessagingSyncMessageManager::expirationTimeForSyncMessage(Dictionary{{"zcm.ttl", c.ttl}});
    EXPECT_GE(expiry - c.expected, before) << c.ttl.description();
    EXPECT_LE(expiry - c.expected, RIRMessagingCurrentTimestampInSeconds()) << c.ttl.description();
  }
}

TEST_F(MessageStoreTest, ReceivedIDsAreSavedAndDeletedInChunksOfAHundred) {
  auto store = open();
  std::vector<std::string> ids;
  // 250 distinct text IDs, plus "kept", which is not in the delete list.
  for (int i = 0; i < 250; ++i) {
    ids.push_back("id-" + std::to_string(i));
    store->saveS2dMessageWithRmqId(ids.back());
  }
  store->saveS2dMessageWithRmqId("kept");
  // The 250 IDs are deleted in chunks of 100, 100 and 50. The log reports the total asked for and
  // the total removed.
  store->deleteMessagesFromTable("s2dRmqIds_1", ids);
  // An empty list deletes nothing.
  store->deleteMessagesFromTable("s2dRmqIds_1", {});
  store->waitForQueuedWork();
  EXPECT_EQ(Database(path()).rows("SELECT rmq_id FROM s2dRmqIds_1"), (std::vector<std::vector<std::string>>{{"kept"}}));
  EXPECT_TRUE(env.env.logged("Trying to delete 250 s2D ID's, successfully deleted 250"));

  // Other tables take integer IDs.
  EXPECT_TRUE(store->saveMessageWithRmqId(5, 1, {}));
  EXPECT_TRUE(store->saveMessageWithRmqId(6, 1, {}));
  // The ID is passed as text "5" but matches the integer rmq_id 5; row 6 stays.
  store->deleteMessagesFromTable("outgoingRmqMessages", {"5"});
  store->waitForQueuedWork();
  EXPECT_EQ(Database(path()).rows("SELECT rmq_id FROM outgoingRmqMessages"),
            (std::vector<std::vector<std::string>>{{"6"}}));
}

// An index holds the name of a table the store needs: the file is replaced
// once by one with the four tables and the records the old one held.
TEST_F(MessageStoreTest, ATableThatCannotBeCreatedReplacesTheDatabaseOnceKeepingItsRecords) {
  {
    Database broken(path());
    broken.exec("create TABLE s2dRmqIds_1 (_id INTEGER PRIMARY KEY, rmq_id TEXT)");
    // Tables and indexes share one namespace in SQLite, so this index makes creating the
    // incomingSyncMessages table fail.
    broken.exec("create INDEX incomingSyncMessages ON s2dRmqIds_1 (rmq_id)");
    broken.exec("INSERT INTO s2dRmqIds_1 (rmq_id) VALUES ('kept')");
  }
  auto store = open();
  EXPECT_TRUE(env.env.logged("I-RCM013010"));
  EXPECT_TRUE(env.env.logged("by its readable records (kept 1 rows, lost 0 rows)"));
  EXPECT_TRUE(store->hasDatabase());
  EXPECT_EQ(Database(path()).tables(), kAllTables);
  EXPECT_EQ(Database(path()).rows("SELECT rmq_id FROM s2dRmqIds_1"), (std::vector<std::vector<std::string>>{{"kept"}}));
  // The unusable file is kept beside the new one under the .corrupt suffix.
  EXPECT_TRUE(platform::fs::exists(path() + ".corrupt"));

  auto sync = RIRMessagingSyncMessageManager(std::shared_ptr<RIRMessagingRmqManager>(std::move(store)));
  // The rebuilt store records new sync messages: first sight is false, the repeat is true.
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "new"}}));
  EXPECT_TRUE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "new"}}));
}

// 3,000 received IDs (some 30 pages) and a sync record, one page of the IDs
// overwritten: the next start finds the damage and keeps every record of the
// other pages; the sync record still recognises its message.
TEST_F(MessageStoreTest, ADamagedFileKeepsTheRecordsItCanStillRead) {
  constexpr int kIDs = 3000;
  {
    auto store = std::shared_ptr<RIRMessagingRmqManager>(open());
    // "seen" is written before the bulk insert, so its row does not sit on the leaf that gets
    // overwritten.
    RIRMessagingSyncMessageManager(store).didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "seen"}});
    store->waitForQueuedWork();
  }
  // A recursive CTE counts 1..3000. Each ID is the same fixed prefix followed by i, so all 3000
  // are distinct.
  Database(path()).exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(kIDs) + ") INSERT INTO s2dRmqIds_1 (rmq_id) SELECT '0:1700000000' || i FROM n");
  // dbstat lists the b-tree pages of s2dRmqIds_1. Leaves in path order give each page number and
  // its cell count, one cell per row.
  const std::vector<std::vector<std::string>> leaves = Database(path()).rows(
      "SELECT pageno, ncell FROM dbstat WHERE name = 's2dRmqIds_1' AND pagetype = 'leaf' ORDER BY path");
  // More than 10 leaves keeps the damaged middle leaf a small share of the table.
  ASSERT_GT(leaves.size(), 10u);
  // The middle leaf is chosen, and its ncell is the number of rows the recovery must report lost.
  const int64_t page = std::stoll(leaves[leaves.size() / 2][0]);
  const int64_t lost = std::stoll(leaves[leaves.size() / 2][1]);
  platform::Bytes bytes = platform::fs::readFile(path(), SIZE_MAX).value();
  // SQLite numbers pages from 1, so page N spans bytes (N − 1) × 4096 up to N × 4096. Page 15, for
  // example, is 57344..61440. Every byte there is set to 0xFF.
  std::fill(bytes.begin() + (page - 1) * 4096, bytes.begin() + page * 4096, 0xFF);
  ASSERT_FALSE(platform::fs::writeFile(path(), bytes));

  auto store = std::shared_ptr<RIRMessagingRmqManager>(open());
  EXPECT_TRUE(store->hasDatabase());
  EXPECT_TRUE(env.env.logged("I-RCM013009"));
  EXPECT_TRUE(env.env.logged("lost " + std::to_string(lost) + " rows"));
  // Every row outside the damaged leaf is recovered: 3000 − lost.
  EXPECT_EQ(Database(path()).rows("SELECT count(*) FROM s2dRmqIds_1")[0][0], std::to_string(kIDs - lost));
  // The damaged file is set aside byte for byte as it was written.
  EXPECT_EQ(platform::fs::readFile(path() + ".corrupt", SIZE_MAX).valueOr({}), bytes);
  EXPECT_TRUE(RIRMessagingSyncMessageManager(store).didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "seen"}}));
}

// A file that another connection holds (busy) is neither replaced nor
// changed: the store works without it, and its records stay for later.
TEST_F(MessageStoreTest, ABusyFileKeepsItsRecords) {
  {
    auto store = open();
    store->saveS2dMessageWithRmqId("kept");
    store->waitForQueuedWork();
  }
  Database holder(path());
  // The exclusive transaction holds the file's lock while the store opens.
  holder.exec("BEGIN EXCLUSIVE");
  auto store = open();
  // The store cannot use the locked file and runs without a database.
  EXPECT_FALSE(store->hasDatabase());
  holder.exec("ROLLBACK");
  // A busy file is not treated as damage: nothing is moved aside, and the row is still there.
  EXPECT_FALSE(platform::fs::exists(path() + ".corrupt"));
  EXPECT_EQ(holder.rows("SELECT rmq_id FROM s2dRmqIds_1"), (std::vector<std::vector<std::string>>{{"kept"}}));
}

// On a read-only disk the records are read (a message seen before is still
// recognised); a new one is not stored, without a line per refused change;
// one line tells why.
TEST_F(MessageStoreTest, AReadOnlyDiskIsReadAndRefusesChanges) {
  {
    auto store = std::shared_ptr<RIRMessagingRmqManager>(open());
    RIRMessagingSyncMessageManager(store).didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "seen"}});
    store->waitForQueuedWork();
  }
  // A snapshot of the file, to prove afterwards that nothing was written.
  const platform::Bytes before = platform::fs::readFile(path(), SIZE_MAX).value();
  // Logs are cleared so the counts below cover only the read-only run.
  env.env.clearLogs();
  // Writes under the home path fail while disk is alive.
  testkit::ReadOnlyDisk disk(env.env.home().path());
  auto store = std::shared_ptr<RIRMessagingRmqManager>(open());
  EXPECT_TRUE(store->hasDatabase());
  RIRMessagingSyncMessageManager sync(store);
  // The record written before the disk became read-only is still read.
  EXPECT_TRUE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "seen"}}));
  // The new ID cannot be stored, so it is not recognised the second time either.
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "new"}}));
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "new"}}));
  EXPECT_FALSE(store->saveMessageWithRmqId(5, 1, {9}));
  store->saveS2dMessageWithRmqId("id");
  store->deleteExpiredOrFinishedSyncMessages();
  store->waitForQueuedWork();
  // Exactly one line may carry I-RCM013011, and none may carry any of the listed codes, however
  // many changes were refused.
  size_t told = 0;
  for (const std::string& text : env.env.texts()) {
    told += text.find("I-RCM013011") != std::string::npos;
    for (const char* code : {"I-RCM013006", "I-RCM013010", "I-RCM013012", "I-RCM016005"}) {
      EXPECT_EQ(text.find(code), std::string::npos) << text;
    }
  }
  EXPECT_EQ(told, 1u);
  EXPECT_TRUE(env.env.logged("cannot be written (Read-only file system)"));
  EXPECT_EQ(platform::fs::readFile(path(), SIZE_MAX).value(), before);
}

TEST_F(MessageStoreTest, WithoutADatabaseEverySaveFailsAndNothingCrashes) {
  // A directory at the file's path makes opening the database fail.
  ASSERT_FALSE(platform::fs::createDirectory(path(), true));  // a folder where the file belongs
  auto store = std::shared_ptr<RIRMessagingRmqManager>(open());
  EXPECT_FALSE(store->hasDatabase());
  EXPECT_TRUE(env.env.logged("Could not open existing RMQ database at path " + path()));

  env.env.clearLogs();
  EXPECT_FALSE(store->saveMessageWithRmqId(1, 1, {9}));
  store->saveS2dMessageWithRmqId("a");
  store->loadRmqId();
  // Loading without a database leaves the starting ID of 1.
  EXPECT_EQ(store->rmqId(), 1);
  RIRMessagingSyncMessageManager sync(store);
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "a"}}));
  // Nothing was stored, so the repeat is still unseen.
  EXPECT_FALSE(sync.didReceiveAPNSSyncMessage(Dictionary{{"zcm.message_id", "a"}}));  // nothing was kept
  store->waitForQueuedWork();
  EXPECT_TRUE(env.env.logged("I-RCM013006"));
  // The directory is neither removed nor renamed.
  EXPECT_TRUE(platform::fs::isDirectory(path()));  // left as it was
}

}  // namespace
