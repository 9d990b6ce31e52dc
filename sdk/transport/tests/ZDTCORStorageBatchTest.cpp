// Storage batches: the batch-ID counter, making, removing and restoring
// batches, the cap, library data, the metrics record and the expiry sweep.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/storage/FileSystem.h"
#include "platform/time/Clock.h"
#include "sdk/promises/RBLPromise.h"
#include "sdk/transport/ZDTCORStorageMetadata.h"
#include "sdk/transport/ZDTCORUploadBatch.h"
#include "sdk/transport/tests/TransportTesting.h"
#include "testing/VirtualClockFixture.h"

namespace {

namespace fs = platform::fs;
using platform::Bytes;
using transporttest::makeEvent;
using transporttest::RecordingDelegate;
using transporttest::TransportFixture;

// Drives the flat-file storage's batch and bookkeeping calls through the transport fixture. It
// covers the batch-ID counter file, moving matching events into batch folders named
// target-ID-expiration, restoring or deleting those events, the per-batch cap, library data, the
// metrics record and the expiry sweep. The fixture helpers wrap the storage's callback and promise
// calls and drain its queue before results are read, so each test inspects folders and files after
// every step. counterBytes writes a value as raw four host-order bytes, which the counter test
// stores directly. A subclass installs a virtual clock at a fixed time so expiration dates can be
// stepped across.
Bytes counterBytes(int32_t value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

class ZDTCORStorageBatchTest : public TransportFixture {
 protected:
  // batchID stays empty when nothing matched the selector.
  struct Batch {
    std::optional<int64_t> batchID;
    ZDTCOREventSet events;
  };

  // The default expiration ends up in the batch folder name: target 1000 with ID 0 gives
  // 1000-0-1700000600.
  Batch makeBatch(const ZDTCORStorageEventSelector& selector, double expiration = 1700000600) {
    Batch batch;
    // Atomic because the callback sets it on the storage's queue while this thread checks it.
    std::atomic<bool> done = false;  // set on the storage's queue
    storage->batchWithEventSelector(selector, expiration, [&](std::optional<int64_t> id, ZDTCOREventSet events) {
      batch = {id, std::move(events)};
      done = true;
    });
    // Drains at most three times and stops as soon as the callback has run. If the callback never
    // runs, the expectation fails and an empty Batch is returned.
    for (int i = 0; i < 3 && !done; ++i) drain();
    EXPECT_TRUE(done);
    return batch;
  }

  std::optional<int64_t> nextBatchID() {
    std::optional<int64_t> result;
    // Every call uses up an ID: it hands out the stored counter and writes the next value.
    storage->nextBatchID([&](std::optional<int64_t> id) { result = id; });
    drain();
    return result;
  }

  std::optional<Bytes> counterRecord() {
    auto data = fs::readFile(libraryFolder() + "/ZDTCORFlatFileStorageBatchIDCounter", SIZE_MAX);
    return data ? std::optional<Bytes>(data.value()) : std::nullopt;
  }

  void removeBatch(int64_t batchID, bool deleteEvents) {
    // A null completion is passed, and the drain makes the removal finish before the test inspects
    // the folders.
    storage->removeBatchWithID(batchID, deleteEvents, nullptr);
    drain();
  }

  // Settles a promise of the storage: its promise callbacks run on the
  // storage queue, so waiting for the promise library is enough.
  RBLPromisePtr settle(RBLPromisePtr promise) {
    // Waits with a limit of 10 for the promise library to go idle. A promise that is still pending
    // fails the expectation.
    RBLPromiseWaitUntilIdle(10);
    EXPECT_FALSE(promise->isPending());
    return promise;
  }
};

TEST_F(ZDTCORStorageBatchTest, CounterHandsOutTheStoredValueAndStoresTheNext) {
  const struct {
    const char* name;
    std::optional<Bytes> stored;
    int64_t handedOut;
  } cases[] = {
      {"absent", std::nullopt, 0},
      {"valid", counterBytes(7), 7},
      {"empty", Bytes{}, 0},
      {"short", Bytes{5, 0}, 0},
      {"long", Bytes{5, 0, 0, 0, 0}, 0},
      {"negative", counterBytes(-1), 0},
      {"largest", counterBytes(INT32_MAX), INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole library folder gives each case a fresh start; for "absent" no counter
    // file exists at all.
    fs::removeItem(libraryFolder());
    if (c.stored) {
      fs::createDirectory(libraryFolder());
      // writeFile gives a falsy result when it succeeds, which is why this is ASSERT_FALSE.
      ASSERT_FALSE(fs::writeFile(libraryFolder() + "/ZDTCORFlatFileStorageBatchIDCounter", *c.stored));
    }
    // A file that isn't exactly four bytes, or that holds a negative value, reads as 0. The
    // two-byte "short" and five-byte "long" cases therefore both hand out 0.
    EXPECT_EQ(nextBatchID(), c.handedOut);
    // The next identifier never turns negative: after the largest it starts at 0.
    EXPECT_EQ(counterRecord(), counterBytes(c.handedOut == INT32_MAX ? 0 : int32_t(c.handedOut + 1)));
  }
}

TEST_F(ZDTCORStorageBatchTest, BatchMovesMatchingEventsAndRemovalDeletesOrRestoresThem) {
  auto a = makeEvent("1249", 1000, 3);
  auto b = makeEvent("1249", 1000, 4);
  auto other = makeEvent("1249", 1001, 3);
  // a and b differ only in the last makeEvent argument (3 against 4), so the selector's set {3}
  // picks out a. other belongs to target 1001.
  for (const auto& event : {a, b, other}) store(event);
  // The names are captured before batching, so a restored file can be checked against its original
  // name.
  std::vector<std::string> namesBefore = names(eventFolder(1000));

  Batch first = makeBatch(ZDTCORStorageEventSelector(1000, std::nullopt, std::nullopt, std::set<int64_t>{3}));
  EXPECT_EQ(first.batchID, 0);  // the first batch of an installation
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0]->eventID(), a->eventID());
  // The batch folder name joins target 1000, batch ID 0 and expiration 1700000600.
  EXPECT_EQ(names(batchFolder()), std::vector<std::string>{"1000-0-1700000600"});
  EXPECT_EQ(names(batchFolder() + "/1000-0-1700000600").size(), 1u);

  // Events in a batch are not selected again.
  Batch second = makeBatch(ZDTCORStorageEventSelector::eventSelectorForTarget(1000));
  // The second batch gets ID 1 because each batch request takes the next counter value.
  EXPECT_EQ(second.batchID, 1);
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.events[0]->eventID(), b->eventID());
  EXPECT_TRUE(names(eventFolder(1000)).empty());

