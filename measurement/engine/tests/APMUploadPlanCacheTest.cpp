// The upload plan's cache across event writes nested in one transaction (an
// event written with the events its editing created).
#include "measurement/engine/upload/internal/APMUploadPlanCache.h"

#include <gtest/gtest.h>

#include <optional>

#include "measurement/base/tests/MeasurementDatabaseTestSupport.h"

namespace {

using Data = APMUploadPlanCache::Data;

// The outermost commit keeps the notes of every nested write but one rolled
// back to its savepoint; an outermost write that does not commit drops the
// cache.
TEST(APMUploadPlanCache, NestedWritesKeepTheNotesOfWhatTheOutermostCommitKeeps) {
  measurementtest::DatabaseWorld world;
  std::shared_ptr<APMDatabase> db = world.open();
  ASSERT_TRUE(db);
  for (const bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "committed" : "rolled back");
    APMUploadPlanCache cache;
    cache.remember(*db, Data{false, 0, false});
    cache.beginEvent();
    // A nested event write noting one raw event, kept or rolled back.
    auto write = [&](double timestamp, bool realtime, bool kept) {
      const bool released = db->performTransaction([&] {
        cache.beginWrite(*db);
        cache.noteRawEvent(timestamp, realtime);
        return kept;
      });
      cache.endWrite(*db, released);
    };
    const bool committed = db->performTransaction([&] {
      cache.beginWrite(*db);
      write(100, false, true);
      write(200, true, false);
      write(150, false, true);
      return commits;
    });
    cache.endWrite(*db, committed);
    const std::optional<Data> fresh = cache.takeFresh(*db);
    ASSERT_EQ(fresh.has_value(), commits);
    if (!fresh) continue;
    EXPECT_TRUE(fresh->hasData);
    EXPECT_EQ(fresh->latest, 150);
    EXPECT_EQ(fresh->realtime, false);
  }
}

}  // namespace
