/*
 * Holds one bundle's remote-config state in memory and turns each change into steps on a
 * caller-owned RCNConfigDBWrites, which the caller commits. Creation queues two database loads.
 * Each load enters m_dispatchGroup before it is scheduled and leaves after its merge. Every reader
 * first calls checkAndWaitForInitialDatabaseLoad and then copies under m_mutex. While a load is
 * pending, changedNamespace and the flags in m_changedBeforeLoad record what each change touched,
 * so the merge keeps those values over the stored ones. Fetch answers arrive through
 * updateConfigContentWithResponse; activation goes through stageActivation, then adoptActivation.
 */
#include "sdk/remote-config/RCNConfigContent.h"

#include "platform/app/Bundle.h"
#include "platform/storage/Json.h"
#include "platform/time/DateFormatter.h"
#include "sdk/core/RIRLogger.h"

using platform::Value;

namespace {

// Allocated on first use and never freed, so the mutex is not destroyed with the other statics at
// exit and stays usable for calls made during shutdown.
std::mutex& contentMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

// Leaked for the same reason as the mutex. An empty pointer means no shared content exists yet,
// and sharedInstance fills it.
std::shared_ptr<RCNConfigContent>& contentSlot() {
  static auto* const content = new std::shared_ptr<RCNConfigContent>();
  return *content;
}

// These texts are compared with the response's "state". Any other text leaves memory and the
// database writes unchanged.
constexpr const char* kStateNoChange = "NO_CHANGE";
constexpr const char* kStateEmptyConfig = "EMPTY_CONFIG";
constexpr const char* kStateNoTemplate = "NO_TEMPLATE";
constexpr const char* kStateUpdate = "UPDATE";

// Copies the characters as they are, with no terminator, so an empty text gives empty bytes.
platform::Bytes bytesOf(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

// A default item as bytes; none for a kind that has no byte form.
std::optional<platform::Bytes> defaultBytes(const std::string& key, const Value& item) {
  // The checks run in this order and the first kind that matches decides. Data is taken as it is,
  // before any text conversion is tried.
  if (const platform::Bytes* bytes = item.asData()) return *bytes;
  if (const std::string* text = item.asString()) return bytesOf(*text);
  if (item.isNumeric()) return bytesOf(item.stringValue());
  if (std::optional<double> date = item.asDate()) {
    // The date is formatted in the device's local time zone with a fixed pattern, so the stored
    // bytes depend on where the defaults were set.
    return bytesOf(platform::DateFormatter::local("yyyy-MM-dd HH:mm:ss").format(*date));
  }
  if (item.isArray() || item.isDictionary()) {
    // A collection that JSON cannot represent is logged under its key and yields no bytes, so the
    // caller skips only that item.
    platform::Result<platform::Bytes> json = platform::Json::serializeData(item);
    if (!json.ok()) {
      RIRLogEmitError(
          kRCNLogService, item.isArray() ? "I-RCN000076" : "I-RCN000077",
          std::string(item.isArray() ? "Invalid array value for key '" : "Invalid dictionary value for key '") + key +
              "'");
      return std::nullopt;
    }
    return json.value();
  }
  // Any kind not matched above has no byte form; the caller leaves it out of both memory and the
  // rows.
  return std::nullopt;
}

}  // namespace

// Concurrent first calls build only one content, because the check and the creation both happen
// under the lock. The first call also starts the database load.
std::shared_ptr<RCNConfigContent> RCNConfigContent::sharedInstance() {
  std::lock_guard<std::mutex> lock(contentMutex());
  if (!contentSlot()) contentSlot() = initWithDBManager(RCNConfigDBManager::sharedInstance());
  return contentSlot();
}

// The slot is emptied under the lock, but the wait for the load happens after the lock is
// released. A concurrent sharedInstance is therefore not held up for the load timeout; it builds a
// fresh content.
void RCNConfigContent::resetSharedInstanceForTesting() {
  std::shared_ptr<RCNConfigContent> content;
  {
    std::lock_guard<std::mutex> lock(contentMutex());
    content = std::move(contentSlot());
  }
  if (content) content->checkAndWaitForInitialDatabaseLoad();
}

// The loads start only after make_shared has returned. loadConfigFromMainTable calls
// shared_from_this, which throws std::bad_weak_ptr while the constructor is still running.
std::shared_ptr<RCNConfigContent> RCNConfigContent::initWithDBManager(std::shared_ptr<RCNConfigDBManager> manager,
                                                                      double loadTimeout) {
  auto content = std::make_shared<RCNConfigContent>(PrivateTag{}, std::move(manager), loadTimeout);
  content->loadConfigFromMainTable();
  return content;
}

// The constructor is public so that make_shared can reach it, but it requires PrivateTag, so only
// members can call it. A missing bundle identifier becomes an empty string, and that string then
// filters every row read and written.
RCNConfigContent::RCNConfigContent(PrivateTag, std::shared_ptr<RCNConfigDBManager> manager, double loadTimeout)
    : m_DBManager(std::move(manager)), m_loadTimeout(loadTimeout) {
  std::optional<std::string> bundleIdentifier = platform::Bundle::main()->bundleIdentifier();
  if (!bundleIdentifier) {
    RIRLogEmitNotice(kRCNLogService, "I-RCN000038",
                     "Main bundle identifier is missing. Remote Config might not work properly.");
  }
  m_bundleIdentifier = bundleIdentifier.value_or("");
}

void RCNConfigContent::loadConfigFromMainTable() {
  // Without a manager no load is queued and the group is never entered, so m_mainLoaded and
  // m_personalizationLoaded stay false and changes keep being recorded.
  if (!m_DBManager) return;
  // The captured pointer keeps the content alive until both completions have run, even if the
  // shared slot is reset meanwhile.
  std::shared_ptr<RCNConfigContent> self = shared_from_this();
  // The group is entered before each load is scheduled, so a waiter cannot see the group empty
  // between scheduling and entering.
  m_dispatchGroup.enter();
  m_DBManager->loadMainWithBundleIdentifier(
      m_bundleIdentifier, [self](bool, RCNNamespaceConfigs fetched, RCNNamespaceConfigs active,
                                 RCNNamespaceConfigs defaults, platform::Dictionary rollouts) {
        {
          // The merge and the setting of m_mainLoaded happen under one lock. A concurrent change
          // is therefore either recorded in m_changedBeforeLoad before the merge, or it runs after
          // the merge and sees the flag set.
          std::lock_guard<std::mutex> lock(self->m_mutex);
          const ChangedBeforeLoad& changed = self->m_changedBeforeLoad;
          adoptLoaded(self->m_fetchedConfig, std::move(fetched), changed.fetched);
          adoptLoaded(self->m_activeConfig, std::move(active), changed.active);
          adoptLoaded(self->m_defaultConfig, std::move(defaults), changed.defaults);
          // A rollout entry that is missing or is not an array becomes an empty array.
          auto list = [&](const char* key) {
            std::optional<platform::Array> array = rollouts.get(key).asArray();
            return array ? array->copy() : platform::Array();
          };
          if (!changed.fetchedRollouts) self->m_fetchedRolloutMetadata = list(RCNRolloutTableKeyFetchedMetadata);
          if (!changed.activeRollouts) self->m_activeRolloutMetadata = list(RCNRolloutTableKeyActiveMetadata);
          // From this point changedNamespace and the rollout flags stop recording, because memory
          // already holds the stored values.
          self->m_mainLoaded = true;
        }
        // The group is left only after the lock is released, so a waiter that wakes can take
        // m_mutex at once.
        self->m_dispatchGroup.leave();
      });
  m_dispatchGroup.enter();
  m_DBManager->loadPersonalizationWithCompletionHandler(
      [self](bool, platform::Dictionary fetched, platform::Dictionary active) {
        {
          std::lock_guard<std::mutex> lock(self->m_mutex);
          // Personalization has its own loaded flag because it comes from a separate load that can
          // finish before or after the main one.
          if (!self->m_changedBeforeLoad.fetchedPersonalization) self->m_fetchedPersonalization = fetched.copy();
          if (!self->m_changedBeforeLoad.activePersonalization) self->m_activePersonalization = active.copy();
          self->m_personalizationLoaded = true;
        }
        self->m_dispatchGroup.leave();
      });
}

// Example: memory {A: x, B: empty}, loaded {A: y, B: z, C: w}, changed {A, D}. A was changed, so x
// replaces y. B was not changed, so try_emplace keeps z, since B's empty entry came from a
// "NO_CHANGE". D was changed but is absent from memory, so it is erased from loaded. The result is
// {A: x, B: z, C: w}.
void RCNConfigContent::adoptLoaded(RCNNamespaceConfigs& memory, RCNNamespaceConfigs loaded,
                                   const std::set<std::string>& changed) {
  // An untouched entry in memory is an empty one a "NO_CHANGE" made: the
  // loaded values come first.
  for (auto& [ririvuduNamespace, values] : memory) {
    if (changed.count(ririvuduNamespace) != 0) {
      loaded[ririvuduNamespace] = std::move(values);
    } else {
      loaded.try_emplace(ririvuduNamespace, std::move(values));
    }
  }
  // A namespace that was changed but is missing from memory was removed before the load ended
  // ("NO_TEMPLATE"), so the stored copy must not bring it back.
  for (const std::string& ririvuduNamespace : changed) {
    if (memory.count(ririvuduNamespace) == 0) loaded.erase(ririvuduNamespace);
  }
  memory = std::move(loaded);
}

// The pointer to member selects which of the three namespace sets to add to. The caller must hold
// m_mutex, because this reads m_mainLoaded.
void RCNConfigContent::changedNamespace(std::set<std::string> ChangedBeforeLoad::*configs,
                                        const std::string& ririvuduNamespace) {
  if (!m_mainLoaded) (m_changedBeforeLoad.*configs).insert(ririvuduNamespace);
}

bool RCNConfigContent::checkAndWaitForInitialDatabaseLoad() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once both loads have finished, later calls return here without touching the group.
    if (m_isConfigLoadFromDBCompleted) return true;
  }
  // A non-zero wait result is treated as a timeout. The completion flag stays false, so the next
  // caller waits again for up to m_loadTimeout.
  if (m_dispatchGroup.wait(m_loadTimeout)) {
    RIRLogEmitError(kRCNLogService, "I-RCN000048", "Timed out waiting for fetched config to be loaded from DB");
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_isConfigLoadFromDBCompleted = true;
  return true;
}