  std::optional<ZDTCORBatchIDs> ids;
  storage->batchIDsForTarget(1000, [&](std::optional<ZDTCORBatchIDs> found) { ids = found; });
  drain();
  EXPECT_EQ(ids, (ZDTCORBatchIDs{0, 1}));

  removeBatch(0, false);  // back to the pool under the same name
  removeBatch(1, true);   // gone
  // namesBefore held the files of a and b, and the index picks a's entry. The restored file keeps
  // that same name.
  EXPECT_EQ(names(eventFolder(1000)), std::vector<std::string>{namesBefore[a->eventID() < b->eventID() ? 0 : 1]});
  EXPECT_TRUE(names(batchFolder()).empty());
  EXPECT_EQ(names(eventFolder(1001)).size(), 1u);

  // Nothing matches: no batch, but the counter moved on.
  Batch none = makeBatch(ZDTCORStorageEventSelector(1000, std::set<std::string>{"nope"}, std::nullopt, std::nullopt));
  EXPECT_FALSE(none.batchID);
  // IDs 0 and 1 went to the two batches and the empty attempt used 2, so the next ID is 3.
  EXPECT_EQ(nextBatchID(), 3);
}

TEST_F(ZDTCORStorageBatchTest, OnlyMovedEventsJoinTheBatchAndUndecodableFilesAreDeleted) {
  auto kept = makeEvent("1249", 1000, 3);
  auto blocked = makeEvent("1249", 1000, 3);
  store(kept);
  store(blocked);
  // A file of the same name already in the batch folder makes the move fail.
  const std::string blockedName = fs::lastPathComponent(
      ZDTCORFlatFileStorage::pathForTarget(1000, blocked->eventID(), 3, blocked->expirationDate(), "1249"));
  fs::createDirectory(batchFolder() + "/1000-0-1700000600");
  // The placeholder takes the exact destination name, because the new batch will be ID 0 with the
  // default expiration.
  ASSERT_FALSE(fs::writeFile(batchFolder() + "/1000-0-1700000600/" + blockedName, std::string("x")));
  // The name follows the event file pattern but the contents aren't an archive, so decoding fails
  // and the file is deleted.
  ASSERT_FALSE(fs::writeFile(eventFolder(1000) + "/CORRUPT-3-1900000000-1249", std::string("not an archive")));

  Batch batch = makeBatch(ZDTCORStorageEventSelector::eventSelectorForTarget(1000));
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0]->eventID(), kept->eventID());
  // The blocked event stays in the pool for a later batch; the corrupt file is gone.
  EXPECT_EQ(names(eventFolder(1000)), std::vector<std::string>{blockedName});
  EXPECT_TRUE(logs.contains("Error deserializing event: "));
  EXPECT_TRUE(logs.contains("An event file wasn't moveable into the batch directory: "));
}

