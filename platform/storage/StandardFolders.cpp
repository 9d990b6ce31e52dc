/*
 * Resolves the per-user folders: home from HOME or the password database, the data, cache and
 * config bases from their XDG variables or from defaults below home, and the application folders
 * as those bases plus the bundle identifier. The identifier is the only shared state and is
 * guarded by a mutex; every other value is worked out again on each call. A folder that cannot be
 * found is an empty string, and each folder built on it stays empty instead of being joined onto
 * nothing.
 */
#include "platform/storage/StandardFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/storage/FileSystem.h"
#include "platform/values/Environment.h"

namespace platform {

namespace {

std::mutex g_foldersMutex;
std::string g_bundleIdentifier = StandardFolders::kDefaultBundleIdentifier;

// A relative value is ignored like an unset one. For example, with XDG_DATA_HOME unset and
// HOME=/home/u, dataHome gives /home/u/.local/share.
std::string xdg(const char* variable, const char* defaultBelowHome) {
  std::string value = environmentText(variable);
  if (!value.empty() && value[0] == '/') return value;
  std::string home = StandardFolders::home();
  return home.empty() ? std::string() : fs::joinPath(home, defaultBelowHome);
}

std::string inBundleFolder(const std::string& base) {
  return base.empty() ? std::string() : fs::joinPath(base, StandardFolders::bundleIdentifier());
}

}  // namespace

void StandardFolders::setBundleIdentifier(std::string identifier) {
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  // An empty identifier brings back the default, so the application folders never fall directly in
  // the base folders.
  g_bundleIdentifier = identifier.empty() ? std::string(kDefaultBundleIdentifier) : std::move(identifier);
}

std::string StandardFolders::bundleIdentifier() {
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  return g_bundleIdentifier;
}

std::string StandardFolders::home() {
  std::string value = environmentText("HOME");
  if (!value.empty()) return value;
  // sysconf gives -1 when it knows no limit, hence the 16384-byte fallback; a buffer that is still
  // too small makes getpwuid_r fail, and home is then empty.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return {};
}

std::string StandardFolders::dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::string StandardFolders::cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::string StandardFolders::configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::string StandardFolders::applicationSupport() { return inBundleFolder(dataHome()); }
std::string StandardFolders::caches() { return inBundleFolder(cacheHome()); }
std::string StandardFolders::library() { return inBundleFolder(configHome()); }

std::string StandardFolders::preferences() {
  std::string lib = library();
  return lib.empty() ? lib : fs::joinPath(lib, "Preferences");
}

std::string StandardFolders::documents() {
  std::string support = applicationSupport();
  return support.empty() ? support : fs::joinPath(support, "Documents");
}

std::string StandardFolders::temporary() { return fs::temporaryDirectory(); }

std::string StandardFolders::expandTilde(std::string_view path) {
  // Only "~" and "~/..." are expanded; "~user/x" and every other path come back unchanged, as does
  // any path when home is unknown.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) {
    return std::string(path);
  }
  std::string homeFolder = home();
  if (homeFolder.empty()) {
    return std::string(path);
  }
  if (path.size() == 1) {
    return homeFolder;
  }
  return fs::joinPath(homeFolder, path.substr(2));
}

}  // namespace platform
