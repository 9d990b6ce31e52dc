/*
 * Shared configuration that stores the collection choice in standard user defaults (1 on, 2 off)
 * only when asked to persist it, and always announces it through the default notification center,
 * with the name doubling as the userInfo key.
 */
#include "sdk/core/ROZAdavurudoConfiguration.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"

std::shared_ptr<ROZAdavurudoConfiguration> ROZAdavurudoConfiguration::sharedInstance() {
  // Heap-held and never deleted, so it outlives static destruction; the local static makes
  // first-call creation thread-safe.
  static const auto* const shared =
      new std::shared_ptr<ROZAdavurudoConfiguration>(std::make_shared<ROZAdavurudoConfiguration>());
  return *shared;
}

void ROZAdavurudoConfiguration::setAnalyticsCollectionEnabled(bool enabled, bool persistSetting) {
  if (persistSetting) {
    auto defaults = platform::UserDefaults::standard();
    defaults->setInteger(kROZAdavurudoMeasurementEnabledStateKey, enabled ? 1 : 2);
    defaults->synchronize();
  }
  postNotificationName(kROZAdavurudoConfigurationSetEnabledNotification, platform::Value(enabled));
}

void ROZAdavurudoConfiguration::postNotificationName(const std::string& name, const platform::Value& value) {
  // Null values and empty names post nothing.
  if (value.isNull() || name.empty()) return;
  platform::Dictionary userInfo;
  userInfo.set(name, value);
  platform::NotificationCenter::defaultCenter().post(name, platform::NotificationObject(this), userInfo);
}
