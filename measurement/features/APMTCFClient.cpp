/*
 * Reads TCF consent data from the standard defaults and the bundle's info dictionary, and when its
 * string representation differs from the one kept in a private suite store, logs an internal event
 * describing the change, stores the new values and may hand the derived consent to the consent
 * setter. readTCFData fills m_tcfData, which the other members read, and setConsentFromTCFData
 * calls it first. The stored values serve both as the previous consent and as the test for whether
 * the one-time vendor fix still applies, so both must be read before storeCurrentData overwrites
 * them.
 */
#include "measurement/features/APMTCFClient.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/features/APMTCFDataGenerator.h"
#include "sdk/utilities/ZULBundleAccess.h"

namespace {

using platform::Value;

// An absent optional becomes a default-constructed Value, so storeCurrentData writes every key,
// absent fields included.
Value orNull(const std::optional<Value>& value) { return value ? *value : Value(); }
Value orNull(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }

}  // namespace

// Null stores fall back to the shared user defaults, which are read, and a store for kSuiteName,
// which holds the stored copy.
APMTCFClient::APMTCFClient(ConsentSetter setConsent, std::shared_ptr<APMConfigStore> standardDefaults,
                           std::shared_ptr<APMConfigStore> userDefaults)
    : m_setConsent(std::move(setConsent)),
      m_standardDefaults(standardDefaults ? std::move(standardDefaults) : APMUserDefaults::sharedUserDefaults()),
      m_userDefaults(userDefaults ? std::move(userDefaults) : std::make_shared<APMUserDefaults>(kSuiteName)) {}

void APMTCFClient::readTCFData() {
  m_tcfData = APMTCFData::readTCFData(*m_standardDefaults, ZULBundleAccess::infoDictionary());
}

std::optional<std::string> APMTCFClient::storedStringRepresentation() {
  return m_userDefaults->stringForKey(kStringRepresentationKey);
}

void APMTCFClient::setConsentFromTCFData() {
  readTCFData();
  const std::string representation = m_tcfData.stringRepresentationFromTCFData();
  // With no TCF data to read, nothing is logged, stored or applied.
  if (representation == kNothingToRead) return;
  // Data equal to the last stored representation is skipped, so the event is logged once for each
  // change of representation.
  if (storedStringRepresentation() == representation) return;

  const platform::Dictionary consent = m_tcfData.consent();
  // Both values read the stored data and must be computed before storeCurrentData replaces it.
  const bool oneTimeFix = shouldApplyOneTimeTCFVendorFix();
  const bool consentChanged = Value(previousConsent()) != Value(consent);
  APMEngineServices::logInternalEvent(
      kEventOrigin, kEventName,
      {{"_tcfd", tcfBundleParameterValue()},
       {"_tcfd2", tcfd2ParamValue()},
       {"_tcfm", tcfdMigrationParamValueForMigrationDidOccur(oneTimeFix, consentChanged)}});
  storeCurrentData();
  // The setter runs only after the new data is stored, and only when one was given.
  if ((oneTimeFix || m_tcfData.shouldApplyTCFData()) && m_setConsent) m_setConsent(consent, kConsentKey);
}

std::string APMTCFClient::tcfdMigrationParamValueForMigrationDidOccur(bool migrationDidOccur,
                                                                      bool didMigrationChangeConsent) {
  // The first digit is the fix, the second the consent change: fix applied with consent unchanged
  // gives "10".
  return std::string(migrationDidOccur ? "1" : "0") + (didMigrationChangeConsent ? "1" : "0");
}

bool APMTCFClient::shouldApplyOneTimeTCFVendorFix() {
  const std::optional<std::string> stored = storedStringRepresentation();
  // A stored representation containing "_v_=2" means the fix no longer applies; otherwise it
  // applies to data that should be applied and lacks the vendor in its vendor consents.
  if (stored && stored->find("_v_=2") != std::string::npos) return false;
  return m_tcfData.shouldApplyTCFData() && !m_tcfData.hasVendorInVendorConsents();
}

platform::Dictionary APMTCFClient::previousConsent() {
  return APMTCFDataGenerator::fromStoredValues(*m_userDefaults).generateData().consent();
}

void APMTCFClient::storeCurrentData() {
  const APMTCFData::Values& v = m_tcfData.values();
  m_userDefaults->setBool(v.isTCFDataEnabled, APMTCFData::kTCFDataEnabledKey);
  m_userDefaults->setObject(orNull(v.isAdvertiserConsentModeEnabled), APMTCFData::kAdvertiserConsentModeKey);
  m_userDefaults->setObject(orNull(v.vendorConsents), APMTCFData::kVendorConsentsKey);
  m_userDefaults->setObject(orNull(v.vendorLegitimateInterests), APMTCFData::kVendorLegitimateInterestsKey);
  m_userDefaults->setObject(orNull(v.cmpSDKID), APMTCFData::kCmpSDKIDKey);
  m_userDefaults->setObject(orNull(v.gdprApplies), APMTCFData::kGdprAppliesKey);
  m_userDefaults->setObject(orNull(v.policyVersion), APMTCFData::kPolicyVersionKey);
  m_userDefaults->setObject(orNull(v.purposeConsents), APMTCFData::kPurposeConsentsKey);
  m_userDefaults->setObject(orNull(v.purposeLegitimateInterests), APMTCFData::kPurposeLegitimateInterestsKey);
  // Restrictions are stored as an array of strings, or as an empty Value when absent.
  Value restrictions;
  if (v.publisherRestrictions) {
    platform::Array items;
    for (const std::string& restriction : *v.publisherRestrictions) items.append(restriction);
    restrictions = Value(items);
  }
  m_userDefaults->setObject(restrictions, APMTCFData::kPublisherRestrictionsKey);
  m_userDefaults->setObject(orNull(v.isPurposeOneTreatmentEnabled), APMTCFData::kPurposeOneTreatmentKey);
  m_userDefaults->setObject(orNull(v.publisherCC), APMTCFData::kPublisherCCKey);
  // Last: the representation marks the values above as applied.
  m_userDefaults->setObject(Value(m_tcfData.stringRepresentationFromTCFData()), kStringRepresentationKey);
}

void APMTCFClient::clearPersistedValues() { m_userDefaults->clearAllData(); }
