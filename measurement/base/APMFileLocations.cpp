/*
 * Builds the paths where measurement plists live (the per-app Preferences folder and a measurement
 * folder under Application Support) and moves a plist from the first to the second. Path builders
 * return an empty string when the name or a standard folder is missing; only a missing folder is
 * logged. The file helpers turn a platform failure into false and copy it into the caller's error
 * when one is given.
 */
#include "measurement/base/APMFileLocations.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMMonitor.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Preferences.h"
#include "platform/storage/StandardFolders.h"

namespace {

constexpr const char* kMeasurementFolder = "Zoruvu/Measurement";

// Adapts an optional failure to the bool-plus-out-error style: no failure means success, and a
// null error pointer simply drops the failure.
bool storeError(const std::optional<platform::Error>& failure, platform::Error* error) {
  if (!failure) return true;
  if (error != nullptr) *error = *failure;
  return false;
}

}  // namespace

std::string APMPreferencesPlistPath(const std::string& name) {
  if (name.empty()) return "";
  const std::string library = platform::StandardFolders::library();
  if (library.empty()) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 19000,
                                               "NSSearchPath for Library directory is empty");
    return "";
  }
  return platform::fs::joinPath(platform::fs::joinPath(library, "Preferences"),
                                platform::fs::appendingPathExtension(name, "plist"));
}

std::string APMApplicationSupportPath(const std::string& fileName) {
  const std::string support = platform::StandardFolders::applicationSupport();
  if (support.empty()) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 19001,
                                               "NSSearchPath for ApplicationSupport directory is empty");
    return "";
  }
  return platform::fs::joinPath(platform::fs::joinPath(support, kMeasurementFolder), fileName);
}

std::string APMMeasurementPlistPath(const std::string& name) {
  // Adds the plist extension only when it is absent, so both "x" and "x.plist" become "x.plist".
  const std::string fileName =
      platform::fs::pathExtension(name) == "plist" ? name : platform::fs::appendingPathExtension(name, "plist");
  return APMApplicationSupportPath(fileName);
}

bool APMExcludeFromBackup(const std::string& path, platform::Error* error) {
  return storeError(platform::fs::excludeFromBackup(path), error);
}

bool APMDeleteFile(const std::string& path, platform::Error* error) {
  if (path.empty()) {
    // An empty path is refused before any file system call, with error code 1.
    APMSetError(error, 1, "Received empty path for deleting file");
    return false;
  }
  return storeError(platform::fs::removeItem(path), error);
}

bool APMMigratePlistToApplicationSupport(const std::string& name) {
  if (name.empty()) return false;
  const std::string oldPath = APMPreferencesPlistPath(name);
  const std::string newPath = APMMeasurementPlistPath(name);
  // Both paths must resolve; an empty name or a missing standard folder stops here with no file
  // touched.
  if (oldPath.empty() || newPath.empty()) return false;
  // With no old file, nothing moves but the suite is still removed and true returned. If a file
  // already exists at the destination, it wins and the old file is deleted. Otherwise the parent
  // is created with mode 0700 and the old file is moved.
  if (platform::fs::exists(oldPath)) {
    if (platform::fs::isDirectory(oldPath)) return false;
    platform::Result<platform::fs::FileAttributes> existing = platform::fs::attributes(newPath);
    if (existing.ok()) {
      if (platform::fs::isDirectory(newPath)) return false;
      if (!APMDeleteFile(oldPath, nullptr)) return false;
    } else {
      if (platform::fs::createDirectory(platform::fs::parentPath(newPath), true, 0700)) return false;
      if (platform::fs::moveItem(oldPath, newPath)) return false;
    }
  }
  // Reached only when no step above failed, so any failure leaves the old preferences suite in
  // place.
  platform::Preferences::removeSuiteFromApp(name);
  return true;
}
