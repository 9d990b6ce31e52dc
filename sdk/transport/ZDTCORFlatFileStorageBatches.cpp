// ZDTCORFlatFileStorage: batches, library data, the metrics record and the
// expiry sweep.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/storage/FileSystem.h"
#include "platform/time/Clock.h"
#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORFlatFileStorage.h"
#include "sdk/transport/ZDTCORPlatform.h"

namespace fs = platform::fs;
using platform::Bytes;
using platform::Error;

namespace {

// The counter record: exactly 4 bytes in the processor's byte order holding
// a value >= 0; anything else counts as no record.
int32_t storedCounter(const std::optional<Bytes>& record) {
  int32_t value = 0;
  // A missing record, or one of any other length, reads as 0. With no record, the first batch ID
  // handed out is therefore 0.
  if (!record || record->size() != sizeof value) return 0;
  // memcpy copies the bytes into the aligned local, so the record buffer needs no particular
  // alignment.
  std::memcpy(&value, record->data(), sizeof value);
  return value >= 0 ? value : 0;
}

// Inverse of storedCounter: it holds the 4 bytes of value in processor byte order, which
// storedCounter reads back unchanged.
Bytes counterRecord(int32_t value) {
  Bytes record(sizeof value);
  std::memcpy(record.data(), &value, sizeof value);
  return record;
}

}  // namespace

// Hands out the stored counter as the batch ID and stores the counter plus one, in a single
// libraryDataForKey task. The fetch callback runs first and fills the shared counter, then the
// new-value callback reads it. Example: a stored 5 reports 5 and writes 6; no record reports 0 and
// writes 1.
void ZDTCORFlatFileStorage::nextBatchID(std::function<void(std::optional<int64_t> batchID)> onComplete) {
  auto counter = std::make_shared<std::optional<int32_t>>();
  libraryDataForKey(
      kBatchIDCounterKey,
      [counter, onComplete](std::optional<Bytes> data, std::optional<Error>) {
        *counter = storedCounter(data);
        // onComplete runs on the storage queue inside this task, before the incremented value is
        // written.
        if (onComplete) onComplete(**counter);
      },
      [counter]() -> std::optional<Bytes> {
        // Nothing is written unless the fetch callback has set the counter.
        if (!*counter) return std::nullopt;
        // At the int32 maximum the counter wraps to 0 instead of overflowing, so IDs start again
        // from 0 after that point.
        const int32_t next = **counter == std::numeric_limits<int32_t>::max() ? 0 : **counter + 1;
        return counterRecord(next);
      });
}

void ZDTCORFlatFileStorage::batchWithEventSelector(ZDTCORStorageEventSelector selector, double batchExpiration,
                                                   BatchCompletion onComplete) {
  // The callbacks hold only a weak reference; if the storage is destroyed meanwhile, onComplete is
  // not called.
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  nextBatchID([weak, selector = std::move(selector), batchExpiration,
               onComplete = std::move(onComplete)](std::optional<int64_t> batchID) {
    auto self = weak.lock();
    if (!self) return;
    if (!batchID) {
      if (onComplete) onComplete(std::nullopt, {});
      return;
    }
    // makeBatch is posted as a new task instead of run here, because this callback runs inside the
    // counter task before the new counter is written.
    self->m_queue.async([weak, selector, batchExpiration, onComplete, id = *batchID] {
      if (auto storage = weak.lock()) storage->makeBatch(selector, batchExpiration, id, onComplete);
    });
  });
}

