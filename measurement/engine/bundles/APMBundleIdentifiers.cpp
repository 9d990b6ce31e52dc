/*
 * Fills and trims the identity, consent and redaction fields of a measurement bundle. Stored
 * consent signals decide two denials: the character at index 2 denies ad storage and the one at
 * index 3 denies analytics storage. Those denials, the tracking authorization status and the
 * limited-ad-tracking flag choose which device identifier is written. Consent extras write
 * diagnostics, the DMA region flag, the core platform services text and the "_npa" user attribute.
 * Other helpers compare consent between bundles and apply data-control redactions. With overwrite
 * false, fields already in the bundle keep their values.
 */
#include "measurement/engine/bundles/APMBundleIdentifiers.h"

#include <algorithm>

#include "measurement/base/APMRemoteConfig.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"

namespace {

constexpr uint64_t kTrackingStatusNotReported = 6;
constexpr uint64_t kTrackingStatusAuthorized = 3;
constexpr const char* kNPAName = "_npa";

// Only '0', 'd' and 'D' count as a denial.
bool isDeniedCharacter(char c) { return c == '0' || c == 'd' || c == 'D'; }

// The storage states a signals text says (a short text denies nothing).
struct StorageDenials {
  bool ad = false;
  bool analytics = false;
};

StorageDenials denialsOf(const std::string& signals) {
  StorageDenials denials;
  // A signals text needs at least four characters. For example, "11d1" denies ad storage only,
  // while "1d" denies nothing.
  if (signals.size() > 3) {
    denials.ad = isDeniedCharacter(signals[2]);
    denials.analytics = isDeniedCharacter(signals[3]);
  }
  return denials;
}

bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> userAttributeName(const platform::Value& item) {
  return APMPBGetString(APMPBObjectFromValue(item).get(), APMPBUserAttributeSlot::kName);
}

platform::Array userAttributes(const APMPBMeasurementBundle& bundle) {
  return APMPBGetArray<APMPBUserAttribute>(&bundle, APMPBMeasurementBundleSlot::kUserAttributes)
      .value_or(platform::Array());
}

}  // namespace

void APMApplyIdentifiersUnderConsent(APMPBMeasurementBundle& bundle, const std::string& consentSignals,
                                     bool gateOnTrackingAuthorization, APMIdentityValues& identity, bool overwrite) {
  StorageDenials denied;
  // With a text shorter than four characters nothing is denied, and only an empty text removes
  // stored signals. Otherwise, signals already in the bundle win unless overwriting, and the given
  // signals are stored and used.
  if (consentSignals.size() < 4) {
    if (consentSignals.empty() && APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kConsentSignals)) {
      APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kConsentSignals);
    }
  } else if (!overwrite && APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kConsentSignals)) {
    denied = denialsOf(APMPBGetString(&bundle, APMPBMeasurementBundleSlot::kConsentSignals).value_or(""));
  } else {
    APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kConsentSignals, consentSignals);
    denied = denialsOf(consentSignals);
  }

  bool gated = false;
  if (identity.hasTrackingAuthorization()) {
    const uint64_t status = identity.trackingAuthorizationStatus();
    // The status is stored unless it is the not-reported value. Identifiers are gated only when
    // the gate flag is set and the status is not authorized.
    if (status != kTrackingStatusNotReported) {
      APMPBSetInt32(&bundle, APMPBMeasurementBundleSlot::kTrackingAuthorizationStatus, static_cast<int32_t>(status));
    }
    gated = status != kTrackingStatusAuthorized && gateOnTrackingAuthorization;
  }

  const bool knowsLimitedAdTracking = identity.hasLimitedAdTracking();
  const std::optional<std::string> advertisingID = identity.resettableDeviceID();
  // The advertising ID comes first; vendor ID is the fallback when analytics storage is not
  // denied; otherwise both are removed. Each ID is written only if absent, and the other one is
  // cleared.
  if (knowsLimitedAdTracking && !denied.ad && !gated && isPresent(advertisingID)) {
    if (!APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kResettableDeviceID)) {
      APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kResettableDeviceID, *advertisingID);
    }
    APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kVendorID);
  } else if (std::optional<std::string> vendorID = identity.identifierForVendor();
             !denied.analytics && isPresent(vendorID)) {
    if (!APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kVendorID))
      APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kVendorID, *vendorID);
    APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kResettableDeviceID);
  } else {
    APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kResettableDeviceID);
    APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kVendorID);
  }

  if (!denied.analytics) {
    std::optional<std::string> appInstanceID = identity.appInstanceID();
    // The app instance ID is filled in only when it is missing and analytics storage is not
    // denied.
    if (isPresent(appInstanceID) && !APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kAppInstanceID)) {
      APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kAppInstanceID, *appInstanceID);
    }
  }
  if (denied.ad) APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kResettableDeviceID);
  // Analytics denial also removes fields already stored in the bundle, whatever the identifier
  // choice above was.
  if (denied.analytics) {
    for (int32_t slot :
         {APMPBMeasurementBundleSlot::kVendorID, APMPBMeasurementBundleSlot::kAppInstanceID,
          APMPBMeasurementBundleSlot::kSessionStitchingToken, APMPBMeasurementBundleSlot::kAudienceEvaluationResults}) {
      APMPBClearField(&bundle, slot);
    }
  }
  // The limited-ad-tracking flag is written only when the identity knows it.
  if (knowsLimitedAdTracking)
    APMPBSetBool(&bundle, APMPBMeasurementBundleSlot::kLimitedAdTracking, identity.limitedAdTracking());
}

