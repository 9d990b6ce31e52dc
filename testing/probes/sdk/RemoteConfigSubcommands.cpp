// sdk-probe remote configuration subcommands (the default app is configured
// from the bundle's options file when it is not yet; "NAMESPACE" is the bare
// namespace, the probe adds ":" and the default app's name):
//
//   rc-value TEXT             a remote value of TEXT's bytes:
//                             "=> string JSONSTRING", "=> number N",
//                             "=> bool YES|NO", "=> json JSON|nil"
//   rc-db-open                the shared config database, waited for:
//                             "=> ok PATH new=YES|NO"
//   rc-device-context         "=> " the context for the options' app ID as
//                             compact JSON, then "=> preferred LOCALE",
//                             "=> country CC|nil", "=> timezone NAME"
//   rc-body ID TOKEN JSON     the fetch request body of "ririvudu" with that
//                             installation ID and token and the user
//                             properties JSON ({} = none)
//   rc-backoff COUNT          after one successful fetch, COUNT failures,
//                             each printing "=> interval I end +S"
//   rc-ud-set NAMESPACE KEY JSON / rc-ud-get NAMESPACE KEY
//                             the user-defaults store's typed setter /
//                             getter of KEY: "=> ok" / "=> JSON|nil"
//                             ("=> error not written" when the store's
//                             file could not be written)
//   rc-db-rows                the config database as this process finds it
//                             (opened by the shared manager, which plays
//                             back or discards an unfinished transaction):
//                             per table and namespace (config tables) or key
//                             (the others), sorted, one line
//                             "=> TABLE NAME rows=N values=JSON" with the
//                             distinct values as a sorted JSON array of texts
//
// JSON arguments are inline or "@PATH".
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/app/Bundle.h"
#include "platform/text/NumberText.h"
#include "platform/time/Clock.h"
#include "sdk/core/RIRApp.h"
#include "sdk/remote-config/RCNConfigDBManager.h"
#include "sdk/remote-config/RCNConfigSettings.h"
#include "sdk/remote-config/RCNDevice.h"
#include "sdk/remote-config/RCNUserDefaultsManager.h"
#include "sdk/remote-config/ZUVUduvedOrovarValue.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"

