/*
 * A keychain kept in files. Each item is a binary property list stored in its own file under a
 * root folder. The file name is the SHA-1 hex digest of the item's identity fields plus ".item",
 * so add finds a duplicate by its path alone. Every operation holds one process-wide mutex, which
 * also guards a list of injected fault statuses that are consumed before the real work runs. Reads
 * scan the folder, parse each item file, keep the files that match the query and sort them by
 * creation date; update and remove act on every match. The first time a root is used, it is
 * tightened to owner-only access and cleared of stale temporary files.
 */
#include "platform/keychain/Keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/crypto/Digest.h"
#include "platform/log/Log.h"
#include "platform/runtime/Immortal.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StandardFolders.h"
#include "platform/time/Clock.h"
#include "platform/values/Environment.h"

namespace platform {

namespace {

constexpr const char* kItemSuffix = ".item";

// One lock for every keychain of the process; it also guards the faults.
std::mutex& processLock() {
  // Heap-allocated and never freed, like the fault list and the opened set, so the lock stays
  // usable during static destruction.
  static auto* const mutex = new std::mutex();
  return *mutex;
}

// One injected status. It is returned for `remaining` more operations, or indefinitely for
// kForever, and only for `operation` when that is set.
struct Fault {
  KeychainStatus status;
  int remaining;
  std::optional<KeychainOperation> operation;
};

std::vector<Fault>& faults() {
  static auto* const list = new std::vector<Fault>();
  return *list;
}

// Caller holds processLock().
std::optional<KeychainStatus> takeFault(KeychainOperation operation) {
  // The first matching fault wins, in insertion order. A counted fault is erased when its count
  // reaches zero, so a count of 2 serves two operations; kForever is never decremented.
  auto& list = faults();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->operation && *it->operation != operation) continue;
    KeychainStatus status = it->status;
    if (it->remaining != Keychain::kForever && --it->remaining <= 0) list.erase(it);
    return status;
  }
  return std::nullopt;
}

std::mutex g_sharedMutex;
platform::Immortal<std::shared_ptr<Keychain>> g_sharedSlot;
// g_shared refers to the slot's pointer. shared() and setShared() touch it only under
// g_sharedMutex, which is separate from processLock().
std::shared_ptr<Keychain>& g_shared = *g_sharedSlot;

Log keychainLog() { return Log("platform", "keychain"); }

std::optional<std::string> wildcardAware(const std::optional<std::string>& value) {
  // Empty and "*" both mean any value. A query service of "*" puts no limit on service in
  // matches(), and add() stores it as "".
  if (!value || value->empty() || *value == "*") return std::nullopt;
  return value;
}

// Unlike wildcardAware, this keeps "*" as a literal; it is used for the access group.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The tag is stored in each file's "class" field and also starts the identity string.
const char* className(KeychainItemClass itemClass) { return itemClass == KeychainItemClass::Key ? "keys" : "genp"; }

const char* accessibilityName(KeychainAccessibility accessible) {
  switch (accessible) {
    case KeychainAccessibility::WhenUnlocked:
      return "WhenUnlocked";
    case KeychainAccessibility::AfterFirstUnlock:
      return "AfterFirstUnlock";
    case KeychainAccessibility::WhenUnlockedThisDeviceOnly:
      return "WhenUnlockedThisDeviceOnly";
    case KeychainAccessibility::AfterFirstUnlockThisDeviceOnly:
      return "AfterFirstUnlockThisDeviceOnly";
  }
  // A value outside the four enumerators gives an empty name, which fromDictionary reads back as
  // no accessibility.
  return "";
}

std::optional<KeychainAccessibility> accessibilityFromName(const std::string& name) {
  for (auto a :
       {KeychainAccessibility::WhenUnlocked, KeychainAccessibility::AfterFirstUnlock,
        KeychainAccessibility::WhenUnlockedThisDeviceOnly, KeychainAccessibility::AfterFirstUnlockThisDeviceOnly}) {
    if (name == accessibilityName(a)) return a;
  }
  return std::nullopt;
}

