// Client metrics: the report's encoding, drop counting, the persisted window
// and offering undelivered reports back, over a real flat-file storage.
#include <gtest/gtest.h>

#include "platform/crypto/Digest.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/storage/FileSystem.h"
#include "sdk/transport/ZDTCORMetricsController.h"
#include "sdk/transport/tests/TransportTesting.h"
#include "testing/VirtualClockFixture.h"

namespace {

using Counts = ZDTCORLogSourceMetrics::Counts;

// Checks the client metrics report's encoding and the metrics controller working against the
// fixture's real flat-file storage. The encoding test builds ZDTCORMetrics values, compares the
// hex of transportBytes with fixed strings, and then wraps one report in an event. The controller
// tests feed drops into the controller, either as the storage's delegate or by calling it
// directly. They read the persisted record back from the library folder's metrics_metadata file
// and request reports, each of which resets the window. The controller's steps run on the main
// queue, so the helpers pump it before reading a promise or the file. A virtual clock fixes the
// wall time, so window dates compare exactly.
TEST(ZDTCORMetricsEncodingTest, ReportsEncodeAsProto3) {
  const struct {
    const char* name;
    double start;
    double end;
    Counts counts;
    uint64_t current;
    uint64_t maximum;
    std::string bundleID;
    const char* hex;
  } cases[] = {
      {"window in whole seconds",
       12.9,
       20.2,
       {{"1249", {{1, 3}, {2, 1}}}},
       4096,
       20000000,
       "com.tavix.app",
       "0a0708e05d10a09c0112120a04313234391204080318011204080118021a0a0a080880201080dac409220d636f6d2e74617669782e"
       "617070"},
      // Zero scalars and all-default messages are left out; the reason outside
      // 1..6 goes as 0; app_id is always written.
      {"defaults left out", 0, 0.5, {{"x", {{9, 2}}}}, 0, 0, "", "12070a0178120208022200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDTCORMetrics metrics(c.start, c.end, std::make_shared<ZDTCORLogSourceMetrics>(c.counts), c.current, c.maximum,
                          c.bundleID);
    EXPECT_EQ(platform::Digest::hex(metrics.transportBytes()), c.hex);
  }
  // The report is the payload of an unstored "1710" event.
  auto report = std::make_shared<ZDTCORMetrics>(1, 2, nullptr, 3, 4, "id");
  // Target 1001 goes through unchanged to the event's target. The event's payload must be
  // byte-identical to the report's own encoding, even though the log-source metrics are null.
  auto event = ZDTCOREvent::eventWithMetrics(report, 1001);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->mappingID(), "1710");
  EXPECT_EQ(event->target(), 1001);
  EXPECT_EQ(event->serializedDataObjectBytes(), report->transportBytes());
}

class ZDTCORMetricsControllerTest : public transporttest::TransportFixture {
 protected:
  // The controller is built after the fixture's SetUp, so it wraps the storage created there. A
  // test that replaces storage must also rebuild the controller, as the drop test does.
  void SetUp() override {
    TransportFixture::SetUp();
    controller = std::make_shared<ZDTCORMetricsController>(storage);
  }
  // Waits (pumping the main queue, where the controller's steps run) until
  // the promise settled.
  static RBLPromisePtr settled(const RBLPromisePtr& promise) {
    // The limit passed to runUntil is 30. If the promise is still pending at that point, the
    // expectation fails but the promise is still returned, so callers check its state themselves.
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return !promise->isPending(); }, 30));
    return promise;
  }
  std::shared_ptr<ZDTCORMetricsMetadata> stored() {
    // drain flushes the storage's queued work before the file is read. A missing or undecodable
    // file yields nullptr rather than a record.
    drain();
    auto decoded = ZDTCORDecodeArchiveAtPathAs<ZDTCORMetricsMetadata>(libraryFolder() + "/metrics_metadata");
    return decoded ? decoded.value() : nullptr;
  }
  std::shared_ptr<ZDTCORMetrics> report() {
    // getAndResetMetrics both returns the current window and starts a new one, so every call
    // changes what the next call sees. A rejected promise gives nullptr.
    RBLPromisePtr promise = settled(controller->getAndResetMetrics());
    return promise->isFulfilled() ? promise->value().asOpaque<ZDTCORMetrics>() : nullptr;
  }
  void storeRecord(double start, Counts counts) {
    // The handler ignores the current record and any error and returns a new one, so whatever was
    // stored is replaced by the given start and counts.
    settled(storage->fetchAndUpdateMetricsWithHandler([&](auto, auto) {
      return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(start,
                                                                    std::make_shared<ZDTCORLogSourceMetrics>(counts));
    }));
  }

  // Members initialise in declaration order, so the clock scope is installed before clock takes
  // its clock, and it stays installed for the whole test.
  testkit::VirtualClockScope clockScope;
  std::shared_ptr<platform::VirtualClock> clock = clockScope.clock();
  std::shared_ptr<ZDTCORMetricsController> controller;  // over the fixture's storage
};

