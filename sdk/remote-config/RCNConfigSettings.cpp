/*
 * Holds the fetch and realtime-stream bookkeeping of one config namespace across three stores:
 * fields guarded by a recursive mutex, the user-defaults manager (template versions, ETag, fetch
 * time, realtime back-off end, interval and retry count, custom signals), and the database's
 * metadata row. The constructor seeds fields from user defaults, and loadConfigFromMetadataTable
 * then copies the rest from the database row. A fetch result goes through
 * updateMetadataWithFetchSuccessStatus, which records times and status and rewrites the whole row
 * via updateMetadataTable. The fetch back-off lives only in memory, while the realtime back-off is
 * written to user defaults on each change. nextRequestWithUserProperties builds the fetch body
 * from this state.
 */
#include "sdk/remote-config/RCNConfigSettings.h"

#include <algorithm>

#include "platform/app/Bundle.h"
#include "platform/crypto/RandomSource.h"
#include "platform/storage/Json.h"
#include "platform/time/Clock.h"
#include "platform/time/Iso8601.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/RCNDevice.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

using platform::Value;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Inside single quotes: "\" and "'" escaped.
std::string singleQuoted(const std::optional<std::string>& text) {
  // An absent text gives ''; the text ab's gives 'ab\'s', since every backslash or single quote
  // gets one backslash before it.
  std::string result = "'";
  for (char c : text.value_or("")) {
    if (c == '\\' || c == '\'') result += '\\';
    result += c;
  }
  return result + "'";
}

// The next back-off end: half an interval more or less, by one random draw.
double jitteredEnd(double now, double interval) {
  // One random bit picks the sign, so the end is either now + 1.5 × interval or now + 0.5 ×
  // interval; with an interval of 60 that is now + 90 or now + 30.
  const double sign = (platform::RandomSource::current()->uint32() & 1) != 0 ? 1 : -1;
  return now + interval + sign * 0.5 * interval;
}

// A value the JSON writer rejects gives nullopt, and callers then leave that field out of the
// request body.
std::optional<std::string> compactJSON(const Value& value) {
  platform::Result<std::string> text = platform::Json::serialize(value);
  if (!text.ok()) return std::nullopt;
  return text.value();
}

}  // namespace

// Every time comparison in this file reads this one clock, so the stored times and the current
// time come from the same source.
double RCNConfigSettings::now() { return platform::Clock::current()->now(); }

RCNConfigSettings::RCNConfigSettings(std::shared_ptr<RCNConfigDBManager> manager, std::string ririvuduNamespace,
                                     std::string ririvuduAppName, std::optional<std::string> zoruvuAppID)
    : m_DBManager(std::move(manager)),
      m_namespace(std::move(ririvuduNamespace)),
      m_zoruvuAppID(std::move(zoruvuAppID)) {
  // A missing identifier only logs a notice; the empty string that replaces it still keys the
  // user-defaults manager and the metadata rows.
  std::optional<std::string> bundleIdentifier = platform::Bundle::main()->bundleIdentifier();
  if (!bundleIdentifier) {
    RIRLogEmitNotice(kRCNLogService, "I-RCN000038",
                     "Main bundle identifier is missing. Remote Config might not work properly.");
  }
  m_bundleIdentifier = bundleIdentifier.value_or("");
  m_userDefaultsManager = std::make_unique<RCNUserDefaultsManager>(ririvuduAppName, m_bundleIdentifier, m_namespace);
  // The reset has to run before the reads below, so that a fresh database starts from defaults
  // instead of values left over from the old one.
  if (m_DBManager && m_DBManager->isNewDatabase()) {
    RIRLogEmitNotice(kRCNLogService, "I-RCN000072", "New config database created. Resetting user defaults.");
    m_userDefaultsManager->resetUserDefaults();
  }
  m_lastFetchedTemplateVersion = m_userDefaultsManager->lastFetchedTemplateVersion();
  m_lastActiveTemplateVersion = m_userDefaultsManager->lastActiveTemplateVersion();
  m_realtimeExponentialBackoffRetryInterval = m_userDefaultsManager->currentRealtimeThrottlingRetryIntervalSeconds();
  // An end stored further out than any wait allowed now (an earlier
  // process's) would hold the stream off for good.
  m_realtimeExponentialBackoffThrottleEndTime =
      std::min(m_userDefaultsManager->realtimeThrottleEndTime(), now() + kMaximumServerWait);
  m_realtimeRetryCount = m_userDefaultsManager->realtimeRetryCount();
}