// Length-prefixed fields, so that no choice of texts makes two identities alike.
void appendField(std::string& out, std::string_view field) {
  // Service "ab" with account "c" gives "2:ab1:c", while "a" with "bc" gives "1:a2:bc", so the two
  // identities differ.
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Data, generic, accessibility and dates are left out. Items that differ only in those fields
// share a file name, and add reports them as duplicates.
std::string identityDigest(const KeychainItem& item) {
  std::string identity = className(item.itemClass);
  if (item.itemClass == KeychainItemClass::Key) {
    // The key type is written as "RSA" or as an empty field, the same way toValue stores it.
    appendField(identity, item.keyType ? "RSA" : "");
    appendField(identity, std::string_view(reinterpret_cast<const char*>(item.applicationTag.data()),
                                           item.applicationTag.size()));
  } else {
    appendField(identity, item.service);
    appendField(identity, item.account);
  }
  appendField(identity, item.accessGroup);
  auto sha = Digest::sha1(identity);
  return Digest::hex(sha);
}

// These field names are the ones fromDictionary reads back. keyType and accessible are written
// only when set.
Value toValue(const KeychainItem& item) {
  Dictionary d;
  d.set("class", className(item.itemClass));
  if (item.itemClass == KeychainItemClass::Key) {
    if (item.keyType) d.set("keyType", "RSA");
    d.set("applicationTag", Value::data(item.applicationTag));
  } else {
    d.set("service", item.service);
    d.set("account", item.account);
    d.set("generic", item.generic);
  }
  d.set("accessGroup", item.accessGroup);
  if (item.accessible) d.set("accessible", accessibilityName(*item.accessible));
  d.set("data", Value::data(item.data));
  d.set("created", Value::date(item.creationDate));
  d.set("modified", Value::date(item.modificationDate));
  return Value(std::move(d));
}

// Returns nullopt for an unknown class, a field of the wrong type, or an unknown keyType or
// accessibility name. Absent fields keep the KeychainItem defaults.
std::optional<KeychainItem> fromDictionary(const Dictionary& d) {
  KeychainItem item;
  const Value& cls = d["class"];
  if (!cls.isString()) return std::nullopt;
  if (*cls.asString() == "genp") {
    item.itemClass = KeychainItemClass::GenericPassword;
  } else if (*cls.asString() == "keys") {
    item.itemClass = KeychainItemClass::Key;
  } else {
    return std::nullopt;
  }
  auto readString = [&d](const char* key, std::string& out) {
    const Value& v = d[key];
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    out = *v.asString();
    return true;
  };
  auto readData = [&d](const char* key, Bytes& out) {
    const Value& v = d[key];
    if (v.isNull()) return true;
    if (!v.isData()) return false;
    out = *v.asData();
    return true;
  };
  std::string keyType, accessible;
  if (!readString("service", item.service) || !readString("account", item.account) ||
      !readString("generic", item.generic) || !readString("accessGroup", item.accessGroup) ||
      !readString("keyType", keyType) || !readString("accessible", accessible) ||
      !readData("applicationTag", item.applicationTag) || !readData("data", item.data)) {
    return std::nullopt;
  }
  if (keyType == "RSA") {
    item.keyType = KeychainKeyType::RSA;
  } else if (!keyType.empty()) {
    return std::nullopt;
  }
  if (!accessible.empty()) {
    item.accessible = accessibilityFromName(accessible);
    if (!item.accessible) return std::nullopt;
  }
  // A missing created date falls back to 0, and a missing modified date falls back to the creation
  // date.
  item.creationDate = d["created"].asDate().value_or(0);
  item.modificationDate = d["modified"].asDate().value_or(item.creationDate);
  return item;
}

// The class must be equal and an empty access group means any. Keys compare key type and tag only
// when the query sets them. Generic passwords compare service, account and generic unless the
// query leaves them unset, empty or "*".
bool matches(const KeychainQuery& query, const KeychainItem& item) {
  if (query.itemClass != item.itemClass) return false;
  if (auto group = nonEmpty(query.accessGroup); group && *group != item.accessGroup) return false;
  if (item.itemClass == KeychainItemClass::Key) {
    if (query.keyType && item.keyType != query.keyType) return false;
    if (query.applicationTag && *query.applicationTag != item.applicationTag) return false;
    return true;
  }
  if (auto v = wildcardAware(query.service); v && *v != item.service) return false;
  if (auto v = wildcardAware(query.account); v && *v != item.account) return false;
  if (auto v = wildcardAware(query.generic); v && *v != item.generic) return false;
  return true;
}

double now() { return Clock::current()->now(); }

// The path travels with the item so update and remove rewrite or delete exactly the file they
// matched.
struct StoredItem {
  std::string path;
  KeychainItem item;
};

// Reads one item file; nullopt (logged) when it is unreadable or malformed.
std::optional<KeychainItem> readItem(const std::string& path) {
  auto bytes = PropertyList::readBoundedFile(path);
  // A missing file returns nullopt without logging; other read failures are logged.
  if (!bytes.ok()) {
    if (!FileError::isNoSuchFile(bytes.error())) {
      keychainLog().write(LogType::Error,
                          "Cannot read keychain item " + path + ": " + bytes.error().localizedDescription());
    }
    return std::nullopt;
  }
  auto dict = PropertyList::readDictionary(*bytes);
  std::optional<KeychainItem> item;
  if (dict.ok()) item = fromDictionary(*dict);
  // Skipped and left in place, unlike a damaged settings file: what cannot be
  // read here may still be a credential, and removing it would lose it for good.
  if (!item) keychainLog().write(LogType::Error, "Skipping malformed keychain item " + path);
  return item;
}

void setCause(std::optional<Error>* cause, const Error& error) {
  // Callers may pass null when they want no error detail.
  if (cause != nullptr) *cause = error;
}

bool isItemFileName(std::string_view name) {
  // The name must be non-empty, must not start with a dot, and must end in ".item" with something
  // before it. ".item" alone is 5 characters, not more than 5, so it is rejected.
  const size_t suffix = std::strlen(kItemSuffix);
  return !name.empty() && name[0] != '.' && name.size() > suffix &&
         name.compare(name.size() - suffix, std::string_view::npos, kItemSuffix) == 0;
}

// The first time a root is used in this process, removes the temporary files
// that writes of item files interrupted by a crash left there (each is a
// full copy of an item, which would outlive the item's deletion) and takes
// back any permission of group and others from the folder and its item
// files, so that reads too find them 0700 and 0600. Caller holds
// processLock().
void openFolder(const std::string& root) {
  // Roots already prepared in this process; guarded by processLock(), which every caller holds.
  static auto* const opened = new std::set<std::string>();
  if (root.empty() || opened->contains(root)) return;
  if (size_t removed = fs::removeStaleTemporaryFiles(root, isItemFileName); removed > 0) {
    keychainLog().write(LogType::Info, "Removed " + std::to_string(removed) +
                                           " temporary item files of interrupted writes from " + root);
  }
  // A missing root is not recorded in `opened`, so the pass runs again once ensureRoot has created
  // the folder.
  if (!fs::isDirectory(root)) return;
  // The folder itself is restricted along with each item file.
  std::vector<std::string> paths{root};
  for (const std::string& name : fs::contentsOfDirectory(root).valueOr({})) {
    if (isItemFileName(name)) paths.push_back(fs::joinPath(root, name));
  }
  for (const std::string& path : paths) {
    if (std::optional<Error> error = fs::restrictToOwner(path)) {
      keychainLog().write(LogType::Error, error->localizedDescription());
    }
  }
  // The root is recorded even if restrictToOwner failed for some paths; those errors are only
  // logged.
  opened->insert(root);
}

// Every readable item under root matching the query, oldest first. Caller
// holds processLock(). Status 0, -25300 when the folder is missing, -36 when
// it cannot be listed (the file error in `cause`).
KeychainStatus scan(const std::string& root, const KeychainQuery& query, std::vector<StoredItem>& out,
                    std::optional<Error>* cause) {
  openFolder(root);
  auto names = fs::contentsOfDirectory(root);
  if (!names.ok()) {
    // A missing folder means no items rather than an error; callers turn an empty result into
    // kKeychainItemNotFound.
    if (FileError::isNoSuchFile(names.error())) return kKeychainSuccess;
    keychainLog().write(LogType::Error,
                        "Cannot list keychain folder " + root + ": " + names.error().localizedDescription());
    setCause(cause, names.error());
    return kKeychainIOError;
  }
  for (const auto& name : *names) {
    if (!isItemFileName(name)) continue;
    std::string path = fs::joinPath(root, name);
    auto item = readItem(path);
    // Unreadable or malformed files are skipped, so one bad file does not fail the whole read.
    if (item && matches(query, *item)) out.push_back({path, std::move(*item)});
  }
  // stable_sort keeps the listing order only among items with equal creation dates.
  std::stable_sort(out.begin(), out.end(),
                   [](const StoredItem& a, const StoredItem& b) { return a.item.creationDate < b.item.creationDate; });
  return kKeychainSuccess;
}

// Creates the root (0700) or tightens an existing one. Caller holds the lock.
KeychainStatus ensureRoot(const std::string& root, std::optional<Error>* cause) {
  // No root could be resolved, so there is nothing to create.
  if (root.empty()) return kKeychainNotAvailable;
  std::string parent = fs::parentPath(root);
  // The parent != root check stops at a root whose parent is itself, such as "/".
  if (!parent.empty() && parent != root) {
    if (auto e = fs::createDirectory(parent, true)) {
      keychainLog().write(LogType::Error, "Cannot create " + parent + ": " + e->localizedDescription());
      setCause(cause, *e);
      return kKeychainNotAvailable;
    }
  }
  if (auto e = fs::createDirectory(root, true, 0700)) {
    keychainLog().write(LogType::Error, "Cannot create keychain folder " + root + ": " + e->localizedDescription());
    setCause(cause, *e);
    return kKeychainNotAvailable;
  }
  struct stat st {};
  // Checked after creation because an existing path may be a non-directory, or a folder looser
  // than 0700.
  const int statError = ::stat(root.c_str(), &st) != 0 ? errno : 0;
  if (statError != 0 || !S_ISDIR(st.st_mode)) {
    setCause(cause, FileError::fromErrno(statError != 0 ? statError : ENOTDIR, FileError::Operation::Write,
                                         "use the keychain folder", root));
    return kKeychainNotAvailable;
  }
  // The 07777 mask keeps the permission and special bits. An existing 0755 folder differs from
  // 0700 and is chmodded.
  if ((st.st_mode & 07777) != 0700 && ::chmod(root.c_str(), 0700) != 0) {
    Error error = FileError::fromErrno(errno, FileError::Operation::Write, "restrict the keychain folder", root);
    keychainLog().write(LogType::Error, error.localizedDescription());
    setCause(cause, error);
    return kKeychainIOError;
  }
  // Runs the first-use pass now that the folder is known to exist.
  openFolder(root);
  return kKeychainSuccess;
}

// Writes (replaces) one item file, mode 0600. Caller holds the lock.
KeychainStatus writeItem(const std::string& path, const KeychainItem& item, std::optional<Error>* cause) {
  auto bytes = PropertyList::serialize(toValue(item), PropertyListFormat::Binary);
  // A serialization failure is reported as a decode error, not an I/O error.
  if (!bytes.ok()) {
    setCause(cause, bytes.error());
    return kKeychainDecodeError;
  }
  struct stat st {};
  // An existing file keeps its mode across an atomic replace: make it 0600 first.
  if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) ::chmod(path.c_str(), 0600);
  if (auto e = fs::writeFileAtomically(path, *bytes, 0600)) {
    keychainLog().write(LogType::Error, "Cannot write keychain item " + path + ": " + e->localizedDescription());
    setCause(cause, *e);
    return kKeychainIOError;
  }
  return kKeychainSuccess;
}

}  // namespace