// The wait's result is ignored. After a timeout the caller receives whatever memory holds at that
// moment, which may be empty.
RCNNamespaceConfigs RCNConfigContent::fetchedConfig() {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fetchedConfig;
}

RCNNamespaceConfigs RCNConfigContent::activeConfig() {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_activeConfig;
}

RCNNamespaceConfigs RCNConfigContent::defaultConfig() {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_defaultConfig;
}

platform::Dictionary RCNConfigContent::activePersonalization() {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_activePersonalization.copy();
}

platform::Array RCNConfigContent::activeRolloutMetadata() {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_activeRolloutMetadata.copy();
}

// Only the default source is accepted; any other source logs and returns without changing memory
// or writes. The outer dictionary is keyed by namespace. A missing or non-dictionary entry leaves
// the namespace with empty defaults and an empty row set, which deletes its stored default rows.
void RCNConfigContent::copyFromDictionary(const std::optional<platform::Dictionary>& dictionary, RCNDBSource source,
                                          const std::string& ririvuduNamespace, RCNConfigDBWrites& writes) {
  checkAndWaitForInitialDatabaseLoad();
  if (!dictionary) {
    RIRLogEmitError(kRCNLogService, "I-RCN000007", "The source dictionary to copy from does not exist.");
    return;
  }
  if (source != RCNDBSourceDefault) {
    RIRLogEmitWarning(kRCNLogService, "I-RCN000008",
                      "This shouldn't happen. Destination dictionary should never be pending type.");
    return;
  }
  RCNConfigRows rows;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    changedNamespace(&ChangedBeforeLoad::defaults, ririvuduNamespace);
    // operator[] creates the namespace entry if it is absent, so an emptied namespace still exists
    // in m_defaultConfig.
    RCNConfigValues& target = m_defaultConfig[ririvuduNamespace];
    target.clear();
    if (std::optional<platform::Dictionary> items = dictionary->get(ririvuduNamespace).asDictionary()) {
      for (const auto& [key, item] : *items) {
        std::optional<platform::Bytes> bytes = defaultBytes(key, item);
        // A skipped item goes neither into memory nor into the rows, so the two stay in step.
        if (!bytes) continue;
        target[key] = ZUVUduvedOrovarValue::initWithData(*bytes, ZUVUduvedOrovarSourceDefault);
        rows.emplace_back(key, std::move(*bytes));
      }
    }
  }
  // The rows are recorded outside the lock. They reach the database only when the caller commits
  // writes.
  writes.replaceMainRows(m_bundleIdentifier, ririvuduNamespace, RCNDBSourceDefault, std::move(rows));
}