void ZDTCORFlatFileStorage::makeBatch(const ZDTCORStorageEventSelector& selector, double batchExpiration,
                                      int64_t batchID, const BatchCompletion& onComplete) {
  // Every path the selector matches, in set order; the sort below replaces that order.
  std::set<std::string> selected = selectPaths(selector.selectedTarget(), selector.selectedEventIDs(),
                                               selector.selectedQosTiers(), selector.selectedMappingIDs());
  // Oldest expiration first, so that a capped batch takes the events that
  // would expire soonest.
  struct Candidate {
    double expiration;
    std::string path;
  };
  std::vector<Candidate> candidates;
  for (const std::string& path : selected) {
    std::optional<ZDTCOREventComponents> components = eventComponentsFromFilename(fs::lastPathComponent(path));
    // A file name that doesn't parse gets infinite expiration, so it sorts after every parsed one.
    candidates.push_back({components ? components->expiration : std::numeric_limits<double>::infinity(), path});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Equal expirations fall back to path order, so the choice of events for a capped batch is
    // deterministic.
    return a.expiration != b.expiration ? a.expiration < b.expiration : a.path < b.path;
  });

  ZDTCOREventSet events;
  // Only the path is computed here; the directory is created only once an event has decoded and is
  // about to be moved.
  const std::string batchDirectory = batchPathForTarget(selector.selectedTarget(), batchID, batchExpiration);
  for (const Candidate& candidate : candidates) {
    // The cap counts only events actually moved into the batch; deleted or unmovable files don't
    // use it up.
    if (events.size() >= maxEventsPerBatch()) break;
    auto decoded = ZDTCORDecodeArchiveAtPathAs<ZDTCOREvent>(candidate.path);
    const bool oversized = decoded && decoded.value() && payloadTooLargeForAnUpload(*decoded.value());
    // Files that fail to decode, decode to null or carry a payload too large to upload are deleted
    // rather than batched, so they aren't picked again.
    if (!decoded || !decoded.value() || oversized) {
      ZDTCORLogDebug(oversized ? std::string("Deleting an event whose payload is larger than an upload can carry.")
                               : "Error deserializing event: " +
                                     (decoded ? std::string("(null)") : decoded.error().description()));
      // The size is measured before removal, since the file can't be measured afterwards. The
      // tracker is told only of a removal that succeeded.
      const uint64_t size = ZDTCORDirectorySizeTracker::fileSizeAtURL(candidate.path);
      const bool deleted = !fs::removeItem(candidate.path);
      if (deleted) sizeTracker().fileWasRemovedAtPath(candidate.path, size);
      continue;
    }
    // The directory, with intermediates and mode 0700, is requested for each event right before
    // its move.
    std::optional<Error> error = fs::createDirectory(batchDirectory, true, 0700);
    if (!error) error = fs::moveItem(candidate.path, batchDirectory + "/" + fs::lastPathComponent(candidate.path));
    if (error) {
      // The file stays where it is, so the event is not part of this batch.
      ZDTCORLogDebug("An event file wasn't moveable into the batch directory: " + error->description());
      continue;
    }
    // The event is added only after its move succeeds, so the returned set matches the files in
    // the batch directory.
    events.push_back(decoded.value());
  }
  if (!onComplete) return;
  // When no event moved, the batch ID has still been consumed from the counter, but the caller
  // gets no ID.
  if (events.empty()) {
    onComplete(std::nullopt, {});
  } else {
    onComplete(batchID, std::move(events));
  }
}

void ZDTCORFlatFileStorage::batchIDsForTarget(int64_t target, BatchIDsCompletion onComplete) {
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  m_queue.async([weak, target, onComplete = std::move(onComplete)] {
    // If the storage is gone, onComplete is not called at all.
    if (!weak.lock() || !onComplete) return;
    platform::Result<std::vector<std::string>> names = fs::contentsOfDirectory(batchDataStoragePath());
    // A missing or unreadable batch directory and an empty one both report nullopt rather than an
    // empty set.
    if (!names || names->empty()) {
      onComplete(std::nullopt);
      return;
    }
    ZDTCORBatchIDs batchIDs;
    for (const std::string& name : names.value()) {
      std::optional<ZDTCORBatchComponents> components = batchComponentsFromFilename(name);
      // Both targets are truncated to 32 bits before comparing; names that don't parse as batch
      // directories are skipped.
      if (components && static_cast<int32_t>(components->target) == static_cast<int32_t>(target)) {
        batchIDs.insert(components->batchID);
      }
    }
    onComplete(std::move(batchIDs));
  });
}

void ZDTCORFlatFileStorage::removeBatchWithID(int64_t batchID, bool deleteEvents, std::function<void()> onComplete) {
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  m_queue.async([weak, batchID, deleteEvents, onComplete = std::move(onComplete)] {
    auto self = weak.lock();
    if (!self) return;
    // onComplete runs after the removal, on the storage queue; it isn't called if the storage is
    // gone.
    self->syncThreadUnsafeRemoveBatchWithID(batchID, deleteEvents);
    if (onComplete) onComplete();
  });
}

// Lists the batch storage directory and returns the full path of every entry whose name parses
// with this batch ID, whatever its target. More than one path can therefore come back.
platform::Result<std::vector<std::string>> ZDTCORFlatFileStorage::batchDirPathsForBatchID(int64_t batchID) {
  const std::string directory = batchDataStoragePath();
  platform::Result<std::vector<std::string>> names = fs::contentsOfDirectory(directory);
  if (!names) return names.error();
  std::vector<std::string> paths;
  for (const std::string& name : names.value()) {
    std::optional<ZDTCORBatchComponents> components = batchComponentsFromFilename(name);
    if (components && components->batchID == batchID) paths.push_back(directory + "/" + name);
  }
  return paths;
}