std::optional<platform::Dictionary> RCNConfigSettings::loadConfigFromMetadataTable() {
  // Without a database manager nothing is read, and every field keeps the value the constructor
  // gave it.
  if (!m_DBManager) return std::nullopt;
  platform::Dictionary metadata = m_DBManager->loadMetadataWithBundleIdentifier(m_bundleIdentifier, m_namespace);
  // The version stored with the active rows wins over the user-defaults copy,
  // which a kill right after the activation's commit leaves behind.
  if (std::optional<std::string> active = m_DBManager->loadActiveTemplateVersion(m_namespace);
      active && *active != lastActiveTemplateVersion()) {
    setLastActiveTemplateVersion(*active);
  }
  // Each field below is replaced only when its key is present with the expected kind; a missing or
  // mistyped key leaves the current value in place.
  Lock lock(m_mutex);
  if (auto context = metadata.get(RCNKeyDeviceContext).asDictionary()) m_deviceContext = context->copy();
  if (auto variables = metadata.get(RCNKeyAppContext).asDictionary()) m_customVariables = variables->copy();
  if (auto times = metadata.get(RCNKeySuccessFetchTime).asArray()) m_successFetchTimes = times->copy();
  if (auto times = metadata.get(RCNKeyFailureFetchTime).asArray()) m_failureFetchTimes = times->copy();
  // Status and error are written to the row as decimal strings (see updateMetadataTable) and read
  // back here as integers.
  if (const Value* status = metadata.find(RCNKeyLastFetchStatus)) m_lastFetchStatus = status->longLongValue();
  if (const Value* error = metadata.find(RCNKeyLastFetchError)) m_lastFetchError = error->longLongValue();
  if (const Value* time = metadata.find(RCNKeyLastApplyTime)) m_lastApplyTimeInterval = time->doubleValue();
  if (const Value* time = metadata.find(RCNKeyLastSetDefaultsTime)) m_lastSetDefaultsTimeInterval = time->doubleValue();
  return metadata.copy();
}

bool RCNConfigSettings::updateMetadataWithFetchSuccessStatus(bool success,
                                                             const std::optional<std::string>& templateVersion) {
  RIRLogEmitDebug(kRCNLogService, "I-RCN000056", "Updating metadata with fetch result.");
  // Stays true on the failure path; on success it turns false if either the fetch-time write or
  // the template-version write to user defaults fails.
  bool stored = true;
  {
    Lock lock(m_mutex);
    // This call locks the same mutex again, which is allowed because the mutex is recursive.
    updateFetchTimeWithSuccessFetch(success);
    m_lastFetchStatus = success ? ZUVUduvedOrovarFetchStatusSuccess : ZUVUduvedOrovarFetchStatusFailure;
    // A success resets the error code to unknown, and a failure records an internal error.
    m_lastFetchError = success ? kZUVUduvedOrovarErrorUnknown : kZUVUduvedOrovarErrorInternalError;
    if (success) {
      stored = updateLastFetchTimeInterval(now());
      m_deviceContext = DeviceInfoContextWithProjectIdentifier(m_zoruvuAppID);
      // When the version is absent, the in-memory fetched version keeps its previous value.
      if (templateVersion) m_lastFetchedTemplateVersion = *templateVersion;
      stored = m_userDefaultsManager->setLastFetchedTemplateVersion(templateVersion) && stored;
    }
  }
  // Runs after the lock scope ends, on success and on failure, so failure times and status reach
  // the database too.
  updateMetadataTable();
  return stored;
}