APMConsentExtrasSettings APMConsentExtrasSettings::of(APMRemoteConfig& settings) {
  APMConsentExtrasSettings read;
  // Only these two settings are read, so the overload below can be used without a live config.
  read.isDMARegion = settings.isDMARegion();
  read.corePlatformServices = settings.corePlatformServices();
  return read;
}

void APMApplyConsentExtras(APMPBMeasurementBundle& bundle, const std::string& consentDiagnostics, bool adUserDataDenied,
                           const std::shared_ptr<APMPBUserAttribute>& npaUserAttribute, APMRemoteConfig& settings,
                           bool overwrite) {
  APMApplyConsentExtras(bundle, consentDiagnostics, adUserDataDenied, npaUserAttribute,
                        APMConsentExtrasSettings::of(settings), overwrite);
}

void APMApplyConsentExtras(APMPBMeasurementBundle& bundle, const std::string& consentDiagnostics, bool adUserDataDenied,
                           const std::shared_ptr<APMPBUserAttribute>& npaUserAttribute,
                           const APMConsentExtrasSettings& settings, bool overwrite) {
  // Each field is written when overwriting or when it is absent.
  if (overwrite || !APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kConsentDiagnostics)) {
    APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kConsentDiagnostics, consentDiagnostics);
  }
  if (overwrite || !APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kDMARegion)) {
    APMPBSetBool(&bundle, APMPBMeasurementBundleSlot::kDMARegion, settings.isDMARegion);
  }
  if (overwrite || !APMPBHasField(&bundle, APMPBMeasurementBundleSlot::kCorePlatformServices)) {
    const std::set<std::string>& services = settings.corePlatformServices;  // sorted ascending
    // The text is "-" when ad user data is denied or there are no services. It is cleared outside
    // the DMA region. Inside the region, the services are joined without separators, but only if
    // the bundle's stored DMA flag is true; for example, {"a", "b"} gives "ab".
    if (adUserDataDenied || services.empty()) {
      APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kCorePlatformServices, std::string("-"));
    } else if (!settings.isDMARegion) {
      APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kCorePlatformServices);
    } else if (APMPBGetBool(&bundle, APMPBMeasurementBundleSlot::kDMARegion)) {
      std::string joined;
      for (const std::string& service : services) joined += service;
      APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kCorePlatformServices, joined);
    }
  }
  // An existing "_npa" attribute is replaced only when overwriting, so it is never duplicated. If
  // none is found, the attribute is appended.
  if (!npaUserAttribute) return;
  platform::Array attributes = userAttributes(bundle);
  for (size_t index = 0; index < attributes.size(); ++index) {
    if (userAttributeName(attributes[index]) != kNPAName) continue;
    if (!overwrite) return;
    attributes.set(index, APMPBObjectValue(npaUserAttribute));
    APMPBSetArray(&bundle, APMPBMeasurementBundleSlot::kUserAttributes, attributes);
    return;
  }
  attributes.append(APMPBObjectValue(npaUserAttribute));
  APMPBSetArray(&bundle, APMPBMeasurementBundleSlot::kUserAttributes, attributes);
}

