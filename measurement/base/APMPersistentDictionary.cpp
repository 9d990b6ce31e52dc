/*
 * Keeps a key-value dictionary in memory and mirrors it to a property-list file on a serial queue.
 * The factory builds the path and its folder. The constructor then fixes the file's permissions,
 * removes temporary leftovers and loads whatever it can read. Every read and change works on
 * m_content under m_mutex. A change sets m_hasPendingPersistence and queues one deferred
 * persistToDisk through changedLocked. persistToDisk takes a snapshot under the lock and writes it
 * outside the lock; synchronize and the destructor run that write early. One atomic counter counts
 * successful writes across all instances.
 */
#include "measurement/base/APMPersistentDictionary.h"

#include "measurement/base/APMASLLogger.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMMonitor.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

// Raised only after a write succeeds; writeCount() reads it for every instance in the process
// together.
std::atomic<int64_t> g_writes{0};

// Every message goes out with the same subsystem and tag, with the numeric code turned into its
// text by APMASLLogger.
void logLine(ZULLoggerLevel level, int64_t code, const std::string& message) {
  ZULLogEmit(level, APMASLLogger::kSubsystem, APMMonitor::kDefaultLogTag, false, APMASLLogger::messageCodeText(code),
             message);
}

}  // namespace

// Construction goes through this factory and a shared_ptr because changedLocked needs
// weak_from_this(); an object not owned by a shared_ptr could not schedule its writes.
std::shared_ptr<APMPersistentDictionary> APMPersistentDictionary::initWithFileName(const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  const std::string path = APMMeasurementPlistPath(fileName);
  if (path.empty()) return nullptr;
  // The folder is created with its intermediate folders and owner-only mode 0700; a true result
  // from createDirectory is treated as failure.
  if (platform::fs::createDirectory(platform::fs::parentPath(path), true, 0700)) {
    logLine(ZULLoggerLevelError, 43004, "Cannot create subdirectories for config plist files.");
    return nullptr;
  }
  return std::shared_ptr<APMPersistentDictionary>(new APMPersistentDictionary(path));
}

APMPersistentDictionary::APMPersistentDictionary(std::string filePath)
    : m_filePath(std::move(filePath)), m_serialQueue(kQueueLabel) {
  // It holds identifiers: a copy found readable by others is made private,
  // and the copies that writes cut short by a crash left beside it go.
  platform::fs::restrictToOwner(m_filePath);
  platform::fs::removeStaleTemporaryFilesOf(m_filePath);
  // Registered before the file is read or any change can be made, so every write deferred later
  // belongs to a queue the exit drain already knows.
  platform::ExitDrain::registerQueue(m_serialQueue);
  platform::Result<platform::Dictionary> stored = platform::PropertyList::readDictionary(m_filePath);
  if (stored) {
    m_content = stored.value();
  } else {
    // Set only when reading failed and the file exists; a missing file leaves it false and the
    // dictionary simply starts empty.
    m_loadedDamagedFile = platform::fs::exists(m_filePath);
  }
}

// By the time this runs, the queued task's weak.lock() can no longer succeed, so a pending change
// is written here synchronously, on the thread that drops the last reference.
APMPersistentDictionary::~APMPersistentDictionary() {
  bool pending = false;
  {
    std::lock_guard lock(m_mutex);
    pending = m_hasPendingPersistence;
  }
  if (pending) persistToDisk();
}

std::optional<platform::Value> APMPersistentDictionary::objectForKey(std::string_view key) {
  if (key.empty()) {
    logLine(ZULLoggerLevelWarning, 43001, "Cannot get object for invalid config key.");
    return std::nullopt;
  }
  std::lock_guard lock(m_mutex);
  const platform::Value* value = m_content.find(key);
  if (value == nullptr) return std::nullopt;
  // A copy is returned so the caller holds nothing inside m_content once the lock is released.
  return value->copy();
}