TEST_F(ZDTCORMetricsControllerTest, DropsAreCountedPerMappingIDAndReasonAndReportedOnce) {
  // Registering the controller as the delegate routes the storage's expiry sweep into it. The
  // direct storageDidDropEvent calls below don't depend on this.
  storage->setDelegate(controller);
  // Three expired events of 1249 (the storage's sweep) and one refused one.
  for (int i = 0; i < 3; ++i) {
    auto event = transporttest::makeEvent("1249", 1000, 3);
    // An expiration one second before the virtual now makes the next checkForExpirations sweep
    // remove the event.
    event->setExpirationDate(clock->now() - 1);
    ASSERT_TRUE(store(event).first);
  }
  storage->checkForExpirations();
  drain();
  // The swept events are counted under reason 1 and direct drop notifications under reason 2. That
  // gives "1249" → {1:3, 2:1} and "7" → {2:1}.
  controller->storageDidDropEvent(*storage, transporttest::makeEvent("1249", 1000, 3));
  controller->storageDidDropEvent(*storage, transporttest::makeEvent("7", 1000, 3));
  // The record is polled rather than read once, because the controller's updates are queued and
  // land later.
  ASSERT_TRUE(platform::MainQueue::runUntil(
      [&] {
        auto record = stored();
        return record && record->logSourceMetrics()->droppedEventCounterByLogSource() ==
                             Counts{{"1249", {{1, 3}, {2, 1}}}, {"7", {{2, 1}}}};
      },
      30));

  // The window began at kDefaultWall, so advancing 60 makes the report's end kDefaultWall + 60.
  clock->advance(60);
  std::shared_ptr<ZDTCORMetrics> first = report();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->collectionStartDate(), platform::VirtualClock::kDefaultWall);
  EXPECT_EQ(first->collectionEndDate(), platform::VirtualClock::kDefaultWall + 60);
  EXPECT_EQ(first->logSourceMetrics()->droppedEventCounterByLogSource(),
            (Counts{{"1249", {{1, 3}, {2, 1}}}, {"7", {{2, 1}}}}));
  EXPECT_EQ(first->maxCacheSize(), ZDTCORFlatFileStorage::kSizeLimit);
  EXPECT_EQ(first->bundleID(), "com.tavix.app");

  // The window was reset on disk: a new controller over a new storage of the
  // same folder reports nothing dropped since.
  storage = std::make_shared<ZDTCORFlatFileStorage>(nullptr, nullptr);
  controller = std::make_shared<ZDTCORMetricsController>(storage);
  std::shared_ptr<ZDTCORMetrics> second = report();
  ASSERT_NE(second, nullptr);
  // The new window starts where the previous report ended, 60 after the default wall time, and it
  // has no counts.
  EXPECT_EQ(second->collectionStartDate(), platform::VirtualClock::kDefaultWall + 60);
  EXPECT_TRUE(second->logSourceMetrics()->droppedEventCounterByLogSource().empty());
  // An empty set changes nothing.
  EXPECT_TRUE(settled(controller->logEventsDroppedForReason(5, {}))->isFulfilled());
}