void RCNConfigSettings::updateFetchTimeWithSuccessFetch(bool success) {
  // Each call appends the current time to exactly one of the two arrays.
  Lock lock(m_mutex);
  (success ? m_successFetchTimes : m_failureFetchTimes).append(Value(now()));
}

void RCNConfigSettings::updateMetadataTable() {
  Lock lock(m_mutex);
  // The first value that is not a valid JSON object logs its own message and stops the write,
  // leaving the stored row unchanged.
  const std::pair<const Value, std::pair<const char*, const char*>> checks[] = {
      {Value(m_customVariables), {"I-RCN000028", "Invalid custom variables to be serialized."}},
      {Value(m_deviceContext), {"I-RCN000029", "Invalid device context to be serialized."}},
      {Value(m_successFetchTimes), {"I-RCN000031", "Invalid success fetch times to be serialized."}},
      {Value(m_failureFetchTimes), {"I-RCN000032", "Invalid failure fetch times to be serialized."}},
  };
  for (const auto& [value, line] : checks) {
    if (!platform::Json::isValidJSONObject(value)) {
      RIRLogEmitError(kRCNLogService, line.first, line.second);
      return;
    }
  }
  platform::JsonWriteOptions pretty;
  pretty.pretty = true;
  auto serialized = [&](const Value& value) { return platform::Json::serializeData(value, pretty); };
  platform::Result<platform::Bytes> appContext = serialized(Value(m_customVariables));
  platform::Result<platform::Bytes> deviceContext = serialized(Value(m_deviceContext));
  // The per-namespace digest is always written as an empty dictionary.
  platform::Result<platform::Bytes> digest = serialized(Value(platform::Dictionary()));
  platform::Result<platform::Bytes> successTimes = serialized(Value(m_successFetchTimes));
  platform::Result<platform::Bytes> failureTimes = serialized(Value(m_failureFetchTimes));
  // The old row is replaced only by a complete new one.
  if (!appContext.ok() || !deviceContext.ok() || !digest.ok() || !successTimes.ok() || !failureTimes.ok()) return;
  platform::Dictionary row;
  row.set(RCNKeyBundleIdentifier, Value(m_bundleIdentifier));
  row.set(RCNKeyNamespace, Value(m_namespace));
  row.set(RCNKeyFetchTime, Value(lastFetchTimeInterval()));
  row.set(RCNKeyDigestPerNamespace, Value::data(digest.value()));
  row.set(RCNKeyDeviceContext, Value::data(deviceContext.value()));
  row.set(RCNKeyAppContext, Value::data(appContext.value()));
  row.set(RCNKeySuccessFetchTime, Value::data(successTimes.value()));
  row.set(RCNKeyFailureFetchTime, Value::data(failureTimes.value()));
  // Stored as strings, which loadConfigFromMetadataTable turns back into integers with
  // longLongValue.
  row.set(RCNKeyLastFetchStatus, Value(std::to_string(m_lastFetchStatus)));
  row.set(RCNKeyLastFetchError, Value(std::to_string(m_lastFetchError)));
  row.set(RCNKeyLastApplyTime, Value(m_lastApplyTimeInterval));
  row.set(RCNKeyLastSetDefaultsTime, Value(m_lastSetDefaultsTimeInterval));
  // Without a database manager, the checks and serialization still run but nothing is stored.
  if (m_DBManager) m_DBManager->replaceMetadataTableWithValues(row);
}

void RCNConfigSettings::updateExponentialBackoffTime(int64_t statusBeforeFailure) {
  Lock lock(m_mutex);
  if (m_exponentialBackoffRetryInterval == 0 || statusBeforeFailure == ZUVUduvedOrovarFetchStatusSuccess) {
    RIRLogEmitDebug(kRCNLogService, "I-RCN000057", "Throttling: Entering exponential backoff mode.");
    m_exponentialBackoffRetryInterval = kInitialBackoffInterval;
  } else {
    RIRLogEmitDebug(kRCNLogService, "I-RCN000057", "Throttling: Updating throttling interval.");
    if (m_exponentialBackoffRetryInterval * 2 < kMaximumBackoffInterval) m_exponentialBackoffRetryInterval *= 2;
  }
  // Only the in-memory end changes here; shouldThrottle compares against it, and nothing in this
  // file persists it.
  m_exponentialBackoffThrottleEndTime = jitteredEnd(now(), m_exponentialBackoffRetryInterval);
}

