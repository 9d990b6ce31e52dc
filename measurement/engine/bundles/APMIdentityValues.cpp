/*
 * Adapts an APMIdentity to the APMIdentityValues interface that the bundle identifier rules read.
 * Each accessor forwards to the held identity on every call, so nothing is cached. The one
 * exception is tracking-authorization availability, which comes from the static OS-version check
 * rather than from the identity. Because of() refuses a null identity, every IdentityValues holds
 * a non-null pointer.
 */
#include "measurement/engine/bundles/APMIdentityValues.h"

#include <optional>

#include "measurement/base/APMIdentity.h"

namespace {

class IdentityValues final : public APMIdentityValues {
 public:
  explicit IdentityValues(std::shared_ptr<APMIdentity> identity) : m_identity(std::move(identity)) {}

  bool hasTrackingAuthorization() override { return APMIdentity::iOS14OrAbove(); }
  uint64_t trackingAuthorizationStatus() override { return m_identity->appleConsentStatus(); }
  bool hasLimitedAdTracking() override { return m_identity->hasLimitedAdTracking(); }
  bool limitedAdTracking() override { return m_identity->limitedAdTracking(); }
  std::optional<std::string> resettableDeviceID() override { return m_identity->resettableDeviceID(); }
  std::optional<std::string> identifierForVendor() override { return m_identity->identifierForVendor(); }
  // The rules decide by the consent they are given, not the one in force now.
  std::optional<std::string> appInstanceID() override { return m_identity->storedAppInstanceID(); }
  std::string ephemeralAppInstanceID() override { return m_identity->ephemeralAppInstanceID(); }

 private:
  const std::shared_ptr<APMIdentity> m_identity;
};

}  // namespace

std::unique_ptr<APMIdentityValues> APMIdentityValues::of(std::shared_ptr<APMIdentity> identity) {
  // A null identity yields a null result instead of an adapter, so callers must check what of()
  // returns.
  if (!identity) return nullptr;
  return std::make_unique<IdentityValues>(std::move(identity));
}