// A stored event too large for any upload (written before the limit was
// checked) is deleted when met, so the rest of its target still goes out.
TEST_F(ZDTCORStorageBatchTest, EventsTooLargeForAnUploadAreDeletedWhenBatching) {
  auto kept = makeEvent("1249", 1000, 3);
  store(kept);
  // The payload is one byte over kMaxEventPayloadBytes.
  auto oversized = makeEvent("1249", 1000, 3, std::string(ZDTCORFlatFileStorage::kMaxEventPayloadBytes + 1, 'p'));
  const std::string path =
      ZDTCORFlatFileStorage::pathForTarget(1000, oversized->eventID(), 3, oversized->expirationDate(), "1249");
  // The encoded archive is written straight to its pool path without going through store().
  ASSERT_FALSE(fs::writeFile(path, *ZDTCOREncodeArchive(*oversized).data));

  Batch batch = makeBatch(ZDTCORStorageEventSelector::eventSelectorForTarget(1000));
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0]->eventID(), kept->eventID());
  // Both files leave the pool: kept moves into the batch and the oversized one is deleted.
  EXPECT_TRUE(names(eventFolder(1000)).empty());
  EXPECT_TRUE(logs.contains("Deleting an event whose payload is larger than an upload can carry."));
}

TEST_F(ZDTCORStorageBatchTest, BatchTakesAtMostTheCapOldestExpirationFirst) {
  // A cap of 2 against three stored events leaves one event behind.
  storage->setMaxEventsPerBatch(2);
  std::vector<std::shared_ptr<ZDTCOREvent>> events;
  for (double expiration : {3000.0, 1000.0, 2000.0}) {
    auto event = makeEvent("1249", 1002, 3);
    // The expirations are 2e9 plus 3000, 1000 and 2000, so the two earliest belong to events[1]
    // and events[2].
    event->setExpirationDate(2e9 + expiration);
    store(event);
    events.push_back(event);
  }
  Batch batch = makeBatch(ZDTCORStorageEventSelector::eventSelectorForTarget(1002));
  ASSERT_EQ(batch.events.size(), 2u);
  // A set is compared because the test makes no claim about order inside the batch.
  std::set<std::string> taken{batch.events[0]->eventID(), batch.events[1]->eventID()};
  EXPECT_EQ(taken, (std::set<std::string>{events[1]->eventID(), events[2]->eventID()}));
  EXPECT_EQ(names(eventFolder(1002)).size(), 1u);  // the rest waits for the next batch
}

