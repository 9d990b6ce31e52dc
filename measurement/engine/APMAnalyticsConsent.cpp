// The front suite "APMAnalyticsSuiteName": the consent settings persisted by
// source, their priority when applied, and the reset state the engine reads
// at start-up.
#include <algorithm>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/base/APMValue.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMConsentSettingsUtil.h"

using platform::Dictionary;
using platform::Value;
using Util = APMConsentSettingsUtil;

namespace {

// The suite key a source's settings are persisted under.
const char* keyForSource(int64_t source) {
  // The TCF test comes before the <= test, so TCF settings always get their own key; every other
  // source at or below kSourcePlist shares the third-party key, and all higher sources share the
  // first-party key.
  if (source == Util::kSourceTCF) return APMAnalytics::kConsentSettingsTCFKey;
  if (source <= Util::kSourcePlist) return APMAnalytics::kConsentSettings3PKey;
  return APMAnalytics::kConsentSettings1PKey;
}

std::optional<Dictionary> storedDictionary(const char* key) {
  return APMAnalytics::frontSuite()->dictionaryForKey(key);
}

// The ad-personalization consent is mirrored in the user property
// "allow_personalized_ads" (and so in "_npa").
void followAdPersonalization(bool allowed) {
  APMAnalytics::setUserPropertyString(std::string(allowed ? "YES" : "NO"), "allow_personalized_ads");
}

}  // namespace

std::shared_ptr<APMUserDefaults> APMAnalytics::frontSuite() {
  // A function-local static is set up once, even when the first calls race. Because it points to a
  // heap object that is never freed, callers during static destruction at exit still get the same
  // suite.
  static const auto* const suite = new std::shared_ptr<APMUserDefaults>(std::make_shared<APMUserDefaults>(kSuiteName));
  return *suite;
}

// --- consent -----------------------------------------------------------------------------------

std::optional<Dictionary> APMAnalytics::consentSettings1P() { return storedDictionary(kConsentSettings1PKey); }
std::optional<Dictionary> APMAnalytics::consentSettings3P() { return storedDictionary(kConsentSettings3PKey); }
std::optional<Dictionary> APMAnalytics::consentSettingsTCF() { return storedDictionary(kConsentSettingsTCFKey); }
std::optional<Dictionary> APMAnalytics::consentSettings1PStart() {
  return storedDictionary(kConsentSettingsOnStartKey);
}

int64_t APMAnalytics::persistedConsentSource() {
  std::optional<Value> source = frontSuite()->numberForKey(kConsentSourceKey);
  // A missing key reads as kSourceNone, which loadPersistedConsentSettings takes to mean nothing
  // was persisted.
  return source ? source->longLongValue() : Util::kSourceNone;
}

void APMAnalytics::removeStartUpConsentSettings() { frontSuite()->removeObjectForKey(kConsentSettingsOnStartKey); }

std::optional<Value> APMAnalytics::deferredResetOnDeniedConsent() {
  return frontSuite()->objectForKey(kDeferredConsentResetKey);
}

void APMAnalytics::removeDeferredResetOnDeniedConsent() { frontSuite()->removeObjectForKey(kDeferredConsentResetKey); }

void APMAnalytics::setConsent(const Dictionary& consent) { setConsentForKey(consent, kConsentSettings1PKey); }

void APMAnalytics::setConsentForKey(const Dictionary& consent, const std::string& key) {
  // While no source is in force in memory, the persisted settings are loaded first. This makes the
  // priority check below compare against what an earlier run stored rather than against nothing.
  if (Util::consentSource() == Util::kSourceNone) loadPersistedConsentSettings();
  Dictionary settings = Util::consentSettingsFromDictionary(consent);
  for (const std::string& type : settings.keys()) {
    const Value value = settings.get(type);
    // Each consent type must hold exactly "granted" or "denied". Other values are dropped one by
    // one with warning 25042, so the valid entries of a mixed dictionary are still applied.
    if (value != Value(Util::kGranted) && value != Value(Util::kDenied)) {
      monitor()->logWithLevel(APMLogLevel::Warning, 25042,
                              "Valid consent values are 'granted' and 'denied'. Ignoring invalid consent setting",
                              value);
      settings.remove(type);
    }
  }
  // An empty input, or one whose entries were all dropped, returns here. It leaves the source, the
  // in-memory settings and the suite untouched.
  if (settings.empty()) {
    monitor()->logWithLevel(APMLogLevel::Warning, 25041, "Discarding empty consent settings");
    return;
  }
  // The key picks the source. The TCF key gives TCF and the 3P key gives third party; the 1P key,
  // or any other string, gives application.
  const int64_t source = key == kConsentSettingsTCFKey  ? Util::kSourceTCF
                         : key == kConsentSettings3PKey ? Util::kSourceThirdParty
                                                        : Util::kSourceApplication;
  // Settings whose source is not higher priority than the one in force are refused whole, with
  // warning 25043.
  if (!Util::isConsentSourceHigherPriority(source)) {
    monitor()->logWithLevel(APMLogLevel::Warning, 25043, "Ignoring lower priority consent settings");
    return;
  }
  // This is read before the update so that didAdUserDataConsentChange can compare the earlier
  // denial state with the merged one.
  const bool adUserDataWasDenied = Util::isAdUserDataDenied();
  Util::updateSettingsConsentSource(settings, source);
  // The full merged settings held in memory are persisted, not only this call's entries, together
  // with the source. An empty dictionary is stored when the merge yields none.
  persistConsentSettings(Util::consentSettings().value_or(Dictionary()), source);
  if (key == kConsentSettings3PKey) monitor()->logWithLevel(APMLogLevel::Verbose, 25055, Util::description());
  // "_dcu" with "_r" = 1 is logged only when remote config carries consent defaults and the
  // ad-user-data denial state changed with this call.
  if (!APMMeasurement::remoteConfig()->consentDefaults().empty() &&
      Util::didAdUserDataConsentChange(adUserDataWasDenied)) {
    logInternalEventWithOrigin("auto", "_dcu", Dictionary{{"_r", APMValue::objectWithInt64(1)}});
  }
  // The user property is touched only when this call set ad personalization. It follows the merged
  // value: 1 gives "YES", any other value gives "NO", and no value leaves it alone.
  if (settings.contains(Util::kAdPersonalization)) {
    if (std::optional<int64_t> personalization = Util::adPersonalization())
      followAdPersonalization(*personalization == 1);
  }
}