// Its callers in this file run it inside tasks on m_queue. With deleteEvents, each batch directory
// is removed with its events. Otherwise the events go back to the event store folder of the
// batch's target, and the directory is removed only if every move succeeded.
void ZDTCORFlatFileStorage::syncThreadUnsafeRemoveBatchWithID(int64_t batchID, bool deleteEvents) {
  platform::Result<std::vector<std::string>> directories = batchDirPathsForBatchID(batchID);
  // A listing failure stops the whole removal; nothing is deleted or moved.
  if (!directories) {
    ZDTCORLogDebug("Failed to find event file paths for batchID: " + std::to_string(batchID) +
                   ", error: " + directories.error().description());
    return;
  }
  for (const std::string& directory : directories.value()) {
    std::optional<Error> removal;
    if (deleteEvents) {
      removal = fs::removeItem(directory);
    } else {
      std::optional<ZDTCORBatchComponents> components = batchComponentsFromFilename(fs::lastPathComponent(directory));
      std::optional<Error> moveError;
      bool moved = false;
      if (components) {
        // The destination is the target's folder under the event store, named by the target
        // number.
        const std::string destination = eventDataStoragePath() + "/" + std::to_string(components->target);
        moveError = fs::createDirectory(destination, true, 0700);
        // The move runs only if creating the destination reported no error; a partial move returns
        // false with the combined error.
        moved = !moveError && moveContentsOfDirectoryAtPath(directory, destination, &moveError);
        if (moved)
          ZDTCORLogDebug("Batched events at path: " + directory + " moved back to the storage: " + destination);
      }
      if (!moved) {
        ZDTCORLogDebug("Error encountered whilst moving events back: " +
                       (moveError ? moveError->description() : std::string("no target in ") + directory));
        // The folder keeps its events; a later removal or sweep tries again.
        removal = moveError ? *moveError : Error(kErrorDomain, -1);
      } else {
        removal = fs::removeItem(directory);
      }
    }
    ZDTCORLogDebug((removal ? "Failed to remove batch at path: " : "Batch removed at path: ") + directory);
  }
  // Files were removed without per-file tracker updates, so the cached total is reset instead of
  // adjusted.
  sizeTracker().resetCachedSize();
}

// Moves each entry of from into to under the same name, continuing past failures. It returns true
// only if every move worked, so an empty folder gives true. On failure the optional error receives
// one error, with the first failure as underlying and every failure's description under
// NSMultipleUnderlyingErrorsKey.
bool ZDTCORFlatFileStorage::moveContentsOfDirectoryAtPath(const std::string& from, const std::string& to,
                                                          std::optional<Error>* error) {
  platform::Result<std::vector<std::string>> names = fs::contentsOfDirectory(from);
  // An unlistable source moves nothing and reports the listing error.
  if (!names) {
    if (error != nullptr) *error = names.error();
    return false;
  }
  std::vector<Error> failures;
  for (const std::string& name : names.value()) {
    if (std::optional<Error> failure = fs::moveItem(from + "/" + name, to + "/" + name)) {
      failures.push_back(std::move(*failure));
    }
  }
  if (failures.empty()) return true;
  if (error != nullptr) {
    Error combined(kErrorDomain, -1);
    combined.setUnderlying(failures.front());
    platform::Array descriptions;
    for (const Error& failure : failures) descriptions.append(platform::Value(failure.description()));
    combined.setUserInfo("NSMultipleUnderlyingErrorsKey", platform::Value(descriptions));
    *error = combined;
  }
  return false;
}

void ZDTCORFlatFileStorage::libraryDataForKey(std::string key, LibraryDataFetch onFetchComplete,
                                              LibraryDataNewValue setNewValue) {
  // Reads the record for key and passes it to onFetchComplete, then asks setNewValue for a
  // replacement, all within one queue task and in that order.
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  m_queue.async(
      [weak, key = std::move(key), onFetchComplete = std::move(onFetchComplete), setNewValue = std::move(setNewValue)] {
        auto self = weak.lock();
        if (!self) return;
        const std::string path = libraryDataStoragePath() + "/" + key;
        // No file of the storage is larger than the storage may hold.
        platform::Result<Bytes> stored = fs::readFile(path, kSizeLimit);
        if (onFetchComplete) {
          // A missing or unreadable file gives nullopt data together with the read error.
          onFetchComplete(stored ? std::optional<Bytes>(stored.value()) : std::nullopt, stored.errorOrNone());
        }
        if (!setNewValue) return;
        std::optional<Bytes> newValue = setNewValue();
        // A nullopt or empty value leaves the record as it is; this path can't delete a record.
        if (!newValue || newValue->empty()) return;
        if (std::optional<Error> error = fs::writeFileAtomically(path, *newValue, 0600)) {
          ZDTCORLogDebug("Error writing new value in libraryDataForKey: " + error->description());
          return;
        }
        ZDTCORDirectorySizeTracker& tracker = self->sizeTracker();
        // The tracker swaps the old size for the new one. A 4-byte counter replaced by another 4
        // bytes removes 4 and adds 4; with no earlier file, 0 is removed.
        tracker.fileWasRemovedAtPath(path, stored ? stored->size() : 0);
        tracker.fileWasAddedAtPath(path, newValue->size());
      });
}

