/*
 * Keeps the last opened deep link, the time it was stored and its referrer as three keys in the
 * given preference store, and checks, ages and removes them. A store writes all three keys
 * together. The "has" check needs both the link and the timestamp. Expiry works on the shared user
 * defaults and removes all three keys at once. Text the store could not hold is percent-encoded
 * before it is written.
 */
#include "measurement/engine/deep-links/APMStoredDeepLink.h"

#include <cmath>

#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMUserDefaults.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/PercentEncoding.h"
#include "platform/time/Clock.h"

namespace {

// The stores keep UTF-8 text without NUL characters: an address handed in
// with other raw bytes keeps them percent-encoded, as its text form carries
// them, instead of being refused by the store.
std::string storableAddress(const std::string& address) {
  // Storable text passes through unchanged; only other text is rewritten, so a plain address is
  // stored exactly as given.
  return platform::PropertyList::isStorableText(address) ? address
                                                         : platform::PercentEncoding::encodeUnprintable(address);
}

}  // namespace

void APMStoreDeepLink(APMConfigStore& preferences, const std::string& link, const platform::Value& referrer) {
  preferences.setObject(platform::Value(storableAddress(link)), kAPMDeepLinkKey);
  // The timestamp is the clock's time at storing, not the click time, and is what the age checks
  // below compare against.
  preferences.setDouble(platform::Clock::current()->now(), kAPMDeepLinkTimestampKey);
  const std::string* referrerText = referrer.asString();
  // A string referrer is made storable like the link; any other value is written as given.
  preferences.setObject(referrerText ? platform::Value(storableAddress(*referrerText)) : referrer,
                        kAPMDeepLinkReferrerKey);
}

bool APMHasStoredDeepLink(APMConfigStore& preferences) {
  return preferences.stringForKey(kAPMDeepLinkKey).has_value() &&
         preferences.numberForKey(kAPMDeepLinkTimestampKey).has_value();
}

bool APMIsStoredDeepLinkOlderThan(APMConfigStore& preferences, double seconds) {
  std::optional<platform::Value> stored = preferences.numberForKey(kAPMDeepLinkTimestampKey);
  if (!stored) return false;
  // fabs makes a timestamp in the future count as well: stored 1000, now 900, seconds 50 gives 100
  // > 50, so it is old.
  return std::fabs(platform::Clock::current()->now() - stored->doubleValue()) > seconds;
}

void APMRemoveStoredDeepLink(APMConfigStore& preferences) {
  preferences.removeObjectForKey(kAPMDeepLinkKey);
  preferences.removeObjectForKey(kAPMDeepLinkTimestampKey);
  preferences.removeObjectForKey(kAPMDeepLinkReferrerKey);
}

bool APMExpireStoredDeepLink(APMRemoteConfig& settings) {
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  // No stored timestamp means not older, so nothing is removed and false is returned.
  if (!APMIsStoredDeepLinkOlderThan(*preferences, settings.attributionCacheTTLInterval())) return false;
  APMRemoveStoredDeepLink(*preferences);
  return true;
}

int64_t APMPreviousHourStartMillis(int64_t milliseconds) {
  constexpr int64_t kHour = 3600000;
  // Integer division drops the partial hour, then one hour is taken off: 5400000 gives 3600000 -
  // 3600000 = 0.
  return milliseconds / kHour * kHour - kHour;
}