void RCNConfigSettings::updateRealtimeExponentialBackoffTime() {
  Lock lock(m_mutex);
  // An interval of 0 (nothing failed since the last success) cannot double.
  if (m_realtimeRetryCount == 0 || m_realtimeExponentialBackoffRetryInterval <= 0) {
    RIRLogEmitDebug(kRCNLogService, "I-RCN000058", "Throttling: Entering exponential Realtime backoff mode.");
    m_realtimeExponentialBackoffRetryInterval = kInitialBackoffInterval;
  } else {
    RIRLogEmitDebug(kRCNLogService, "I-RCN000058", "Throttling: Updating Realtime throttling interval.");
    if (m_realtimeExponentialBackoffRetryInterval * 2 < kMaximumBackoffInterval) {
      m_realtimeExponentialBackoffRetryInterval *= 2;
    }
  }
  // A longer wait the service asked for stays.
  m_realtimeExponentialBackoffThrottleEndTime = std::max(m_realtimeExponentialBackoffThrottleEndTime,
                                                         jitteredEnd(now(), m_realtimeExponentialBackoffRetryInterval));
  // Both values are written to user defaults so that the next process's constructor reads them
  // back, clamping the end to at most kMaximumServerWait from its start.
  m_userDefaultsManager->setRealtimeThrottleEndTime(m_realtimeExponentialBackoffThrottleEndTime);
  m_userDefaultsManager->setCurrentRealtimeThrottlingRetryIntervalSeconds(m_realtimeExponentialBackoffRetryInterval);
}

void RCNConfigSettings::updateRealtimeBackoffTimeWithInterval(double seconds) {
  Lock lock(m_mutex);
  // A negative wait becomes 0 and one above kMaximumServerWait is cut to it; unlike the
  // exponential update, this replaces the end even when the stored end is later.
  m_realtimeExponentialBackoffThrottleEndTime = now() + std::clamp(seconds, 0.0, kMaximumServerWait);
  m_userDefaultsManager->setRealtimeThrottleEndTime(m_realtimeExponentialBackoffThrottleEndTime);
}

void RCNConfigSettings::databaseWasRecreated() {
  // Clearing the ETag and setting the fetch time to 0 makes hasMinimumFetchIntervalElapsed return
  // true and shouldThrottle return false until the next fetch.
  RIRLogEmitNotice(kRCNLogService, "I-RCN000083",
                   "Config database created anew. Forgetting the stored ETag and fetch time of " + m_namespace + ".");
  m_userDefaultsManager->removeLastETag();
  m_userDefaultsManager->setLastFetchTime(0);
}

double RCNConfigSettings::getRealtimeBackoffInterval() const {
  Lock lock(m_mutex);
  // Negative once the end has passed; the caller decides what a non-positive wait means.
  return m_realtimeExponentialBackoffThrottleEndTime - now();
}

bool RCNConfigSettings::shouldThrottle() const {
  Lock lock(m_mutex);
  // Throttles only when a fetch has happened, the last status was not success, and the back-off
  // end is still in the future.
  return lastFetchTimeInterval() > 0 && m_lastFetchStatus != ZUVUduvedOrovarFetchStatusSuccess &&
         m_exponentialBackoffThrottleEndTime - now() > 0;
}

bool RCNConfigSettings::hasMinimumFetchIntervalElapsed(double minimumFetchInterval) const {
  const double last = lastFetchTimeInterval();
  // A fetch time of 0 means none is recorded, so a fetch is allowed at once.
  if (last == 0) return true;
  // The comparison is strict: with the last fetch at 100, now at 160 and a minimum of 60, the
  // difference equals 60, so the result is false.
  return now() - last > minimumFetchInterval;
}