bool APMBundleHasFirstOpenEvent(const APMPBMeasurementBundle& bundle) {
  const platform::Array events =
      APMPBGetArray<APMPBEvent>(&bundle, APMPBMeasurementBundleSlot::kEvents).value_or(platform::Array());
  // True if any event in the bundle is named "_f".
  return std::any_of(events.begin(), events.end(), [](const platform::Value& event) {
    return APMPBGetString(APMPBObjectFromValue(event).get(), APMPBEventSlot::kName) == "_f";
  });
}

std::shared_ptr<APMPBUserAttribute> APMNPAUserAttributeOfBundle(const APMPBMeasurementBundle& bundle) {
  for (const platform::Value& item : userAttributes(bundle)) {
    if (userAttributeName(item) == kNPAName) return APMPBObjectFromValue<APMPBUserAttribute>(item);
  }
  return nullptr;
}

bool APMBundlesHaveSameConsent(const APMPBMeasurementBundle* bundle, const APMPBMeasurementBundle* other) {
  // A null bundle never matches, not even another null one.
  if (bundle == nullptr || other == nullptr) return false;
  for (int32_t slot : {APMPBMeasurementBundleSlot::kConsentSignals, APMPBMeasurementBundleSlot::kConsentDiagnostics,
                       APMPBMeasurementBundleSlot::kCorePlatformServices}) {
    if (APMPBGetString(bundle, slot) != APMPBGetString(other, slot)) return false;
  }
  if (APMPBGetBool(bundle, APMPBMeasurementBundleSlot::kDMARegion) !=
      APMPBGetBool(other, APMPBMeasurementBundleSlot::kDMARegion))
    return false;
  std::shared_ptr<APMPBUserAttribute> npa = APMNPAUserAttributeOfBundle(*bundle);
  std::shared_ptr<APMPBUserAttribute> otherNPA = APMNPAUserAttributeOfBundle(*other);
  if (npa || otherNPA) {
    // A bundle without the property reads as value 0.
    return APMPBGetInt64(npa.get(), APMPBUserAttributeSlot::kIntValue) ==
           APMPBGetInt64(otherNPA.get(), APMPBUserAttributeSlot::kIntValue);
  }
  return true;
}

void APMRedactBundleFields(APMPBMeasurementBundle& bundle, const std::vector<std::string>& dataControls,
                           APMIdentityValues& identity) {
  // True when any of the given names is among the data controls.
  auto named = [&dataControls](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&dataControls](const char* name) {
      return std::find(dataControls.begin(), dataControls.end(), name) != dataControls.end();
    });
  };
  if (named({"app_instance_id"})) {
    APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kAppInstanceID);
    // The ephemeral ID takes the place of the app instance ID unless the stored signals deny
    // analytics storage.
    if (APMIsAnalyticsStorageDeniedSignal(
            APMPBGetString(&bundle, APMPBMeasurementBundleSlot::kConsentSignals).value_or(""))) {
      APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kEphemeralAppInstanceID);
    } else {
      APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kEphemeralAppInstanceID, identity.ephemeralAppInstanceID());
    }
  }
  if (named({"user_id"})) {
    platform::Array kept;
    for (const platform::Value& item : userAttributes(bundle)) {
      // Every "_id" attribute is dropped, and the array is written back even when none was found.
      if (userAttributeName(item) != "_id") kept.append(item);
    }
    APMPBSetArray(&bundle, APMPBMeasurementBundleSlot::kUserAttributes, kept);
  }
  if (named({"os_version", "device_info"})) {
    if (std::optional<std::string> version = APMPBGetString(&bundle, APMPBMeasurementBundleSlot::kOSVersion)) {
      // For example, "17.4.1" becomes "17", and a version without a dot stays unchanged.
      const size_t dot = version->find('.');
      if (dot != std::string::npos)
        APMPBSetString(&bundle, APMPBMeasurementBundleSlot::kOSVersion, version->substr(0, dot));
    }
  }
  if (named({"device_model", "device_info"})) APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kDeviceModel);
  if (named({"enhanced_user_id"})) APMPBClearField(&bundle, APMPBMeasurementBundleSlot::kSessionStitchingToken);
  // Every data control is recorded, including names that matched no field here.
  if (!dataControls.empty()) {
    platform::Array names;
    for (const std::string& name : dataControls) names.append(name);
    APMPBSetArray(&bundle, APMPBMeasurementBundleSlot::kRedactedFields, names);
  }
}

bool APMIsAnalyticsStorageDeniedSignal(const std::string& consentSignals) {
  // Uses the same index-3 rule as the signals read during identifier filling.
  return consentSignals.size() > 3 && isDeniedCharacter(consentSignals[3]);
}