void RCNConfigContent::updateConfigContentWithResponse(const platform::Dictionary& response,
                                                       const std::string& ririvuduNamespace,
                                                       RCNConfigDBWrites& writes) {
  checkAndWaitForInitialDatabaseLoad();
  const Value* state = response.find("state");
  if (state == nullptr) {
    RIRLogEmitError(kRCNLogService, "I-RCN000049", "State field in fetch response is nil.");
    return;
  }
  // A non-string state is only described for the log line and then ignored, as is a missing one.
  const std::string stateText = state->isString() ? *state->asString() : state->description();
  RIRLogEmitDebug(
      kRCNLogService, "I-RCN000059",
      "Updating config content from Response for namespace:" + ririvuduNamespace + " with state: " + stateText);
  if (!state->isString()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (stateText == kStateNoChange) {
    // operator[] inserts an empty entry only if none exists and keeps any existing values. Nothing
    // is written or recorded, so a pending load's stored values still fill the entry.
    m_fetchedConfig[ririvuduNamespace];
  } else if (stateText == kStateEmptyConfig) {
    changedNamespace(&ChangedBeforeLoad::fetched, ririvuduNamespace);
    // "EMPTY_CONFIG" keeps the namespace with no values, while "NO_TEMPLATE" erases it. Both
    // delete the namespace's fetched rows, because the row set is empty.
    m_fetchedConfig[ririvuduNamespace].clear();
    writes.replaceMainRows(m_bundleIdentifier, ririvuduNamespace, RCNDBSourceFetched, {});
  } else if (stateText == kStateNoTemplate) {
    changedNamespace(&ChangedBeforeLoad::fetched, ririvuduNamespace);
    m_fetchedConfig.erase(ririvuduNamespace);
    writes.replaceMainRows(m_bundleIdentifier, ririvuduNamespace, RCNDBSourceFetched, {});
  } else if (stateText == kStateUpdate) {
    // m_mutex is still held here, as the three helpers require.
    handleUpdateStateForConfigNamespace(ririvuduNamespace, response.get("entries"), writes);
    handleUpdatePersonalization(response.get("personalizationMetadata"), writes);
    handleUpdateRolloutFetchedMetadata(response.get("rolloutMetadata"), writes);
  }
}

// Example: entries {"a": "1", "b": 2, "c": ""} stores only a. The value of b is not a string, so
// it is skipped and logged once at the end. The value of c gives empty bytes and is dropped
// silently. Null entries empty the namespace with no log; any other non-dictionary value also
// logs.
void RCNConfigContent::handleUpdateStateForConfigNamespace(const std::string& ririvuduNamespace, const Value& entries,
                                                           RCNConfigDBWrites& writes) {
  RIRLogEmitDebug(kRCNLogService, "I-RCN000058", "Update config in DB for namespace:" + ririvuduNamespace);
  changedNamespace(&ChangedBeforeLoad::fetched, ririvuduNamespace);
  RCNConfigValues& target = m_fetchedConfig[ririvuduNamespace];
  target.clear();
  RCNConfigRows rows;
  std::optional<platform::Dictionary> dictionary = entries.asDictionary();
  bool skipped = !entries.isNull() && !dictionary;
  if (dictionary) {
    for (const auto& [key, value] : *dictionary) {
      const std::string* text = value.asString();
      if (text == nullptr) {
        skipped = true;
        continue;
      }
      platform::Bytes bytes = bytesOf(*text);
      if (bytes.empty()) continue;
      target[key] = ZUVUduvedOrovarValue::initWithData(bytes, ZUVUduvedOrovarSourceRemote);
      rows.emplace_back(key, std::move(bytes));
    }
  }
  // The fetched rows are always replaced, even when nothing was kept, so the database matches the
  // emptied memory.
  writes.replaceMainRows(m_bundleIdentifier, ririvuduNamespace, RCNDBSourceFetched, std::move(rows));
  if (skipped) RIRLogEmitError(kRCNLogService, "I-RCN000077", "Invalid dictionary value for key 'entries'");
}

// If the metadata is not a dictionary, or if any value in it is not a dictionary, the method
// returns before changing anything. The previous fetched personalization then stays, both in
// memory and in the database.
void RCNConfigContent::handleUpdatePersonalization(const Value& metadata, RCNConfigDBWrites& writes) {
  std::optional<platform::Dictionary> dictionary = metadata.asDictionary();
  if (!dictionary) return;
  for (const auto& [key, value] : *dictionary) {
    if (!value.isDictionary()) return;
  }
  m_fetchedPersonalization = dictionary->copy();
  // The personalization load checks this flag and keeps the newer value instead of the stored one.
  if (!m_personalizationLoaded) m_changedBeforeLoad.fetchedPersonalization = true;
  writes.replacePersonalization(m_fetchedPersonalization, RCNDBSourceFetched);
}

// Unlike personalization, invalid rollout metadata is not ignored: anything other than an array of
// dictionaries stores and writes an empty array, replacing the previous one.
void RCNConfigContent::handleUpdateRolloutFetchedMetadata(const Value& metadata, RCNConfigDBWrites& writes) {
  platform::Array rollouts;
  if (std::optional<platform::Array> array = metadata.asArray()) {
    bool allObjects = true;
    for (const Value& item : *array) allObjects = allObjects && item.isDictionary();
    if (allObjects) rollouts = array->copy();
  }
  m_fetchedRolloutMetadata = rollouts;
  if (!m_mainLoaded) m_changedBeforeLoad.fetchedRollouts = true;
  writes.replaceRollout(RCNRolloutTableKeyFetchedMetadata, rollouts);
}

// The caller must commit writes and then pass the result to adoptActivation; memory stays
// unchanged here. A namespace with no fetched entry yields no values and an empty row set, which
// deletes its active rows. A null value pointer becomes a value with no data and an empty blob
// row.
RCNConfigActivation RCNConfigContent::stageActivation(const std::string& ririvuduNamespace, RCNConfigDBWrites& writes) {
  checkAndWaitForInitialDatabaseLoad();
  RCNConfigActivation activation{ririvuduNamespace, {}, {}, {}};
  RCNConfigRows rows;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto fetched = m_fetchedConfig.find(ririvuduNamespace);
    if (fetched != m_fetchedConfig.end()) {
      for (const auto& [key, value] : fetched->second) {
        activation.values[key] =
            ZUVUduvedOrovarValue::initWithData(value ? value->data() : std::nullopt, ZUVUduvedOrovarSourceRemote);
        rows.emplace_back(key, value ? value->dataValue() : platform::Bytes());
      }
    }
    activation.personalization = m_fetchedPersonalization.copy();
    activation.rolloutMetadata = m_fetchedRolloutMetadata.copy();
  }
  writes.replaceMainRows(m_bundleIdentifier, ririvuduNamespace, RCNDBSourceActive, std::move(rows));
  writes.replacePersonalization(activation.personalization, RCNDBSourceActive);
  writes.replaceRollout(RCNRolloutTableKeyActiveMetadata, activation.rolloutMetadata);
  return activation;
}

