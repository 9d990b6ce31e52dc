/*
 * Turns the values an event's metadata is made of into a measurement bundle message, and keeps the
 * encoded bytes of the last one so that events with the same values reuse them.
 * APMIdentityValuesSnapshot holds the identity values the identifier rules read, either read from
 * an APMIdentityValues or assigned after an identity refresh, and compares them field by field.
 * APMBuildEventMetadata fills the bundle from the inputs alone through a fixed series of helpers.
 * APMEventMetadataCache::encoded builds and encodes only when sameMetadataAs finds the inputs
 * differ from its kept copy.
 */
#include "measurement/engine/events/internal/APMEventMetadata.h"

#include <utility>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"

// The status is read only when tracking authorization is present and otherwise stays 0, so
// snapshots without it compare equal whatever status the source reports.
APMIdentityValuesSnapshot APMIdentityValuesSnapshot::read(APMIdentityValues& values) {
  APMIdentityValuesSnapshot snapshot;
  snapshot.m_hasTrackingAuthorization = values.hasTrackingAuthorization();
  if (snapshot.m_hasTrackingAuthorization)
    snapshot.m_trackingAuthorizationStatus = values.trackingAuthorizationStatus();
  snapshot.m_hasLimitedAdTracking = values.hasLimitedAdTracking();
  snapshot.m_limitedAdTracking = values.limitedAdTracking();
  snapshot.m_resettableDeviceID = values.resettableDeviceID();
  snapshot.m_identifierForVendor = values.identifierForVendor();
  snapshot.m_appInstanceID = values.appInstanceID();
  return snapshot;
}

// The status is kept only on iOS 14 or above and is 0 otherwise, as in read(), so equality does
// not depend on which way a snapshot was made; the vendor identifier comes from the identity, the
// rest from the refreshed values.
void APMIdentityValuesSnapshot::assign(APMIdentity& identity, const APMIdentity::RefreshedValues& values) {
  m_hasTrackingAuthorization = APMIdentity::iOS14OrAbove();
  m_trackingAuthorizationStatus = m_hasTrackingAuthorization ? values.appleConsentStatus : 0;
  m_hasLimitedAdTracking = values.hasLimitedAdTracking;
  m_limitedAdTracking = values.limitedAdTracking;
  m_resettableDeviceID = values.resettableDeviceID;
  m_identifierForVendor = identity.identifierForVendor();
  m_appInstanceID = values.storedAppInstanceID;
}

bool APMIdentityValuesSnapshot::operator==(const APMIdentityValuesSnapshot& other) const {
  return m_hasTrackingAuthorization == other.m_hasTrackingAuthorization &&
         m_trackingAuthorizationStatus == other.m_trackingAuthorizationStatus &&
         m_hasLimitedAdTracking == other.m_hasLimitedAdTracking && m_limitedAdTracking == other.m_limitedAdTracking &&
         m_resettableDeviceID == other.m_resettableDeviceID && m_identifierForVendor == other.m_identifierForVendor &&
         m_appInstanceID == other.m_appInstanceID;
}

// A "_npa" read by name on either side makes the answer false, so such inputs are always built
// again. userAttributeMessages is not compared: the attributes compare by their shared pointers,
// and the messages are made from them. Example: two reads differing only in timeZoneOffsetMinutes,
// 60 against 120, give false and a new encoding.
bool APMEventMetadataInputs::sameMetadataAs(const APMEventMetadataInputs& other) const {
  return !npaByName && !other.npaByName && consent == other.consent && identity == other.identity &&
         libraryVersion == other.libraryVersion && gateOnTrackingAuthorization == other.gateOnTrackingAuthorization &&
         consentExtras == other.consentExtras && deviceModel == other.deviceModel && osVersion == other.osVersion &&
         timeZoneOffsetMinutes == other.timeZoneOffsetMinutes && language == other.language &&
         userAttributes == other.userAttributes && onDeviceValues == other.onDeviceValues &&
         linkedFeatures == other.linkedFeatures;
}