TEST_F(ZDTCORStorageBatchTest, RemovingABatchIDHandlesEveryFolderOfIt) {
  store(makeEvent("1249", 1000, 3));
  store(makeEvent("1249", 1000, 3));
  Batch batch = makeBatch(ZDTCORStorageEventSelector::eventSelectorForTarget(1000));
  ASSERT_EQ(batch.events.size(), 2u);
  // A second folder of the same batch ID (another target and expiration).
  const std::string moved = names(batchFolder() + "/1000-0-1700000600")[0];
  fs::createDirectory(batchFolder() + "/1001-0-1700000999");
  // Moving one file into a target-1001 folder that has the same batch ID 0 makes the batch span
  // two folders.
  fs::moveItem(batchFolder() + "/1000-0-1700000600/" + moved, batchFolder() + "/1001-0-1700000999/" + moved);
  // Restoring batch 0 sends each file back to the pool of the target in its folder's name: one
  // goes to 1000, and the moved one goes to 1001.
  removeBatch(0, false);
  EXPECT_TRUE(names(batchFolder()).empty());
  EXPECT_EQ(names(eventFolder(1000)).size(), 1u);
  EXPECT_EQ(names(eventFolder(1001)), std::vector<std::string>{moved});
}

TEST_F(ZDTCORStorageBatchTest, PromisesSettleWithBatchesFlagsAndMetadata) {
  // No batches: removing all of a target's batches is fulfilled at once.
  EXPECT_TRUE(settle(storage->removeAllBatchesForTarget(1000, false))->isFulfilled());
  EXPECT_FALSE(settle(storage->hasEventsForTarget(1000))->value().boolValue());
  // The expiration is 0, but the rejection comes from the empty pool, as its failure reason shows.
  auto rejected = settle(storage->batchWithEventSelector(ZDTCORStorageEventSelector::eventSelectorForTarget(1000), 0));
  ASSERT_TRUE(rejected->isRejected());
  EXPECT_EQ(rejected->error()->domain, "ZDTCORFlatFileStorage");
  EXPECT_EQ(rejected->error()->code, -1);
  EXPECT_EQ(rejected->error()->failureReason(), "There are no events for the selector.");

  store(makeEvent("1249", 1000, 3));
  EXPECT_TRUE(settle(storage->hasEventsForTarget(1000))->value().boolValue());
  auto made = settle(storage->batchWithEventSelector(ZDTCORStorageEventSelector::eventSelectorForTarget(1000), 1e10));
  ASSERT_TRUE(made->isFulfilled());
  auto batch = made->valueAs<ZDTCORUploadBatch>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->events().size(), 1u);
  // Passing false restores the batched event, so the pool holds one file again.
  EXPECT_TRUE(settle(storage->removeAllBatchesForTarget(1000, false))->isFulfilled());
  EXPECT_EQ(names(eventFolder(1000)).size(), 1u);

  auto metadata = settle(storage->fetchStorageMetadata())->valueAs<ZDTCORStorageMetadata>();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->maxCacheSize(), 20000000u);
  // The current size is above 0 because one event file is in the pool.
  EXPECT_GT(metadata->currentCacheSize(), 0u);
}