std::optional<std::string> APMPersistentDictionary::stringForKey(std::string_view key) {
  // An empty key is not looked up here; it is left to the base class's handling.
  if (key.empty()) return APMConfigStore::stringForKey(key);
  std::lock_guard lock(m_mutex);
  const platform::Value* value = m_content.find(key);
  // A key that holds a number, array or any other non-string value yields nullopt, just like a
  // missing key.
  const std::string* text = value != nullptr ? value->asString() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

void APMPersistentDictionary::setObject(const platform::Value& object, const std::string& key) {
  if (key.empty()) {
    logLine(ZULLoggerLevelWarning, 43002, "Cannot set object for invalid config key.");
    return;
  }
  // A null value means removal; removing a key that is not present changes nothing and schedules
  // no write.
  if (object.isNull()) {
    std::lock_guard lock(m_mutex);
    if (m_content.remove(key)) changedLocked();
    return;
  }
  if (!isAllowedValue(object)) {
    logLine(ZULLoggerLevelWarning, 43003,
            "Cannot set invalid object to config. Must be a string, number, array, dictionary, date, or data. Value " +
                object.description());
    return;
  }
  std::lock_guard lock(m_mutex);
  const platform::Value* current = m_content.find(key);
  // Setting a value equal to the stored one returns before changedLocked, so repeated identical
  // sets cause no file writes.
  if (current != nullptr && *current == object) return;
  m_content.set(key, object.copy());
  changedLocked();
}

void APMPersistentDictionary::clearAllData() {
  std::lock_guard lock(m_mutex);
  if (m_content.empty()) return;
  m_content.clear();
  changedLocked();
}

// Schedules a write even when nothing changed, for example to rewrite a file that loaded damaged.
void APMPersistentDictionary::schedulePersistToDisk() {
  std::lock_guard lock(m_mutex);
  changedLocked();
}

// Requires m_mutex held by the caller. The flag lets only the first change of a batch queue a
// task; later changes just find it set and return. The task holds only a weak pointer, so a queued
// write never keeps the dictionary alive.
void APMPersistentDictionary::changedLocked() {
  if (m_hasPendingPersistence) return;
  m_hasPendingPersistence = true;
  std::weak_ptr<APMPersistentDictionary> weak = weak_from_this();
  // A normal exit writes it at once instead of dropping it.
  platform::ExitDrain::deferWrite(m_serialQueue, kPersistDelay, [weak] {
    std::shared_ptr<APMPersistentDictionary> strong = weak.lock();
    // The flag is checked again because synchronize() may already have written this batch before
    // the timer fired.
    if (strong && strong->hasPendingPersistence()) strong->persistToDisk();
  });
}

void APMPersistentDictionary::synchronize() {
  // Fast path without touching the queue; the check is repeated inside the queue because the
  // deferred task may run first.
  if (!hasPendingPersistence()) return;
  m_serialQueue.sync([this] {
    if (hasPendingPersistence()) persistToDisk();
  });
}

// The flag is cleared in the same locked step that takes the snapshot. A change made while the
// file is being written therefore sets it again and schedules its own write. The disk write itself
// runs with no lock held, in XML format with mode 0600.
void APMPersistentDictionary::persistToDisk() {
  platform::Dictionary snapshot;
  {
    std::lock_guard lock(m_mutex);
    snapshot = m_content.copy();
    m_hasPendingPersistence = false;
  }
  if (platform::PropertyList::writeFile(m_filePath, platform::Value(snapshot), platform::PropertyListFormat::Xml,
                                        0600)) {
    logLine(ZULLoggerLevelError, 43000, "Cannot persist configs to disk");
    return;
  }
  ++g_writes;
}

bool APMPersistentDictionary::hasPendingPersistence() const {
  std::lock_guard lock(m_mutex);
  return m_hasPendingPersistence;
}

int64_t APMPersistentDictionary::writeCount() { return g_writes.load(); }