namespace {

// The install source is written only for apps not from the App Store; a present but empty VOD app
// ID writes nothing.
void setIdentity(APMPBMeasurementBundle* bundle, const APMEventMetadataInputs::Identity& id) {
  APMPBSetString(bundle, APMPBMeasurementBundleSlot::kAppID, id.appID);
  if (!id.fromAppStore)
    APMPBSetString(bundle, APMPBMeasurementBundleSlot::kInstallSource, std::string("manual_install"));
  if (id.appVersion) APMPBSetString(bundle, APMPBMeasurementBundleSlot::kAppVersion, *id.appVersion);
  if (id.appIDFromVOD && !id.appIDFromVOD->empty()) {
    APMPBSetString(bundle, APMPBMeasurementBundleSlot::kMeasurementAppID, *id.appIDFromVOD);
  }
}

// An empty session stitching token is left out like an absent one; each version part is written
// only when present, so a major and minor with no release set two slots.
void setSessionAndVersion(APMPBMeasurementBundle* bundle, const APMEventMetadataInputs::Identity& id) {
  if (id.installationID) APMPBSetString(bundle, APMPBMeasurementBundleSlot::kInstallationID, *id.installationID);
  if (id.sessionStitchingToken && !id.sessionStitchingToken->empty()) {
    APMPBSetString(bundle, APMPBMeasurementBundleSlot::kSessionStitchingToken, *id.sessionStitchingToken);
  }
  if (id.appVersionMajor) APMPBSetInt32(bundle, APMPBMeasurementBundleSlot::kAppVersionMajor, *id.appVersionMajor);
  if (id.appVersionMinor) APMPBSetInt32(bundle, APMPBMeasurementBundleSlot::kAppVersionMinor, *id.appVersionMinor);
  if (id.appVersionRelease)
    APMPBSetInt32(bundle, APMPBMeasurementBundleSlot::kAppVersionRelease, *id.appVersionRelease);
}

void setEnvironment(APMPBMeasurementBundle* bundle, const APMEventMetadataInputs& inputs) {
  APMPBSetString(bundle, APMPBMeasurementBundleSlot::kDeviceModel, inputs.deviceModel);
  APMPBSetString(bundle, APMPBMeasurementBundleSlot::kOSVersion, inputs.osVersion);
  APMPBSetInt32(bundle, APMPBMeasurementBundleSlot::kTimeZoneOffsetMinutes, inputs.timeZoneOffsetMinutes);
  if (inputs.language) APMPBSetString(bundle, APMPBMeasurementBundleSlot::kLanguage, *inputs.language);
}

void setUserAttributes(APMPBMeasurementBundle* bundle, const APMEventMetadataInputs& inputs) {
  // Without user attributes no slot is set, even when "_npa" was read by name.
  if (inputs.userAttributes.empty()) return;
  const platform::Array messages = inputs.userAttributeMessages.value_or(platform::Array());
  platform::Array protos = messages;
  // With "_npa" read by name, a fresh array of the messages' items takes it at the end.
  if (inputs.npaByName) {
    protos = platform::Array(messages.items());
    protos.append(APMPBObjectValue(inputs.npaByName));
  }
  // The bundle takes copies of the messages.
  APMPBSetArray(bundle, APMPBMeasurementBundleSlot::kUserAttributes, protos);
}

void setOnDeviceValues(APMPBMeasurementBundle* bundle, const APMEventMetadataInputs& inputs) {
  // Entry i is the info slot for onDeviceValues[i]; the order must follow the inputs' array of
  // kOnDeviceValueCount entries.
  static constexpr int32_t kSlots[APMEventMetadataInputs::kOnDeviceValueCount] = {
      APMPBOnDeviceMeasurementInfoSlot::kODM1Value, APMPBOnDeviceMeasurementInfoSlot::kODM1SessionValue,
      APMPBOnDeviceMeasurementInfoSlot::kODM2Value, APMPBOnDeviceMeasurementInfoSlot::kODM1GroupID};
  if (!inputs.onDeviceValues) return;
  std::shared_ptr<APMPBOnDeviceMeasurementInfo> info;
  for (size_t index = 0; index < APMEventMetadataInputs::kOnDeviceValueCount; ++index) {
    const std::optional<APMEventMetadataInputs::OnDeviceValue>& stored = (*inputs.onDeviceValues)[index];
    if (!stored) continue;
    auto value = APMPBOnDeviceMeasurementValue::initWithMessageInfo(nullptr);
    APMPBSetInt64(value.get(), APMPBOnDeviceMeasurementValueSlot::kTimestamp, stored->timestampMilliseconds);
    APMPBSetString(value.get(), APMPBOnDeviceMeasurementValueSlot::kValue, stored->text);
    // The info is made at the first present value, so when every entry is empty no info message is
    // set. Example: only entry 2 present gives info with just kODM2Value.
    if (!info) info = APMPBOnDeviceMeasurementInfo::initWithMessageInfo(nullptr);
    APMPBSetMessage(info.get(), kSlots[index], value.get());
  }
  if (info) APMPBSetMessage(bundle, APMPBMeasurementBundleSlot::kOnDeviceMeasurementInfo, info.get());
}

}  // namespace