Keychain::Keychain(std::string root) : m_root(std::move(root)) {}

// Created lazily with the default root. After setShared(nullptr), the next call creates a fresh
// default keychain.
std::shared_ptr<Keychain> Keychain::shared() {
  std::lock_guard<std::mutex> guard(g_sharedMutex);
  if (!g_shared) g_shared = std::make_shared<Keychain>();
  return g_shared;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
  std::lock_guard<std::mutex> guard(g_sharedMutex);
  g_shared = std::move(keychain);
}

// The constructor root comes first, then the environment variable, then "keychain" under
// application support. An empty result means no keychain is available. The root is resolved on
// every call, so a later environment change applies to later operations.
std::string Keychain::root() const {
  if (!m_root.empty()) return m_root;
  if (std::string env = environmentText(kRootEnvironmentVariable); !env.empty()) return env;
  std::string support = StandardFolders::applicationSupport();
  return support.empty() ? std::string() : fs::joinPath(support, "keychain");
}

KeychainReadResult Keychain::copyMatching(const KeychainQuery& query) const {
  KeychainItemResult found = copyMatchingItem(query);
  KeychainReadResult result;
  result.status = found.status;
  result.cause = std::move(found.cause);
  // Data is copied out only when the query asks for it; status and cause pass through either way.
  if (found.status == kKeychainSuccess && query.returnData && found.item) {
    result.data = std::move(found.item->data);
  }
  return result;
}