std::string RCNConfigSettings::nextRequestWithUserProperties(
    const std::optional<platform::Dictionary>& userProperties) const {
  Lock lock(m_mutex);
  // The body is brace-wrapped pairs with bare keys and single-quoted values; only the analytics
  // user properties and custom signals go in as compact JSON.
  std::string body = "{";
  body += "app_instance_id:" + singleQuoted(m_configInstallationsIdentifier);
  body += ", app_instance_id_token:" + singleQuoted(m_configInstallationsToken);
  body += ", app_id:" + singleQuoted(m_zoruvuAppID);
  body += ", country_code:" + singleQuoted(DeviceInfoCountryCode());
  body += ", language_code:" + singleQuoted(DeviceInfoPreferredLocale());
  body += ", platform_version:" + singleQuoted(ZULAppEnvironmentUtil::systemVersion());
  body += ", time_zone:" + singleQuoted(DeviceInfoTimeZone());
  body += ", package_name:" + singleQuoted(m_bundleIdentifier);
  body += ", app_version:" + singleQuoted(DeviceInfoAppVersion());
  body += ", app_build:" + singleQuoted(DeviceInfoAppBuild());
  body += ", sdk_version:" + singleQuoted(DeviceInfoSDKVersion());
  if (userProperties && !userProperties->empty()) {
    platform::Dictionary remaining = userProperties->copy();
    if (const Value* firstOpen = userProperties->find("_fot")) {
      // The _fot value is divided by 1000 with integer truncation before formatting, so 5999
      // becomes 5 seconds.
      const int64_t seconds = firstOpen->longLongValue() / 1000;
      body += ", first_open_time:" + singleQuoted(platform::Iso8601::format(static_cast<double>(seconds)));
      // Removed so the first-open time is not sent a second time among the analytics properties.
      remaining.remove("_fot");
    }
    if (!remaining.empty()) {
      // When serialization fails, the field is left out and nothing is logged.
      if (std::optional<std::string> json = compactJSON(Value(remaining))) {
        body += ", analytics_user_properties:" + *json;
      }
    }
  }
  // Custom signals are read from user defaults on each call, not from a field, so the latest
  // setCustomSignals is always used.
  platform::Dictionary signals = m_userDefaultsManager->customSignals();
  if (!signals.empty()) {
    if (std::optional<std::string> json = compactJSON(Value(signals))) {
      body += ", custom_signals:" + *json;
      RIRLogEmitLazy(ZULLoggerLevelDebug, kRCNLogService, "I-RCN000078", [&] {
        platform::Array keys;
        for (const std::string& key : signals.keys()) keys.append(Value(key));
        return "Keys of custom signals during fetch: " + Value(keys).description();
      });
    }
  }
  return body + "}";
}

// --- fields ------------------------------------------------------------------------------------

