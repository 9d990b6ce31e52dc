/*
 * Represents an application resource folder: its Info.plist, resource lookup by language folder,
 * and JSON strings tables. The process-wide main bundle lives behind g_mainMutex; installing one
 * passes its identifier to StandardFolders. Each Bundle lazily caches its info dictionary, chosen
 * language and loaded tables, all under its own m_mutex. Public methods take that lock and then
 * call the private helpers, which expect it held. A file is read once per bundle even when it is
 * missing or bad, because the empty result is cached too.
 */
#include "platform/app/Bundle.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/log/Log.h"
#include "platform/runtime/Immortal.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Json.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StandardFolders.h"
#include "platform/time/Locale.h"
#include "platform/values/Environment.h"

namespace platform {

namespace {

std::mutex g_mainMutex;
platform::Immortal<std::shared_ptr<Bundle>> g_mainSlot;
std::shared_ptr<Bundle>& g_main = *g_mainSlot;
// Records whether StandardFolders currently holds an identifier from here, so that installing a
// bundle without one can clear it.
bool g_toldIdentifier = false;

Log bundleLog() { return Log("platform", "bundle"); }

std::optional<std::string> stringValue(const Value& value) {
  if (const std::string* s = value.asString()) return *s;
  return std::nullopt;
}

// Rejects empty names, absolute names and any path component exactly "..". For example, "a/../b"
// fails, while "a..b" and "a/b" pass. The loop runs while start <= size so that the final
// component is checked too. A trailing slash just yields an empty last component.
bool isSafeRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Caller holds g_mainMutex.
void tellStandardFolders(const std::shared_ptr<Bundle>& bundle) {
  // bundleIdentifier takes the bundle's m_mutex while g_mainMutex is held, so the lock order is
  // main first, then bundle.
  std::optional<std::string> identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (identifier && !identifier->empty()) {
    StandardFolders::setBundleIdentifier(*identifier);
    g_toldIdentifier = true;
  } else if (g_toldIdentifier) {
    StandardFolders::setBundleIdentifier("");
    g_toldIdentifier = false;
  }
}

}  // namespace

Bundle::Bundle(std::string path, std::vector<std::string> preferredLanguages)
    : m_path(std::move(path)), m_preferredLanguages(std::move(preferredLanguages)) {}

std::shared_ptr<Bundle> Bundle::main() {
  std::lock_guard<std::mutex> guard(g_mainMutex);
  if (!g_main) {
    g_main = std::make_shared<Bundle>(defaultResourcePath());
    tellStandardFolders(g_main);
  }
  return g_main;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  std::lock_guard<std::mutex> guard(g_mainMutex);
  g_main = std::move(bundle);
  // Clears the identifier only if one was set earlier. Installing nullptr when nothing was told
  // leaves StandardFolders alone.
  if (g_main || g_toldIdentifier) tellStandardFolders(g_main);
}

// readlink does not NUL-terminate; n is the byte count, and a failure (n <= 0) yields "". For
// example, the executable /x/build/bin/app gives /x/build/bin, then /x/build, then
// /x/build/resources.
std::string Bundle::defaultResourcePath() {
  if (std::string env = environmentText(kResourcesEnvironmentVariable); !env.empty()) return env;
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string executable(buffer, static_cast<size_t>(n));
  return fs::joinPath(fs::parentPath(fs::parentPath(executable)), "resources");
}

// Caller holds m_mutex. A missing file is silent; other read errors are logged. Either way the
// empty dictionary is cached, so the file is not read again.
const Dictionary& Bundle::info() const {
  if (!m_info) {
    std::string path = fs::joinPath(m_path, kInfoFileName);
    auto read = PropertyList::readDictionary(path);
    if (read.ok()) {
      m_info = std::move(read.value());
    } else {
      if (!FileError::isNoSuchFile(read.error())) {
        bundleLog().write(LogType::Error, "Cannot read " + path + ": " + read.error().localizedDescription());
      }
      m_info = Dictionary();
    }
  }
  return *m_info;
}

Dictionary Bundle::infoDictionary() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The copy lets the caller use the dictionary after the lock is released, without sharing the
  // cached one.
  return info().copy();
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return info().get(key).copy();
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return stringValue(objectForInfoDictionaryKey(kIdentifierKey));
}

std::optional<std::string> Bundle::shortVersionString() const {
  return stringValue(objectForInfoDictionaryKey(kShortVersionKey));
}