TEST_F(ZDTCORMetricsControllerTest, TheFirstReportRequestOpensTheWindowWithoutAReport) {
  testkit::LogCapture captured;
  // With no record on disk the fetch fails and logs an error, and no report comes back. A fresh
  // window is still opened at now, and the next request, 10 later, reports from that start.
  EXPECT_EQ(report(), nullptr);
  EXPECT_TRUE(captured.contains("Error fetching metrics metadata"));
  clock->advance(10);
  std::shared_ptr<ZDTCORMetrics> next = report();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->collectionStartDate(), platform::VirtualClock::kDefaultWall);
}

TEST_F(ZDTCORMetricsControllerTest, OfferedReportsMergeBackUnlessTheyStartLater) {
  // now is captured once, so every case's stored and offered starts are fixed offsets from the
  // same instant. The clock doesn't move during the loop.
  const double now = clock->now();
  const struct {
    const char* name;
    std::optional<double> storedStart;  // none: nothing stored
    double reportStart;
    double expectedStart;
    Counts expected;
  } cases[] = {
      {"earlier report merges", now - 100, now - 200, now - 200, {{"a", {{1, 3}}}, {"b", {{2, 1}}}}},
      {"same start merges", now - 100, now - 100, now - 100, {{"a", {{1, 3}}}, {"b", {{2, 1}}}}},
      {"later report changes nothing", now - 100, now - 50, now - 100, {{"a", {{1, 1}}}}},
      {"nothing stored keeps the report", std::nullopt, now - 30, now - 30, {{"a", {{1, 2}}}, {"b", {{2, 1}}}}},
      {"nothing stored, report from the future", std::nullopt, now + 30, now, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first means each case starts either from nothing or from the single record
    // stored on the next line.
    platform::fs::removeItem(libraryFolder() + "/metrics_metadata");
    if (c.storedStart) storeRecord(*c.storedStart, {{"a", {{1, 1}}}});
    // Each offered report holds "a":{1:2} and "b":{2:1}. Merging it into a stored "a":{1:1} gives
    // "a":{1:3}, while a report that starts later leaves "a":{1:1} untouched.
    auto offered = std::make_shared<ZDTCORMetrics>(
        c.reportStart, now, std::make_shared<ZDTCORLogSourceMetrics>(Counts{{"a", {{1, 2}}}, {"b", {{2, 1}}}}), 0, 0,
        "");
    EXPECT_TRUE(settled(controller->offerMetrics(offered))->isFulfilled());
    std::shared_ptr<ZDTCORMetricsMetadata> record = stored();
    ASSERT_NE(record, nullptr);
    // With nothing stored and a report starting 30 in the future, the record starts at now with
    // empty counts, so the report's counts are not kept.
    EXPECT_EQ(record->collectionStartDate(), c.expectedStart);
    EXPECT_EQ(record->logSourceMetrics()->droppedEventCounterByLogSource(), c.expected);
  }
  // A null offer is accepted and fulfilled.
  EXPECT_TRUE(settled(controller->offerMetrics(nullptr))->isFulfilled());
}

TEST_F(ZDTCORMetricsControllerTest, ADamagedRecordIsReplacedByAFreshWindowKeepingNewDrops) {
  // Three bytes that aren't an archive make the fetch fail. The controller then opens a window at
  // the current time and still records the new drop.
  ASSERT_TRUE(ZDTCORWriteDataToFile({'b', 'a', 'd'}, libraryFolder() + "/metrics_metadata"));
  // One "1249" event dropped for reason 2 gives {"1249": {2:1}} in the fresh record.
  settled(controller->logEventsDroppedForReason(2, {transporttest::makeEvent("1249", 1000, 3)}));
  std::shared_ptr<ZDTCORMetricsMetadata> record = stored();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->collectionStartDate(), clock->now());
  EXPECT_EQ(record->logSourceMetrics()->droppedEventCounterByLogSource(), (Counts{{"1249", {{2, 1}}}}));
}

}  // namespace
