// The rows an event's write keeps across writes: read once, and read again
// whenever the database changed by anything but those writes.
#include "measurement/engine/events/internal/APMEventRowCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measurement/base/tests/MeasurementDatabaseTestSupport.h"

namespace {

using measurementtest::RawConnection;

const platform::Bytes kMetadata = {0x42, 0x05, 0x6d, 0x61, 0x63, 0x6f, 0x73};

// What one write read.
struct Read {
  int32_t allEvents = -1;
  bool hasAggregates = false;
  size_t userAttributes = 0;
  bool odmValue = false;
};

// An event's write as the engine makes it, through the cache: the day's
// counts read and written back one higher, the aggregates row made when
// missing, the user properties and an on-device value read, the metadata
// stored; `inside` runs first in its transaction, which commits unless
// `commit` is false.
Read write(APMEventRowCache& cache, APMDatabase& db, const std::function<void()>& inside = {}, bool commit = true) {
  Read read;
  const bool committed = db.performTransaction([&] {
    cache.beginWrite(db);
    if (inside) inside();
    platform::Error error;
    std::optional<APMDailyCounts> counts = cache.dailyCounts(db, &error);
    if (!counts) return false;
    read.allEvents = counts->allEventsCount();
    counts->incrementCountsForCurrentDay(counts->day(), true, false);
    if (!cache.updateDailyCounts(db, *counts, &error)) return false;
    read.hasAggregates = cache.hasEventAggregates(db, "logged", &error).value_or(false);
    if (!read.hasAggregates &&
        !cache.updateEventAggregates(db, *APMEventAggregates::initWithName("logged", 0, 0, 0, 0), &error)) {
      return false;
    }
    read.userAttributes =
        cache.userAttributesIncludingInternal(db, &error, nullptr).value_or(APMEventRowCache::UserAttributes()).size();
    read.odmValue = cache.ODMValueWithName(db, "odm1_value", &error).has_value();
    int64_t fingerprint = 0;
    return cache.insertIfNotExistsRawEventMetadataBytes(db, kMetadata, &fingerprint, &error) && commit;
  });
  cache.endWrite(db, committed);
  return read;
}

void setUserProperty(APMDatabase& db, const std::string& name) {
  std::shared_ptr<APMUserAttribute> attribute =
      APMUserAttribute::initWithOrigin("app", name, APMValue::initWithString("on"), 1);
  ASSERT_TRUE(db.updateUserAttribute(attribute.get(), nullptr));
}

// The statements the connection runs meanwhile that read rows.
class SelectCount {
 public:
  explicit SelectCount(APMDatabase& db) : m_handle(db.sqliteStore()->sqliteHandle()) {
    sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &SelectCount::note, this);
  }
  ~SelectCount() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }
  int count() const { return m_count; }

 private:
  static int note(unsigned, void* context, void* statement, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (text != nullptr && std::string(text).rfind("SELECT", 0) == 0) ++static_cast<SelectCount*>(context)->m_count;
    return 0;
  }
  sqlite3* m_handle;
  int m_count = 0;
};

TEST(APMEventRowCache, AWriteAfterAnotherReadsNothingAndFindsWhatTheOtherWrote) {
  measurementtest::DatabaseWorld world;
  std::shared_ptr<APMDatabase> db = world.open();
  ASSERT_TRUE(db);
  APMEventRowCache cache;
  const Read first = write(cache, *db);
  EXPECT_EQ(first.allEvents, 0);
  EXPECT_FALSE(first.hasAggregates);
  SelectCount selects(*db);
  const Read second = write(cache, *db);
  EXPECT_EQ(selects.count(), 0);
  EXPECT_EQ(second.allEvents, 1);
  EXPECT_TRUE(second.hasAggregates);
  EXPECT_EQ(RawConnection(*db).rows("SELECT daily_events_count FROM app_metadata").at(0).at(0), "2");
}

// Each change between two writes, or in the second one's transaction before
// its reads, that the second write must see (one user property is stored
// before the first).
TEST(APMEventRowCache, ChangesMadeOtherwiseAreRead) {
  struct Case {
    const char* name;
    std::function<void(APMDatabase&)> between;
    std::function<void(APMDatabase&)> inside;
    Read expected;
  };
  auto exec = [](const std::string& sql) { return [sql](APMDatabase& db) { RawConnection(db).exec(sql); }; };
  const std::vector<Case> cases = {
      {"a user property set between the writes",
       [](APMDatabase& db) { setUserProperty(db, "between"); },
       {},
       {1, true, 2, false}},
      {"a user property set in the write's transaction",
       {},
       [](APMDatabase& db) { setUserProperty(db, "inside"); },
       {1, true, 2, false}},
      {"an on-device value stored by another statement",
       exec("INSERT INTO odm_values (name, set_timestamp, value) VALUES ('odm1_value', 1, 'v')"),
       {},
       {1, true, 1, true}},
      {"the counts changed by hand", exec("UPDATE app_metadata SET daily_events_count = 7"), {}, {7, true, 1, false}},
      {"the aggregates emptied", exec("DELETE FROM events"), {}, {1, false, 1, false}},
      {"a table made anew, empty, without a row deleted",
       exec("ALTER TABLE user_attributes RENAME TO old_attributes;"
            " CREATE TABLE user_attributes AS SELECT * FROM old_attributes WHERE 0; DROP TABLE old_attributes"),
       {},
       {1, true, 0, false}},
      {"a write that did not commit",
       [](APMDatabase& db) {
         APMEventRowCache other;
         write(other, db, {}, false);
       },
       {},
       {1, true, 1, false}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    measurementtest::DatabaseWorld world;
    std::shared_ptr<APMDatabase> db = world.open();
    ASSERT_TRUE(db);
    setUserProperty(*db, "first");
    APMEventRowCache cache;
    write(cache, *db);
    if (one.between) one.between(*db);
    const Read read = write(cache, *db, one.inside ? [&] { one.inside(*db); } : std::function<void()>());
    EXPECT_EQ(read.allEvents, one.expected.allEvents);
    EXPECT_EQ(read.hasAggregates, one.expected.hasAggregates);
    EXPECT_EQ(read.userAttributes, one.expected.userAttributes);
    EXPECT_EQ(read.odmValue, one.expected.odmValue);
  }
}

// What a write read or wrote is kept only when its own transaction commits:
// one that rolls back, or one nested in another's transaction (whose end is
// not its own), leaves the next write to read the database.
TEST(APMEventRowCache, OnlyAWriteOfItsOwnCommittedTransactionIsKept) {
  measurementtest::DatabaseWorld world;
  std::shared_ptr<APMDatabase> db = world.open();
  ASSERT_TRUE(db);
  APMEventRowCache cache;
  write(cache, *db);
  write(cache, *db, {}, false);
  EXPECT_EQ(write(cache, *db).allEvents, 1);

  // Nested: the outer transaction rolls back what the nested write wrote.
  db->performTransaction([&] {
    write(cache, *db);
    return false;
  });
  SelectCount selects(*db);
  EXPECT_EQ(write(cache, *db).allEvents, 2);
  EXPECT_GT(selects.count(), 0);
}

}  // namespace