std::optional<std::string> Bundle::version() const { return stringValue(objectForInfoDictionaryKey(kVersionKey)); }

// Leading dots are stripped from the type, so "..png" and "png" both make "icon.png" from "icon".
// The folders searched are the root, then "<lang>.lproj", then "en.lproj" unless lang is already
// "en". The lock is held only while the language is chosen.
std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
  if (m_path.empty()) return std::nullopt;
  while (!type.empty() && type.front() == '.') type.remove_prefix(1);
  std::string file(name);
  if (!type.empty()) file += "." + std::string(type);
  if (!isSafeRelativeName(file)) return std::nullopt;

  std::vector<std::string> folders{m_path};
  std::string lang;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    lang = language();
  }
  folders.push_back(fs::joinPath(m_path, lang + ".lproj"));
  if (lang != kDevelopmentLanguage)
    folders.push_back(fs::joinPath(m_path, std::string(kDevelopmentLanguage) + ".lproj"));
  for (const auto& folder : folders) {
    std::string candidate = fs::joinPath(folder, file);
    if (fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// A name equal to ".lproj" alone is excluded by the length test, and only directories count.
std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> out;
  auto names = fs::contentsOfDirectory(m_path);
  if (!names.ok()) return out;
  for (const auto& name : *names) {
    constexpr std::string_view kSuffix = ".lproj";
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix) && fs::isDirectory(fs::joinPath(m_path, name))) {
      out.push_back(name.substr(0, name.size() - kSuffix.size()));
    }
  }
  return out;
}

// Caller holds m_mutex. The choice is made once and cached; with no ".lproj" folders at all, it is
// "en" without asking Locale.
const std::string& Bundle::language() const {
  if (!m_language) {
    std::vector<std::string> preferred =
        m_preferredLanguages.empty() ? Locale::preferredLanguages() : m_preferredLanguages;
    std::vector<std::string> available = localizations();
    m_language = available.empty() ? std::string(kDevelopmentLanguage) : Locale::bestLocalization(available, preferred);
  }
  return *m_language;
}

std::string Bundle::preferredLocalization() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return language();
}

// Caller holds m_mutex. Tables are cached under "<lang>/<name>", and a missing, unreadable or
// non-object file is cached as an empty table. Non-text values are skipped. The returned reference
// stays valid because std::map does not move its nodes on emplace.
const Bundle::Table& Bundle::table(const std::string& lang, const std::string& name) const {
  std::string cacheKey = lang + "/" + name;
  auto found = m_tables.find(cacheKey);
  if (found != m_tables.end()) return found->second;

  Table entries;
  std::string path = fs::joinPath(fs::joinPath(m_path, lang + ".lproj"), name + ".json");
  auto bytes = fs::readFile(path, kMaxStringsTableBytes);
  if (bytes.ok()) {
    auto parsed = Json::parse(*bytes);
    std::optional<Dictionary> dict = parsed.ok() ? parsed->asDictionary() : std::nullopt;
    if (dict) {
      for (const auto& [key, value] : *dict) {
        if (const std::string* text = value.asString()) entries.emplace(key, *text);
      }
    } else {
      bundleLog().write(LogType::Error, "Ignoring strings table " + path + ": not a JSON object of texts");
    }
  } else if (!FileError::isNoSuchFile(bytes.error())) {
    bundleLog().write(LogType::Error,
                      "Cannot read strings table " + path + ": " + bytes.error().localizedDescription());
  }
  return m_tables.emplace(std::move(cacheKey), std::move(entries)).first->second;
}

std::string Bundle::localizedString(const std::string& key) const { return localizedString(key, {}, kDefaultTable); }

// An empty table name means the default table. An unsafe name or a bundle without a path answers
// the fallback at once, without taking the lock. The fallback is value when it is not empty, else
// key.
std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& tableName) const {
  const std::string name = tableName.empty() ? std::string(kDefaultTable) : tableName;
  if (!isSafeRelativeName(name) || m_path.empty()) return value.empty() ? key : value;
  std::lock_guard<std::mutex> guard(m_mutex);
  const std::string& lang = language();
  // The chosen language is searched first, then "en". The break stops "en" from being searched
  // twice when it was already the chosen language.
  for (const std::string& candidate : {lang, std::string(kDevelopmentLanguage)}) {
    const Table& entries = table(candidate, name);
    if (auto it = entries.find(key); it != entries.end()) return it->second;
    if (candidate == kDevelopmentLanguage) break;
  }
  return value.empty() ? key : value;
}

}  // namespace platform