void APMAnalytics::persistConsentSettings(const Dictionary& settings, int64_t source) {
  std::shared_ptr<APMUserDefaults> suite = frontSuite();
  // The source number goes under consent_source beside the settings; loadPersistedConsentSettings
  // reads both back.
  suite->setObject(Value(settings), keyForSource(source));
  suite->setInteger(source, kConsentSourceKey);
}

void APMAnalytics::loadPersistedConsentSettings() {
  const int64_t stored = persistedConsentSource();
  if (stored == Util::kSourceNone) return;
  // The kinds are tried in order TCF, third party, first party, and the first stored dictionary
  // wins. Its source is capped by the kind's bound: a stored source above kSourcePlist with only
  // third-party settings present loads as kSourcePlist.
  const std::pair<const char*, int64_t> kinds[] = {
      {kConsentSettingsTCFKey, Util::kSourceTCF},
      {kConsentSettings3PKey, Util::kSourcePlist},
      {kConsentSettings1PKey, Util::kSourceFirstPartyStart},
  };
  for (const auto& [key, bound] : kinds) {
    if (std::optional<Dictionary> settings = storedDictionary(key)) {
      Util::setConsentSettings(settings);
      Util::setConsentSource(std::min(stored, bound));
      return;
    }
  }
  // When no dictionary is stored, only the source is restored, and the in-memory settings stay as
  // they were.
  Util::setConsentSource(stored);
}

void APMAnalytics::clearConsent() {
  std::shared_ptr<APMUserDefaults> suite = frontSuite();
  // Every consent key goes, including the start-up settings and the deferred reset; the
  // reset-state keys are kept. The in-memory settings are then cleared too.
  for (const char* key : {kConsentSourceKey, kConsentSettings3PKey, kConsentSettings1PKey, kConsentSettingsOnStartKey,
                          kDeferredConsentResetKey, kConsentSettingsTCFKey}) {
    suite->removeObjectForKey(key);
  }
  Util::clearAllSettings();
}

// --- reset state --------------------------------------------------------------------------------

int64_t APMAnalytics::resetRetryCount() { return frontSuite()->integerForKey(kResetRetryCountKey); }

void APMAnalytics::setResetRetryCount(int64_t count) {
  // A count of zero or below removes the key instead of storing the number.
  if (count < 1) {
    frontSuite()->removeObjectForKey(kResetRetryCountKey);
  } else {
    frontSuite()->setInteger(count, kResetRetryCountKey);
  }
}

bool APMAnalytics::needFirstOpenAfterReset() { return frontSuite()->boolForKey(kNeedFirstOpenAfterResetKey); }

void APMAnalytics::setNeedFirstOpenAfterReset(bool need) { frontSuite()->setBool(need, kNeedFirstOpenAfterResetKey); }

void APMAnalytics::removeNeedFirstOpenAfterReset() { frontSuite()->removeObjectForKey(kNeedFirstOpenAfterResetKey); }

std::optional<std::string> APMAnalytics::appInstanceIDAfterReset() {
  return frontSuite()->stringForKey(kAppInstanceIDAfterResetKey);
}

void APMAnalytics::setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID) {
  // An absent ID is passed as a default-constructed Value rather than removing the key.
  frontSuite()->setObject(appInstanceID ? Value(*appInstanceID) : Value(), kAppInstanceIDAfterResetKey);
}

std::optional<Value> APMAnalytics::deferredAnalyticsCollection() {
  return frontSuite()->objectForKey(kDeferredAnalyticsCollectionKey);
}

void APMAnalytics::setDeferredAnalyticsCollection(const Value& value) {
  frontSuite()->setObject(value, kDeferredAnalyticsCollectionKey);
}