std::shared_ptr<APMPBMeasurementBundle> APMBuildEventMetadata(const APMEventMetadataInputs& inputs) {
  // The slots are set in a fixed order: platform and protocol version, the identity's own fields,
  // the library version, then session, version parts and identifiers.
  auto metadata = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  APMPBMeasurementBundle* bundle = metadata.get();
  APMPBSetString(bundle, APMPBMeasurementBundleSlot::kPlatform, std::string("macos"));
  APMPBSetInt32(bundle, APMPBMeasurementBundleSlot::kProtocolVersion, 1);
  if (inputs.identity) setIdentity(bundle, *inputs.identity);
  APMPBSetInt64(bundle, APMPBMeasurementBundleSlot::kMetadataLibraryVersion, inputs.libraryVersion);
  if (inputs.identity) {
    setSessionAndVersion(bundle, *inputs.identity);
    if (inputs.identity->values) {
      // A local copy, since inputs is const and the snapshot's accessors are not.
      APMIdentityValuesSnapshot values = *inputs.identity->values;
      APMApplyIdentifiersUnderConsent(*bundle, inputs.consent.consentSignals, inputs.gateOnTrackingAuthorization,
                                      values, true);
    }
  }
  APMApplyConsentExtras(*bundle, inputs.consent.diagnostics, inputs.consent.adUserDataDenied, nullptr,
                        inputs.consentExtras, true);
  setEnvironment(bundle, inputs);
  setUserAttributes(bundle, inputs);
  setOnDeviceValues(bundle, inputs);
  if (inputs.linkedFeatures) APMPBSetInt32(bundle, APMPBMeasurementBundleSlot::kLinkedFeatures, *inputs.linkedFeatures);
  return metadata;
}

const APMEventMetadataCache::Encoded* APMEventMetadataCache::encoded(const APMEventMetadataInputs& inputs) {
  // On a match the kept bytes are returned without building; the pointer refers to the cache's own
  // field and is only good until the next call.
  if (m_inputs && m_inputs->sameMetadataAs(inputs)) return &m_encoded;
  // The kept inputs are cleared first, so that after a failed encoding the next call builds again
  // instead of matching and returning bytes made from older inputs.
  m_inputs.reset();
  std::shared_ptr<APMPBMeasurementBundle> metadata = APMBuildEventMetadata(inputs);
  std::optional<platform::Bytes> bytes = metadata->protoBuffer();
  if (!bytes) return nullptr;
  m_encoded.bytes = std::move(*bytes);
  // Whether the identifier rules kept the resettable device ID is read from the built message,
  // since the inputs alone do not say it.
  m_encoded.hasResettableDeviceID = APMPBHasField(metadata.get(), APMPBMeasurementBundleSlot::kResettableDeviceID);
  m_inputs = inputs;
  return &m_encoded;
}
