/*
 * Implements the transport's platform helpers as free functions. The state directory path is
 * resolved once and cached in a mutex-guarded RootState, and a test override takes precedence over
 * it. Archives are encoded to bytes and, when a path is given, written atomically after the parent
 * folder is created. They are decoded only as a requested class, after the archived class decoders
 * have been registered once. Folders are created with mode 0700 and files are written with mode
 * 0600.
 */
#include "sdk/transport/ZDTCORPlatform.h"

#include <mutex>

#include "platform/storage/ArchiveClassRegistry.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StandardFolders.h"
#include "sdk/transport/ZDTCORClock.h"
#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCOREvent.h"
#include "sdk/transport/ZDTCORLogSourceMetrics.h"
#include "sdk/transport/ZDTCORMetricsMetadata.h"
#include "sdk/transport/ZDTCORProductData.h"
#include "sdk/transport/ZDTCORReachability.h"

namespace fs = platform::fs;
using platform::Bytes;
using platform::Error;

namespace {

// When the testing path is set it wins over the resolved one; both fields are read and written
// only under the mutex.
struct RootState {
  std::mutex mutex;
  std::optional<std::string> resolved;
  std::optional<std::string> testing;
};

RootState& rootState() {
  // Never freed, so it outlives other static objects at exit.
  static auto* const state = new RootState();
  return *state;
}

// Creates the parent folder of `path`; logs and answers the error on failure.
std::optional<Error> createParentDirectory(const std::string& path) {
  const std::string parent = fs::parentPath(path);
  std::optional<Error> error = fs::createDirectory(parent, true, 0700);
  if (error) ZDTCORLogDebug("Attempt to create directory failed: path:" + parent + " error:" + error->description());
  return error;
}

// Writes atomically and logs the outcome.
std::optional<Error> writeAtomically(const Bytes& data, const std::string& path) {
  std::optional<Error> error = fs::writeFileAtomically(path, data, 0600);
  if (error) {
    ZDTCORLogDebug("Attempt to write archive failed: path:" + path + " error:" + error->description());
  } else {
    ZDTCORLogDebug("Writing archive succeeded: " + path);
  }
  return error;
}

}  // namespace

std::string ZDTCORResolveRootDirectory() {
  RootState& state = rootState();
  std::lock_guard lock(state.mutex);
  // The override is returned as it is, without resolving or logging the default path.
  if (state.testing) return *state.testing;
  if (!state.resolved) {
    // Resolved on the first call only; later calls reuse the cached path.
    state.resolved =
        platform::StandardFolders::expandTilde(platform::StandardFolders::caches()) + "/" + kZDTCORStateDirectoryName;
    ZDTCORLogDebug("ZDT's state will be saved to: " + *state.resolved);
  }
  return *state.resolved;
}

std::string ZDTCORRootDirectory() {
  std::string path = ZDTCORResolveRootDirectory();
  // The folder is created on every call; a failure trips the assertion, but the path is still
  // returned.
  std::optional<Error> error = fs::createDirectory(path, true, 0700);
  ZDTCORAssert(!error, "There was an error creating ZDT's path");
  return path;
}

void ZDTCORSetRootDirectoryForTesting(std::optional<std::string> path) {
  RootState& state = rootState();
  std::lock_guard lock(state.mutex);
  state.testing = std::move(path);
}

ZDTCORArchiveResult ZDTCOREncodeArchive(const platform::Archivable& object, const std::string& path) {
  ZDTCORArchiveResult result;
  // With an empty path nothing touches the disk; if creating the folder fails, the function
  // returns before encoding and leaves data empty.
  if (!path.empty()) {
    if (std::optional<Error> error = createParentDirectory(path)) {
      result.error = std::move(error);
      return result;
    }
  }
  platform::Result<Bytes> data = platform::KeyedArchiver::archivedData(object);
  // An archive that encodes to no bytes is also treated as an error.
  if (!data || data->empty()) {
    result.error = data ? Error::make(platform::KeyedArchiver::kErrorDomain,
                                      platform::KeyedArchiver::kInvalidValueError, "The archive is empty.")
                        : data.error();
    ZDTCORLogDebug("Encoding an object failed: " + result.error->description());
    return result;
  }
  result.data = std::move(data.value());
  // A failed write leaves data set alongside the error.
  if (!path.empty()) result.error = writeAtomically(*result.data, path);
  return result;
}

platform::Result<std::shared_ptr<platform::Archivable>> ZDTCORDecodeArchive(const std::string& className,
                                                                            const Bytes& data) {
  // Registration must come before unarchiving so that the class's decoder is known.
  ZDTCORRegisterArchivedClasses();
  platform::Result<platform::Value> root = platform::KeyedUnarchiver::unarchivedObject({className}, data);
  if (!root) return root.error();
  std::shared_ptr<platform::Archivable> object = platform::KeyedArchiver::unwrap(root.value());
  // The root must be an object of exactly className, not just any decodable object.
  if (!object || object->className() != className) {
    return platform::KeyedUnarchiver::makeError("the archive holds no object of class '" + className + "'");
  }
  return object;
}

platform::Result<std::shared_ptr<platform::Archivable>> ZDTCORDecodeArchiveAtPath(const std::string& className,
                                                                                  const std::string& path) {
  // A keyed archive is a property list, and no larger than its parse takes.
  platform::Result<Bytes> data = fs::readFile(path, platform::PropertyList::kMaxBytes);
  if (!data) return data.error();
  return ZDTCORDecodeArchive(className, data.value());
}

bool ZDTCORWriteDataToFile(const Bytes& data, const std::string& path, std::optional<Error>* error) {
  // An empty path answers false and leaves *error untouched.
  if (path.empty()) return false;
  std::optional<Error> failure = createParentDirectory(path);
  // The write runs only if the folder was created, so *error holds the first failure.
  if (!failure) failure = writeAtomically(data, path);
  if (error != nullptr) *error = failure;
  return !failure;
}

void ZDTCORRegisterArchivedClasses() {
  static std::once_flag once;
  // call_once limits the registration to a single run, even with concurrent callers.
  std::call_once(once, [] {
    using platform::ArchiveClassRegistry;
    ArchiveClassRegistry::registerClass(ZDTCORClock::kClassName, &ZDTCORClock::initWithCoder);
    ArchiveClassRegistry::registerClass(ZDTCORProductData::kClassName, &ZDTCORProductData::initWithCoder);
    ArchiveClassRegistry::registerClass(ZDTCOREvent::kClassName, &ZDTCOREvent::initWithCoder);
    ArchiveClassRegistry::registerClass(ZDTCORLogSourceMetrics::kClassName, &ZDTCORLogSourceMetrics::initWithCoder);
    ArchiveClassRegistry::registerClass(ZDTCORMetricsMetadata::kClassName, &ZDTCORMetricsMetadata::initWithCoder);
  });
}

bool ZDTCORReachabilityFlagsReachable(platform::ReachabilityFlags flags) {
  // Both bits are masked, and only "reachable without connection-required" matches; flags with
  // both bits set count as not reachable.
  return (flags & (platform::kReachabilityFlagReachable | platform::kReachabilityFlagConnectionRequired)) ==
         platform::kReachabilityFlagReachable;
}

bool ZDTCORReachabilityFlagsContainWWAN(platform::ReachabilityFlags) { return false; }

int32_t ZDTCORNetworkTypeMessage() {
  // Tests the reachable bit alone and ignores connection-required.
  return (ZDTCORReachability::currentFlags() & platform::kReachabilityFlagReachable) != 0 ? 1 : 0;
}

int32_t ZDTCORNetworkMobileSubTypeMessage() { return 0; }