TEST_F(ZDTCORStorageBatchTest, LibraryDataAndTheMetricsRecordReadUpdateWrite) {
  // Starting with an error means the check below shows that the callback ran and cleared it.
  std::optional<platform::Error> stored = platform::Error("unset", 1);
  storage->storeLibraryData(Bytes{1, 2, 3}, "key", [&](std::optional<platform::Error> error) { stored = error; });
  drain();
  EXPECT_FALSE(stored);
  std::optional<Bytes> read;
  storage->libraryDataForKey(
      "key", [&](std::optional<Bytes> data, std::optional<platform::Error>) { read = data; },
      [] { return std::optional<Bytes>(Bytes{9}); });
  drain();
  EXPECT_EQ(read, (Bytes{1, 2, 3}));
  EXPECT_EQ(fs::readFile(libraryFolder() + "/key", SIZE_MAX).valueOr({}), Bytes{9});
  storage->removeLibraryDataForKey("key", nullptr);
  drain();
  EXPECT_FALSE(fs::exists(libraryFolder() + "/key"));
  std::optional<platform::Error> refused;
  storage->storeLibraryData(Bytes{}, "empty", [&](std::optional<platform::Error> error) { refused = error; });
  // Empty data is refused synchronously, since refused is already set with no drain in between.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -1);

  // The metrics record: none at first, then what the handler stored.
  std::vector<std::shared_ptr<ZDTCORMetricsMetadata>> seen;
  auto metadata = ZDTCORMetricsMetadata::metadataWithCollectionStartDate(
      12.5, std::make_shared<ZDTCORLogSourceMetrics>(ZDTCORLogSourceMetrics::Counts{{"1249", {{1, 3}, {2, 1}}}}));
  auto handler = [&](std::shared_ptr<ZDTCORMetricsMetadata> current, std::optional<platform::Error> error) {
    seen.push_back(current);
    // The handler receives a null record exactly when an error comes with it.
    EXPECT_EQ(current == nullptr, error.has_value());
    return metadata;
  };
  EXPECT_TRUE(settle(storage->fetchAndUpdateMetricsWithHandler(handler))->isFulfilled());
  // The first call finds no record and stores metadata, and the second reads that metadata back,
  // equal by value.
  EXPECT_TRUE(settle(storage->fetchAndUpdateMetricsWithHandler(handler))->isFulfilled());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], nullptr);
  ASSERT_NE(seen[1], nullptr);
  EXPECT_EQ(*seen[1], *metadata);

  // A damaged record reads as none.
  fs::writeFile(libraryFolder() + "/metrics_metadata", std::string("damaged"));
  EXPECT_TRUE(settle(storage->fetchAndUpdateMetricsWithHandler(handler))->isFulfilled());
  EXPECT_EQ(seen.back(), nullptr);
}

class ZDTCORStorageExpiryTest : public ZDTCORStorageBatchTest {
 protected:
  // Fixing the clock at 1700000000 makes every expiration in the sweep test a known offset from
  // the start.
  testkit::VirtualClockScope clockScope{std::make_shared<platform::VirtualClock>(1700000000.0)};
};

TEST_F(ZDTCORStorageExpiryTest, SweepRestoresExpiredBatchesThenDeletesExpiredEvents) {
  auto delegate = std::make_shared<RecordingDelegate>();
  // The recording delegate collects the events the sweep reports as expired.
  storage->setDelegate(delegate);
  auto fresh = makeEvent("1249", 1000, 3);  // expires in 7 days
  auto stale = makeEvent("1249", 1000, 3);
  stale->setExpirationDate(1700000000.0 + 100);
  auto batched = makeEvent("1710", 1001, 3);
  for (const auto& event : {fresh, stale, batched}) store(event);
  // A batch that expires in 600 s holding an event that does not.
  Batch batch = makeBatch(ZDTCORStorageEventSelector::eventSelectorForTarget(1001), 1700000000.0 + 600);
  ASSERT_EQ(batch.events.size(), 1u);
  // The name carries expiration 100, long past, so the sweep deletes it. It never reaches the
  // delegate, which records only stale.
  ASSERT_FALSE(fs::writeFile(eventFolder(1000) + "/CORRUPT-3-100-1249", std::string("junk")));

  clockScope.clock()->advance(300);  // the stale event and the corrupt file are expired
  // At +300, stale (expiring at +100) and the corrupt file go, while the batch (expiring at +600)
  // stays.
  storage->checkForExpirations();
  drain();
  EXPECT_EQ(names(eventFolder(1000)).size(), 1u);
  EXPECT_EQ(names(batchFolder()).size(), 1u);
  ASSERT_EQ(delegate->expired.size(), 1u);
  EXPECT_EQ(delegate->expired[0]->eventID(), stale->eventID());

  clockScope.clock()->advance(600);  // now the batch is expired: its event is back
  // At +900 the batch has expired, so its event returns to target 1001's pool instead of being
  // deleted, and no new expiry is reported.
  storage->checkForExpirations();
  drain();
  EXPECT_TRUE(names(batchFolder()).empty());
  EXPECT_EQ(names(eventFolder(1001)).size(), 1u);
  EXPECT_EQ(delegate->expired.size(), 1u);
  EXPECT_TRUE(logs.contains("Delegate notified that 1 events were dropped."));
}

}  // namespace