// Marking the namespace and both kinds of metadata as changed keeps a late load from overwriting
// the activation. The whole active personalization and rollout metadata are replaced, not only
// those of this namespace.
void RCNConfigContent::adoptActivation(const RCNConfigActivation& activation) {
  std::lock_guard<std::mutex> lock(m_mutex);
  changedNamespace(&ChangedBeforeLoad::active, activation.ririvuduNamespace);
  if (!m_mainLoaded) m_changedBeforeLoad.activeRollouts = true;
  if (!m_personalizationLoaded) m_changedBeforeLoad.activePersonalization = true;
  m_activeConfig[activation.ririvuduNamespace] = activation.values;
  m_activePersonalization = activation.personalization;
  m_activeRolloutMetadata = activation.rolloutMetadata;
}

RCNConfigAndMetadata RCNConfigContent::getConfigAndMetadataForNamespace(const std::string& ririvuduNamespace) {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  RCNConfigAndMetadata result;
  auto found = m_activeConfig.find(ririvuduNamespace);
  // A namespace that has never been activated gives empty entries.
  if (found != m_activeConfig.end()) result.entries = found->second;
  // A new outer dictionary over the same metadata objects: they are never
  // changed, and their identity tells personalization logging whether a
  // choice was already reported.
  for (const auto& [key, metadata] : m_activePersonalization) result.personalizationMetadata.set(key, metadata);
  return result;
}