namespace {

// The items a read finds under `folder`, oldest first; a fault set for reads,
// a missing root, a failed scan and no match are the statuses of a read.
KeychainStatus readMatching(const std::string& folder, const KeychainQuery& query, std::vector<StoredItem>& found,
                            std::optional<Error>* cause) {
  std::lock_guard<std::mutex> guard(processLock());
  // The fault is checked before the root, so an injected status wins even when no folder is
  // configured.
  if (auto fault = takeFault(KeychainOperation::CopyMatching)) return *fault;
  if (folder.empty()) return kKeychainNotAvailable;
  if (KeychainStatus status = scan(folder, query, found, cause); status != kKeychainSuccess) return status;
  return found.empty() ? kKeychainItemNotFound : kKeychainSuccess;
}

}  // namespace

KeychainItemResult Keychain::copyMatchingItem(const KeychainQuery& query) const {
  std::vector<StoredItem> found;
  KeychainItemResult result;
  result.status = readMatching(root(), query, found, &result.cause);
  // found is sorted oldest first, so the oldest match is returned.
  if (result.status == kKeychainSuccess && !found.empty()) result.item = std::move(found.front().item);
  return result;
}

KeychainReadAllResult Keychain::copyAllMatching(const KeychainQuery& query) const {
  std::vector<StoredItem> found;
  KeychainReadAllResult result;
  result.status = readMatching(root(), query, found, &result.cause);
  if (result.status != kKeychainSuccess) return result;
  // Only each item's data is returned, oldest first.
  for (auto& stored : found) result.data.push_back(std::move(stored.item.data));
  return result;
}