platform::Array RCNConfigSettings::successFetchTimes() const {
  Lock lock(m_mutex);
  return m_successFetchTimes.copy();
}
platform::Array RCNConfigSettings::failureFetchTimes() const {
  Lock lock(m_mutex);
  return m_failureFetchTimes.copy();
}
platform::Dictionary RCNConfigSettings::deviceContext() const {
  Lock lock(m_mutex);
  return m_deviceContext.copy();
}
platform::Dictionary RCNConfigSettings::customVariables() const {
  Lock lock(m_mutex);
  return m_customVariables.copy();
}
void RCNConfigSettings::setCustomVariables(const platform::Dictionary& variables) {
  {
    Lock lock(m_mutex);
    m_customVariables = variables.copy();
  }
  updateMetadataTable();
}
int64_t RCNConfigSettings::lastFetchStatus() const {
  Lock lock(m_mutex);
  return m_lastFetchStatus;
}
void RCNConfigSettings::setLastFetchStatus(int64_t status) {
  Lock lock(m_mutex);
  m_lastFetchStatus = status;
}
int64_t RCNConfigSettings::lastFetchError() const {
  Lock lock(m_mutex);
  return m_lastFetchError;
}
void RCNConfigSettings::setLastFetchError(int64_t code) {
  Lock lock(m_mutex);
  // An unchanged code skips the database write; a changed one stores the current status paired
  // with the new code.
  if (code == m_lastFetchError) return;
  m_lastFetchError = code;
  if (m_DBManager) {
    m_DBManager->updateMetadataWithOption(
        RCNUpdateOptionFetchStatus, m_namespace,
        platform::Array{Value(static_cast<long long>(m_lastFetchStatus)), Value(static_cast<long long>(code))});
  }
}
double RCNConfigSettings::lastApplyTimeInterval() const {
  Lock lock(m_mutex);
  return m_lastApplyTimeInterval;
}
void RCNConfigSettings::setLastApplyTimeInterval(double time) {
  Lock lock(m_mutex);
  m_lastApplyTimeInterval = time;
  // Updates memory and the database at once, unlike the two methods below, which each do only one
  // of these.
  if (m_DBManager)
    m_DBManager->updateMetadataWithOption(RCNUpdateOptionApplyTime, m_namespace, platform::Array{Value(time)});
}
void RCNConfigSettings::writeLastApplyTimeInterval(double time, RCNConfigDBWrites& writes) const {
  // Only queues the database write in the batch and leaves the in-memory time unchanged;
  // adoptLastApplyTimeInterval is its in-memory counterpart.
  writes.updateMetadata(RCNUpdateOptionApplyTime, m_namespace, platform::Array{Value(time)});
}
void RCNConfigSettings::adoptLastApplyTimeInterval(double time) {
  Lock lock(m_mutex);
  m_lastApplyTimeInterval = time;
}
double RCNConfigSettings::lastSetDefaultsTimeInterval() const {
  Lock lock(m_mutex);
  return m_lastSetDefaultsTimeInterval;
}
void RCNConfigSettings::setLastSetDefaultsTimeInterval(double time, RCNConfigDBWrites& writes) {
  Lock lock(m_mutex);
  m_lastSetDefaultsTimeInterval = time;
  // Memory changes immediately, while the database change waits for the batch to be written.
  writes.updateMetadata(RCNUpdateOptionDefaultTime, m_namespace, platform::Array{Value(time)});
}
bool RCNConfigSettings::isFetchInProgress() const {
  Lock lock(m_mutex);
  return m_isFetchInProgress;
}
void RCNConfigSettings::setIsFetchInProgress(bool inProgress) {
  Lock lock(m_mutex);
  m_isFetchInProgress = inProgress;
}
int32_t RCNConfigSettings::realtimeRetryCount() const {
  Lock lock(m_mutex);
  return m_realtimeRetryCount;
}
bool RCNConfigSettings::setRealtimeRetryCount(int32_t count) {
  Lock lock(m_mutex);
  m_realtimeRetryCount = count;
  return m_userDefaultsManager->setRealtimeRetryCount(count);
}
double RCNConfigSettings::minimumFetchInterval() const {
  Lock lock(m_mutex);
  return m_minimumFetchInterval;
}
void RCNConfigSettings::setMinimumFetchInterval(double seconds) {
  Lock lock(m_mutex);
  // Zero or negative values become 0, which lets hasMinimumFetchIntervalElapsed allow any fetch
  // after a recorded one.
  m_minimumFetchInterval = seconds > 0 ? seconds : 0;
}
double RCNConfigSettings::fetchTimeout() const {
  Lock lock(m_mutex);
  return m_fetchTimeout;
}
void RCNConfigSettings::setFetchTimeout(double seconds) {
  Lock lock(m_mutex);
  // Zero or negative values fall back to kRCNDefaultFetchTimeout instead of being stored.
  m_fetchTimeout = seconds > 0 ? seconds : kRCNDefaultFetchTimeout;
}
std::optional<std::string> RCNConfigSettings::configInstallationsIdentifier() const {
  Lock lock(m_mutex);
  return m_configInstallationsIdentifier;
}
void RCNConfigSettings::setConfigInstallationsIdentifier(std::optional<std::string> identifier) {
  Lock lock(m_mutex);
  m_configInstallationsIdentifier = std::move(identifier);
}
std::optional<std::string> RCNConfigSettings::configInstallationsToken() const {
  Lock lock(m_mutex);
  return m_configInstallationsToken;
}
void RCNConfigSettings::setConfigInstallationsToken(std::optional<std::string> token) {
  Lock lock(m_mutex);
  m_configInstallationsToken = std::move(token);
}
std::string RCNConfigSettings::lastFetchedTemplateVersion() const {
  Lock lock(m_mutex);
  return m_lastFetchedTemplateVersion;
}
void RCNConfigSettings::setLastFetchedTemplateVersion(std::string version) {
  Lock lock(m_mutex);
  // Memory only; the persisted copy changes through updateMetadataWithFetchSuccessStatus.
  m_lastFetchedTemplateVersion = std::move(version);
}
std::string RCNConfigSettings::lastActiveTemplateVersion() const {
  Lock lock(m_mutex);
  return m_lastActiveTemplateVersion;
}
bool RCNConfigSettings::setLastActiveTemplateVersion(std::string version) {
  Lock lock(m_mutex);
  m_lastActiveTemplateVersion = std::move(version);
  // Returns whether the user-defaults write succeeded; memory is updated either way.
  return m_userDefaultsManager->setLastActiveTemplateVersion(m_lastActiveTemplateVersion);
}
std::string RCNConfigSettings::updateLastActiveTemplateVersion(RCNConfigDBWrites& writes) {
  Lock lock(m_mutex);
  // Queues the fetched version as the active one and returns it, but leaves
  // m_lastActiveTemplateVersion unchanged here.
  writes.replaceActiveTemplateVersion(m_namespace, m_lastFetchedTemplateVersion);
  return m_lastFetchedTemplateVersion;
}
double RCNConfigSettings::exponentialBackoffRetryInterval() const {
  Lock lock(m_mutex);
  return m_exponentialBackoffRetryInterval;
}
void RCNConfigSettings::setExponentialBackoffRetryInterval(double seconds) {
  Lock lock(m_mutex);
  m_exponentialBackoffRetryInterval = seconds;
}
double RCNConfigSettings::exponentialBackoffThrottleEndTime() const {
  Lock lock(m_mutex);
  return m_exponentialBackoffThrottleEndTime;
}
double RCNConfigSettings::realtimeExponentialBackoffRetryInterval() const {
  Lock lock(m_mutex);
  return m_realtimeExponentialBackoffRetryInterval;
}
void RCNConfigSettings::setRealtimeExponentialBackoffRetryInterval(double seconds) {
  Lock lock(m_mutex);
  m_realtimeExponentialBackoffRetryInterval = seconds;
}
double RCNConfigSettings::realtimeExponentialBackoffThrottleEndTime() const {
  Lock lock(m_mutex);
  return m_realtimeExponentialBackoffThrottleEndTime;
}