void ZDTCORFlatFileStorage::storeLibraryData(Bytes data, std::string key, ErrorCompletion onComplete) {
  // Empty data is refused at once, without posting to the queue, with an internal-inconsistency
  // error, and nothing is written.
  if (data.empty()) {
    if (onComplete) onComplete(Error(kInternalInconsistencyDomain, -1));
    return;
  }
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  m_queue.async([weak, data = std::move(data), key = std::move(key), onComplete = std::move(onComplete)] {
    auto self = weak.lock();
    if (!self) return;
    const std::string path = libraryDataStoragePath() + "/" + key;
    std::optional<Error> error = fs::writeFileAtomically(path, data, 0600);
    // Only a successful write is added to the size tracker.
    if (!error) self->sizeTracker().fileWasAddedAtPath(path, data.size());
    if (onComplete) onComplete(error);
  });
}

void ZDTCORFlatFileStorage::removeLibraryDataForKey(std::string key, ErrorCompletion onComplete) {
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  m_queue.async([weak, key = std::move(key), onComplete = std::move(onComplete)] {
    auto self = weak.lock();
    if (!self) return;
    const std::string path = libraryDataStoragePath() + "/" + key;
    std::optional<Error> error;
    if (fs::exists(path)) {
      // The size is measured before removal; the tracker changes only if the removal worked.
      const uint64_t size = ZDTCORDirectorySizeTracker::fileSizeAtURL(path);
      error = fs::removeItem(path);
      if (!error) self->sizeTracker().fileWasRemovedAtPath(path, size);
    }
    // Also called for a key that had no record: there is nothing to wait for.
    if (onComplete) onComplete(error);
  });
}

// Posts the sweep to the storage queue; nothing runs if the storage is gone by then.
void ZDTCORFlatFileStorage::checkForExpirations() {
  std::weak_ptr<ZDTCORFlatFileStorage> weak = weak_from_this();
  m_queue.async([weak] {
    if (auto self = weak.lock()) self->checkForExpirationsOnQueue();
  });
}

void ZDTCORFlatFileStorage::checkForExpirationsOnQueue() {
  ZDTCORLogDebug("Checking for expired events and batches");
  // A batch or event expires when its encoded expiration is strictly less than this time.
  const double now = platform::Clock::current()->now();

  platform::Result<std::vector<std::string>> batches = fs::contentsOfDirectory(batchDataStoragePath());
  if (batches) {
    for (const std::string& name : batches.value()) {
      std::optional<ZDTCORBatchComponents> components = batchComponentsFromFilename(name);
      // Expired batches are not deleted; their events go back to the event store. The event pass
      // below runs afterwards and can still delete any of them that have expired too.
      if (components && components->expiration < now) syncThreadUnsafeRemoveBatchWithID(components->batchID, false);
    }
  }

  ZDTCOREventSet removed;
  std::vector<std::string> expired;
  // Paths are collected during the walk and deleted afterwards, so the tree isn't changed while it
  // is being walked; non-files and unparsable names are ignored.
  fs::walk(eventDataStoragePath(), [&expired, now](const fs::WalkEntry& entry) {
    if (!entry.isRegularFile) return;
    std::optional<ZDTCOREventComponents> components = eventComponentsFromFilename(fs::lastPathComponent(entry.path));
    if (components && components->expiration < now) expired.push_back(entry.path);
  });
  for (const std::string& path : expired) {
    // Decoding happens before deletion only to report the event to the delegate; a file that fails
    // to decode is still deleted.
    auto decoded = ZDTCORDecodeArchiveAtPathAs<ZDTCOREvent>(path);
    if (!decoded) {
      ZDTCORLogDebug("Error deserializing event while checking for expired events: " + decoded.error().description());
    }
    if (std::optional<Error> error = fs::removeItem(path)) {
      ZDTCORLogDebug("There was an error deleting an expired item: " + error->description());
      continue;
    }
    ZDTCORLogDebug("Item deleted because it expired: " + path);
    // Only events that both decoded and were deleted reach the delegate.
    if (decoded && decoded.value()) removed.push_back(decoded.value());
  }

  std::shared_ptr<ZDTCORStorageDelegate> listener = delegate();
  // The delegate hears nothing when no decodable event was removed.
  if (listener && !removed.empty()) {
    ZDTCORLogDebug("Delegate notified that " + std::to_string(removed.size()) + " events were dropped.");
    listener->storageDidRemoveExpiredEvents(*this, removed);
  }
  // Both passes removed files without per-file tracker updates, so the cached total is reset.
  sizeTracker().resetCachedSize();
}