KeychainStatus Keychain::add(const KeychainQuery& query, std::optional<Error>* cause) const {
  std::string folder = root();
  std::lock_guard<std::mutex> guard(processLock());
  if (auto fault = takeFault(KeychainOperation::Add)) return *fault;

  KeychainItem item;
  item.itemClass = query.itemClass;
  if (query.itemClass == KeychainItemClass::Key) {
    // A key defaults to RSA with an empty tag.
    item.keyType = query.keyType.value_or(KeychainKeyType::RSA);
    item.applicationTag = query.applicationTag.value_or(Bytes{});
  } else {
    // Wildcards are stored as empty strings, so an add with service "*" stores service "".
    item.service = wildcardAware(query.service).value_or("");
    item.account = wildcardAware(query.account).value_or("");
    item.generic = wildcardAware(query.generic).value_or("");
  }
  // The access group is stored as given, "*" included, which agrees with the literal compare in
  // matches().
  item.accessGroup = query.accessGroup.value_or("");
  item.accessible = query.accessible;
  item.data = query.valueData.value_or(Bytes{});
  item.creationDate = item.modificationDate = now();

  // The folder is created only after the fault check, so a faulted add leaves the disk untouched.
  if (KeychainStatus status = ensureRoot(folder, cause); status != kKeychainSuccess) return status;
  std::string path = fs::joinPath(folder, identityDigest(item) + kItemSuffix);
  // A readable file at this path has the same identity, so the add is refused. A malformed one is
  // overwritten, although readItem leaves malformed files in place.
  if (fs::exists(path)) {
    if (readItem(path)) return kKeychainDuplicateItem;
    keychainLog().write(LogType::Error, "Replacing malformed keychain item " + path);
  }
  return writeItem(path, item, cause);
}