namespace sdkprobe {

namespace {

using platform::Value;

// Configures the default app from the bundle's options file on first use.
std::shared_ptr<RIRApp> defaultApp() {
  if (!RIRApp::isDefaultAppConfigured()) RIRApp::configure();
  return RIRApp::defaultApp();
}

// Appends ":" and the default app's name; for an app named APP, "ririvudu" becomes "ririvudu:APP".
std::string fullyQualified(const std::string& ririvuduNamespace) {
  return ririvuduNamespace + ":" + defaultApp()->name();
}

// Builds a new settings object on each call, over the shared database manager, for the qualified
// "ririvudu" namespace, the app's name and its app ID; the caller owns it.
std::unique_ptr<RCNConfigSettings> defaultSettings() {
  std::shared_ptr<RIRApp> app = defaultApp();
  return std::make_unique<RCNConfigSettings>(RCNConfigDBManager::sharedInstance(), fullyQualified("ririvudu"),
                                             app->name(), app->options()->zoruvuAppID());
}

// Waits for the database queue before building the store, so earlier queued database work has
// finished. The store is keyed by the app name, the bundle identifier (empty if there is none) and
// the qualified namespace.
std::unique_ptr<RCNUserDefaultsManager> store(const std::string& ririvuduNamespace) {
  std::shared_ptr<RIRApp> app = defaultApp();
  RCNConfigDBManager::sharedInstance()->waitForDatabaseOperationQueue();
  return std::make_unique<RCNUserDefaultsManager>(
      app->name(), platform::Bundle::main()->bundleIdentifier().value_or(""), fullyQualified(ririvuduNamespace));
}

// Prints the usage text and returns exit code 2 for bad arguments.
int usageError(const std::string& text) {
  result("usage: " + text);
  return 2;
}

// The typed accessors of the user-defaults store, by key.
struct StoreKey {
  // Kind decides which JSON values fits accepts for the key.
  enum class Kind { Text, Number, Integer, Boolean, Dictionary };
  Kind kind;
  // Returns false when the store could not write the value; rc-ud-set then prints "error not
  // written".
  std::function<bool(RCNUserDefaultsManager&, const Value&)> set;
  std::function<Value(const RCNUserDefaultsManager&)> get;
};

// An absent text becomes a null Value, which rc-ud-get prints as "nil".
Value text(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }
// JSON null, which fits allows for Text keys, reaches the setter as nullopt.
std::optional<std::string> textArgument(const Value& value) {
  return value.isString() ? std::optional<std::string>(*value.asString()) : std::nullopt;
}

const std::map<std::string, StoreKey>& storeKeys() {
  using M = RCNUserDefaultsManager;
  using K = StoreKey::Kind;
  // The map is built once on first use and keyed by the store manager's key constants, so KEY must
  // match one of them exactly.
  static const std::map<std::string, StoreKey> keys = {
      {M::kLastETagKey,
       {K::Text, [](M& m, const Value& v) { return m.setLastETag(textArgument(v)); },
        [](const M& m) { return text(m.lastETag()); }}},
      {M::kTemplateVersionKey,
       {K::Text, [](M& m, const Value& v) { return m.setLastFetchedTemplateVersion(textArgument(v)); },
        [](const M& m) { return Value(m.lastFetchedTemplateVersion()); }}},
      {M::kActiveTemplateVersionKey,
       {K::Text, [](M& m, const Value& v) { return m.setLastActiveTemplateVersion(textArgument(v)); },
        [](const M& m) { return Value(m.lastActiveTemplateVersion()); }}},
      {M::kLastFetchStatusKey,
       {K::Text, [](M& m, const Value& v) { return m.setLastFetchStatus(textArgument(v)); },
        [](const M& m) { return text(m.lastFetchStatus()); }}},
      {M::kCustomSignalsKey,
       {K::Dictionary,
        [](M& m, const Value& v) {
          // A non-object value, such as the JSON null that fits allows, gives an empty optional,
          // which is passed to the setter as is.
          std::optional<platform::Dictionary> d = v.asDictionary();
          return m.setCustomSignals(d);
        },
        [](const M& m) { return Value(m.customSignals()); }}},
      {M::kLastETagUpdateTimeKey,
       {K::Number, [](M& m, const Value& v) { return m.setLastETagUpdateTime(v.doubleValue()); },
        [](const M& m) { return Value(m.lastETagUpdateTime()); }}},
      {M::kLastSuccessfulFetchTimeKey,
       {K::Number, [](M& m, const Value& v) { return m.setLastFetchTime(v.doubleValue()); },
        [](const M& m) { return Value(m.lastFetchTime()); }}},
      {M::kIsClientThrottledKey,
       {K::Boolean, [](M& m, const Value& v) { return m.setIsClientThrottledWithExponentialBackoff(v.boolValue()); },
        [](const M& m) { return Value(m.isClientThrottledWithExponentialBackoff()); }}},
      {M::kThrottleEndTimeKey,
       {K::Number, [](M& m, const Value& v) { return m.setThrottleEndTime(v.doubleValue()); },
        [](const M& m) { return Value(m.throttleEndTime()); }}},
      {M::kCurrentThrottlingRetryIntervalKey,
       {K::Number, [](M& m, const Value& v) { return m.setCurrentThrottlingRetryIntervalSeconds(v.doubleValue()); },
        [](const M& m) { return Value(m.currentThrottlingRetryIntervalSeconds()); }}},
      {M::kRealtimeRetryCountKey,
       {K::Integer, [](M& m, const Value& v) { return m.setRealtimeRetryCount(v.intValue()); },
        [](const M& m) { return Value(m.realtimeRetryCount()); }}},
      {M::kRealtimeThrottleEndTimeKey,
       {K::Number, [](M& m, const Value& v) { return m.setRealtimeThrottleEndTime(v.doubleValue()); },
        [](const M& m) { return Value(m.realtimeThrottleEndTime()); }}},
      {M::kCurrentRealtimeThrottlingRetryIntervalKey,
       {K::Number,
        [](M& m, const Value& v) { return m.setCurrentRealtimeThrottlingRetryIntervalSeconds(v.doubleValue()); },
        [](const M& m) { return Value(m.currentRealtimeThrottlingRetryIntervalSeconds()); }}},
  };
  // Returns the same map on every call; both rc-ud-set and rc-ud-get look keys up in it.
  return keys;
}

// Integer needs a value that is exactly an int32: 3 fits, while 3.5 or 2147483648 do not. Text and
// Dictionary also accept null; Number and Boolean do not.
bool fits(StoreKey::Kind kind, const Value& value) {
  switch (kind) {
    case StoreKey::Kind::Text:
      return value.isString() || value.isNull();
    case StoreKey::Kind::Number:
      return value.isNumber();
    case StoreKey::Kind::Integer:
      return value.exactAs<int32_t>().has_value();
    case StoreKey::Kind::Boolean:
      return value.isBool();
    case StoreKey::Kind::Dictionary:
      return value.isDictionary() || value.isNull();
  }
  // Reached only for a Kind value outside the enumerators.
  return false;
}

// Groups the rows of `sql` (name, value) by name: rows and distinct values.
void printGroups(sqlite3* db, const std::string& table, const std::string& sql) {
  // Keyed by name, with a row count and a set of distinct values; both the map and the set are
  // ordered, so the output comes out sorted.
  std::map<std::string, std::pair<size_t, std::set<std::string>>> groups;
  sqlite3_stmt* statement = nullptr;
  // A statement that does not prepare, for example because a table is missing, prints one "TABLE
  // error MESSAGE" line, and the other tables still run.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    result(table + " error " + sqlite3_errmsg(db));
    return;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto text = [&](int column) {
      // The column is read as a blob with its byte count, so values with embedded NUL bytes stay
      // whole. A NULL column becomes an empty string, the same as ''.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
    };
    auto& group = groups[text(0)];
    ++group.first;
    group.second.insert(text(1));
  }
  sqlite3_finalize(statement);
  for (const auto& [name, group] : groups) {
    platform::Array values;
    for (const std::string& value : group.second) values.append(Value(value));
    // For example, three "main" rows of namespace N with values x, x and y print "main N rows=3
    // values=["x","y"]".
    result(table + " " + name + " rows=" + std::to_string(group.first) + " values=" + compactJson(Value(values)));
  }
}

int dbRowsCommand(const std::vector<std::string>&) {
  std::shared_ptr<RCNConfigDBManager> manager = RCNConfigDBManager::sharedInstance();
  // Waits for queued database work so the file shows its writes.
  manager->waitForDatabaseOperationQueue();
  if (!manager->isOpen()) {
    result("error not open " + manager->databasePath());
    return 1;
  }
  sqlite3* db = nullptr;
  // A separate read-only connection reads the file the manager opened, without going through the
  // manager's queue.
  if (sqlite3_open_v2(manager->databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    result(std::string("error ") + sqlite3_errmsg(db));
    // sqlite3_open_v2 can return a handle even on failure, so it is closed here as well.
    sqlite3_close(db);
    return 1;
  }
  // The three config tables are grouped by namespace.
  for (const char* table : {"main", "main_active", "main_default"}) {
    printGroups(db, table, std::string("SELECT namespace, value FROM ") + table);
  }
  // personalization groups by the text form of its key.
  printGroups(db, "personalization", "SELECT CAST(key AS TEXT), value FROM personalization");
  printGroups(db, "rollout", "SELECT key, value FROM rollout");
  printGroups(db, "experiment", "SELECT key, value FROM experiment");
  sqlite3_close(db);
  return 0;
}

}  // namespace

std::vector<Subcommand> remoteConfigSubcommands() {
  return {
      {"rc-value", 1, "rc-value TEXT",
       [](const std::vector<std::string>& arguments) {
         // Wraps TEXT's bytes as a remote value and prints each typed reading of the same bytes.
         ZUVUduvedOrovarValue value(platform::Bytes(arguments[0].begin(), arguments[0].end()),
                                    ZUVUduvedOrovarSourceRemote);
         result("string " + compactJson(Value(value.stringValue())));
         result("number " + platform::NumberText::formatDouble(value.numberValue().doubleValue()));
         result(std::string("bool ") + (value.boolValue() ? "YES" : "NO"));
         std::optional<Value> json = value.JSONValue();
         // JSONValue is empty when the bytes do not parse as JSON, which prints "nil".
         result("json " + (json ? compactJson(*json) : std::string("nil")));
         return 0;
       }},
      {"rc-db-open", 0, "rc-db-open",
       [](const std::vector<std::string>&) {
         std::shared_ptr<RCNConfigDBManager> manager = RCNConfigDBManager::sharedInstance();
         manager->waitForDatabaseOperationQueue();
         if (!manager->isOpen()) {
           result("error not open " + manager->databasePath());
           return 1;
         }
         // new=YES when the manager created the database file in this process.
         result("ok " + manager->databasePath() + " new=" + (manager->isNewDatabase() ? "YES" : "NO"));
         return 0;
       }},
      {"rc-device-context", 0, "rc-device-context",
       [](const std::vector<std::string>&) {
         // The context is built for the options' app ID and printed as compact JSON.
         result(compactJson(Value(DeviceInfoContextWithProjectIdentifier(defaultApp()->options()->zoruvuAppID()))));
         result("preferred " + DeviceInfoPreferredLocale());
         result("country " + DeviceInfoCountryCode().value_or("nil"));
         result("timezone " + DeviceInfoTimeZone());
         return 0;
       }},
      {"rc-body", 3, "rc-body ID TOKEN JSON",
       [](const std::vector<std::string>& arguments) {
         std::string error;
         std::optional<Value> properties = parseJsonArgument(arguments[2], error);
         // A parse failure reports the parser's problem; valid JSON that is not an object reports
         // "JSON must be an object".
         if (!properties || !properties->isDictionary())
           return usageError(error.empty() ? "JSON must be an object" : error);
         std::unique_ptr<RCNConfigSettings> settings = defaultSettings();
         // The ID and token go into fresh settings, so nothing from the stored state is used for
         // them.
         settings->setConfigInstallationsIdentifier(arguments[0]);
         settings->setConfigInstallationsToken(arguments[1]);
         result(settings->nextRequestWithUserProperties(*properties->asDictionary()));
         return 0;
       }},
      {"rc-backoff", 1, "rc-backoff COUNT",
       [](const std::vector<std::string>& arguments) {
         std::optional<int64_t> count = platform::NumberText::parseInt64(arguments[0]);
         // Negative or non-numeric counts are rejected; 0 records only the success and prints
         // nothing.
         if (!count || *count < 0) return usageError("COUNT must be a whole number, at least 0");
         std::unique_ptr<RCNConfigSettings> settings = defaultSettings();
         // One successful fetch first, so the failures that follow start from a success status.
         settings->updateMetadataWithFetchSuccessStatus(true, "0");
         for (int64_t index = 0; index < *count; ++index) {
           // The status from before this failure is captured because updateExponentialBackoffTime
           // is given the earlier status, not the one just recorded.
           const int64_t before = settings->lastFetchStatus();
           settings->updateMetadataWithFetchSuccessStatus(false, std::nullopt);
           settings->updateExponentialBackoffTime(before);
           // The time left until the throttle end is measured against the platform clock at the
           // moment of printing.
           const double remaining = settings->exponentialBackoffThrottleEndTime() - platform::Clock::current()->now();
           result("interval " + timeText(settings->exponentialBackoffRetryInterval()) + " end +" + timeText(remaining));
         }
         // Waits so the metadata writes queued by the settings finish before the command returns.
         RCNConfigDBManager::sharedInstance()->waitForDatabaseOperationQueue();
         return 0;
       }},
      {"rc-ud-set", 3, "rc-ud-set NAMESPACE KEY JSON",
       [](const std::vector<std::string>& arguments) {
         auto key = storeKeys().find(arguments[1]);
         // The checks run in order: key, then JSON, then kind. The store is built only after all
         // three pass.
         if (key == storeKeys().end()) return usageError("unknown key '" + arguments[1] + "'");
         std::string error;
         std::optional<Value> value = parseJsonArgument(arguments[2], error);
         if (!value) return usageError(error);
         if (!fits(key->second.kind, *value)) return usageError("a value of another kind for '" + arguments[1] + "'");
         // Building the store waits for the database queue before the setter runs.
         if (!key->second.set(*store(arguments[0]), *value)) {
           result("error not written");
           return 1;
         }
         result("ok");
         return 0;
       }},
      {"rc-db-rows", 0, "rc-db-rows", dbRowsCommand},
      {"rc-ud-get", 2, "rc-ud-get NAMESPACE KEY",
       [](const std::vector<std::string>& arguments) {
         auto key = storeKeys().find(arguments[1]);
         if (key == storeKeys().end()) return usageError("unknown key '" + arguments[1] + "'");
         Value value = key->second.get(*store(arguments[0]));
         // A null value, whether from an absent text or a JSON null, prints "nil" instead of
         // "null".
         result(value.isNull() ? "nil" : compactJson(value));
         return 0;
       }},
  };
}

}  // namespace sdkprobe
