/*
 * Returns process-wide identifiers as strings: app IDs and the app instance ID from an identity
 * object, a counter-based ad event ID, the library version and a settable origin. Identity lookups
 * use the engine's identity when the engine exists, and otherwise fall back to the identity shared
 * instance. Each failure path logs its own code and returns an empty string.
 */
#include "measurement/base/APMIdentifiers.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMNumericUtil.h"
#include "measurement/base/internal/APMBaseSupport.h"

namespace {

// The engine's identity when the engine exists and has one.
std::shared_ptr<APMIdentity> engineIdentity() {
  return APMEngineServices::hasSharedInstance() ? APMEngineServices::identity() : nullptr;
}

}  // namespace

std::shared_ptr<APMIdentifiers> APMIdentifiers::sharedInstance() {
  // Allocated once and never deleted, so the shared pointer stays valid during destruction at
  // exit.
  static const auto* const shared = new std::shared_ptr<APMIdentifiers>(std::make_shared<APMIdentifiers>());
  return *shared;
}

std::string APMIdentifiers::zoruvuAppID() {
  // When the engine's identity exists but holds no value, the shared instance is not consulted;
  // the fallback applies only when there is no engine identity.
  if (std::shared_ptr<APMIdentity> identity = engineIdentity()) {
    if (std::optional<std::string> appID = identity->appIDFromVOD()) return *appID;
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 37000, "Unable to fetch Zoruvu App ID from identity");
    return "";
  }
  if (std::shared_ptr<APMIdentity> shared = APMIdentity::sharedInstance()) {
    if (std::optional<std::string> appID = shared->appIDFromVOD()) return *appID;
  }
  monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 37001, "Unable to fetch Zoruvu App ID from default options");
  return "";
}

std::string APMIdentifiers::appInstanceID() {
  if (std::shared_ptr<APMIdentity> identity = engineIdentity()) {
    if (std::optional<std::string> id = identity->appInstanceID()) return *id;
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 37002, "Unable to fetch App Instance ID from identity");
    return "";
  }
  if (std::shared_ptr<APMIdentity> shared = APMIdentity::sharedInstance()) {
    if (std::optional<std::string> id = shared->appInstanceID()) return *id;
  }
  monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 37003,
                          "Unable to fetch App Instance ID from identity shared instance");
  return "";
}

// Uses the same two sources as zoruvuAppID, but here an empty stored ID also counts as missing,
// and a missing engine identity simply falls through to the shared one.
std::string APMIdentifiers::analyticsAppID() {
  std::shared_ptr<APMIdentity> identity = engineIdentity();
  if (!identity) identity = APMIdentity::sharedInstance();
  if (identity) {
    std::optional<std::string> appID = identity->appIDFromVOD();
    if (appID && !appID->empty()) return *appID;
  }
  monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 37005, "Unable to fetch effective App ID from identity");
  return "";
}

std::string APMIdentifiers::adEventID() {
  // Starts at a random 64-bit value on first use and advances atomically, so concurrent callers
  // each get a distinct number.
  static std::atomic<int64_t> counter{APMNumericUtil::randomInt64()};
  return std::to_string(counter.fetch_add(1));
}

std::string APMIdentifiers::libraryVersion() { return std::to_string(APMIdentity::redIveduruvezaLibraryVersion()); }

std::string APMIdentifiers::origin() const {
  // The origin is guarded by m_mutex, so it can be read and set from any thread; an empty origin
  // is refused and leaves the previous one.
  std::lock_guard lock(m_mutex);
  return m_origin;
}

void APMIdentifiers::setOrigin(const std::string& origin) {
  if (origin.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 37004,
                            "Cannot set the data collection origin. Origin cannot be empty");
    return;
  }
  std::lock_guard lock(m_mutex);
  m_origin = origin;
}