KeychainStatus Keychain::update(const KeychainQuery& query, const Bytes& data, std::optional<Error>* cause) const {
  std::string folder = root();
  std::lock_guard<std::mutex> guard(processLock());
  if (auto fault = takeFault(KeychainOperation::Update)) return *fault;
  if (folder.empty()) return kKeychainNotAvailable;
  std::vector<StoredItem> found;
  if (KeychainStatus status = scan(folder, query, found, cause); status != kKeychainSuccess) return status;
  if (found.empty()) return kKeychainItemNotFound;
  // Every match gets the same modification time. Creation dates stay, so the read order does not
  // change.
  double when = now();
  KeychainStatus result = kKeychainSuccess;
  for (auto& stored : found) {
    stored.item.data = data;
    stored.item.modificationDate = when;
    // The remaining writes still run after a failure. The returned status is the last failing one,
    // and cause holds the last error set.
    if (KeychainStatus status = writeItem(stored.path, stored.item, cause); status != kKeychainSuccess) {
      result = status;
    }
  }
  return result;
}

KeychainStatus Keychain::remove(const KeychainQuery& query, std::optional<Error>* cause) const {
  std::string folder = root();
  std::lock_guard<std::mutex> guard(processLock());
  if (auto fault = takeFault(KeychainOperation::Delete)) return *fault;
  if (folder.empty()) return kKeychainNotAvailable;
  std::vector<StoredItem> found;
  if (KeychainStatus status = scan(folder, query, found, cause); status != kKeychainSuccess) return status;
  if (found.empty()) return kKeychainItemNotFound;
  KeychainStatus result = kKeychainSuccess;
  for (const auto& stored : found) {
    // Individual removals skip the folder sync; the single syncFolder after the loop covers them
    // all.
    std::optional<Error> error = fs::removeItem(stored.path, fs::FolderSync::no);
    // An item that is already gone counts as removed.
    if (error && !FileError::isNoSuchFile(*error)) {
      keychainLog().write(LogType::Error,
                          "Cannot delete keychain item " + stored.path + ": " + error->localizedDescription());
      setCause(cause, *error);
      result = kKeychainIOError;
    }
  }
  // Removed on disk, like a write, before the removal is reported: a power
  // loss never brings a deleted item back.
  if (std::optional<Error> error = fs::syncFolder(folder)) {
    keychainLog().write(LogType::Error,
                        "Cannot sync the keychain folder " + folder + ": " + error->localizedDescription());
    setCause(cause, *error);
    result = kKeychainIOError;
  }
  return result;
}

void Keychain::injectFault(KeychainStatus status, int count, std::optional<KeychainOperation> operation) {
  // A zero count and any count below kForever install nothing. kForever itself installs a fault
  // that never expires.
  if (count == 0 || count < kForever) return;
  std::lock_guard<std::mutex> guard(processLock());
  // New faults go to the back, so older faults take precedence in takeFault.
  faults().push_back({status, count, operation});
}

void Keychain::clearFaults() {
  std::lock_guard<std::mutex> guard(processLock());
  faults().clear();
}

KeychainQuery KeychainQuery::genericPassword(std::string service, std::string account, std::string generic) {
  KeychainQuery query;
  query.itemClass = KeychainItemClass::GenericPassword;
  // An empty or "*" argument leaves the field unset, which matches any value.
  if (wildcardAware(service)) query.service = std::move(service);
  if (wildcardAware(account)) query.account = std::move(account);
  if (wildcardAware(generic)) query.generic = std::move(generic);
  return query;
}

KeychainQuery KeychainQuery::key(Bytes applicationTag) {
  KeychainQuery query;
  query.itemClass = KeychainItemClass::Key;
  // The query always targets RSA keys with exactly this tag, and leaves the access group unset.
  query.keyType = KeychainKeyType::RSA;
  query.applicationTag = std::move(applicationTag);
  return query;
}

}  // namespace platform