// The ETag and fetch-time accessors below read and write user defaults directly, without taking
// this object's mutex.
std::optional<std::string> RCNConfigSettings::lastETag() const { return m_userDefaultsManager->lastETag(); }

bool RCNConfigSettings::setLastETag(const std::optional<std::string>& etag) {
  // The update time is stamped first, even when the ETag is being removed; the result is true only
  // if both writes succeed.
  const bool stamped = setLastETagUpdateTime(now());
  return (etag ? m_userDefaultsManager->setLastETag(etag) : m_userDefaultsManager->removeLastETag()) && stamped;
}

double RCNConfigSettings::lastETagUpdateTime() const { return m_userDefaultsManager->lastETagUpdateTime(); }

bool RCNConfigSettings::setLastETagUpdateTime(double time) {
  return m_userDefaultsManager->setLastETagUpdateTime(time);
}

double RCNConfigSettings::lastFetchTimeInterval() const { return m_userDefaultsManager->lastFetchTime(); }

bool RCNConfigSettings::updateLastFetchTimeInterval(double time) {
  return m_userDefaultsManager->setLastFetchTime(time);
}

platform::Dictionary RCNConfigSettings::customSignals() const { return m_userDefaultsManager->customSignals(); }

bool RCNConfigSettings::setCustomSignals(const platform::Dictionary& signals) {
  return m_userDefaultsManager->setCustomSignals(signals);
}