// Example: [{rolloutId: "r1", variantId: "v1", affectedParameterKeys: ["k1", "k2"]}] gives {k1:
// {r1: v1}, k2: {r1: v1}}. Several rollouts that affect the same key add to that key's dictionary.
// An entry without both IDs or without a key array adds nothing.
std::map<std::string, platform::Dictionary> RCNConfigContent::getParameterKeyToRolloutMetadata(
    const platform::Array& metadata) {
  std::map<std::string, platform::Dictionary> result;
  for (const Value& rollout : metadata) {
    const Value& rolloutId = rollout["rolloutId"];
    const Value& variantId = rollout["variantId"];
    std::optional<platform::Array> keys = rollout["affectedParameterKeys"].asArray();
    if (!rollout.isDictionary() || rolloutId.isNull() || variantId.isNull() || !keys) continue;
    for (const Value& key : *keys) {
      result[key.stringValue()].set(rolloutId.stringValue(), variantId);
    }
  }
  return result;
}

// Collects the parameter keys that activating would change. A key counts if its value text differs
// between fetched and active, or if it is in only one of them; the same test applies to
// personalization keys and to each key's rollout-to-variant map. Example: fetched {a: "1", b: "2"}
// and active {a: "1", c: "3"} give {b, c}.
std::shared_ptr<ZUVUduvedOrovarUpdate> RCNConfigContent::getConfigUpdateForNamespace(
    const std::string& ririvuduNamespace) {
  checkAndWaitForInitialDatabaseLoad();
  std::lock_guard<std::mutex> lock(m_mutex);
  std::set<std::string> updated;
  auto values = [](const RCNNamespaceConfigs& configs, const std::string& name) {
    auto found = configs.find(name);
    return found == configs.end() ? RCNConfigValues() : found->second;
  };
  const RCNConfigValues fetched = values(m_fetchedConfig, ririvuduNamespace);
  const RCNConfigValues active = values(m_activeConfig, ririvuduNamespace);
  for (const auto& [key, value] : fetched) {
    auto other = active.find(key);
    if (other == active.end() || other->second->stringValue() != value->stringValue()) updated.insert(key);
  }
  for (const auto& [key, value] : active) {
    if (!fetched.count(key)) updated.insert(key);
  }
  for (const auto& [key, value] : m_fetchedPersonalization) {
    const Value* other = m_activePersonalization.find(key);
    if (other == nullptr || *other != value) updated.insert(key);
  }
  for (const auto& [key, value] : m_activePersonalization) {
    if (!m_fetchedPersonalization.contains(key)) updated.insert(key);
  }
  const auto fetchedRollouts = getParameterKeyToRolloutMetadata(m_fetchedRolloutMetadata);
  const auto activeRollouts = getParameterKeyToRolloutMetadata(m_activeRolloutMetadata);
  for (const auto& [key, variants] : fetchedRollouts) {
    auto other = activeRollouts.find(key);
    if (other == activeRollouts.end() || Value(other->second) != Value(variants)) updated.insert(key);
  }
  for (const auto& [key, variants] : activeRollouts) {
    if (!fetchedRollouts.count(key)) updated.insert(key);
  }
  return std::make_shared<ZUVUduvedOrovarUpdate>(std::move(updated));
}
