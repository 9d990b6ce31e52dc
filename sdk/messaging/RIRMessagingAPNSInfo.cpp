/*
 * Builds an APNS info (the device token bytes plus a sandbox flag) from a token-options dictionary
 * or from a keyed archive, and writes it back to an archive under the keys "device_token" and
 * "sandbox". The archive path only works after registerClass has put initWithCoder into the class
 * registry under kClassName. Both creation paths answer nullptr instead of a half-filled object
 * when the token is missing or is not data.
 */
#include "sdk/messaging/RIRMessagingAPNSInfo.h"

#include <mutex>

#include "platform/storage/ArchiveClassRegistry.h"
#include "platform/storage/KeyedArchiver.h"

std::shared_ptr<RIRMessagingAPNSInfo> RIRMessagingAPNSInfo::initWithTokenOptionsDictionary(
    const platform::Dictionary& options) {
  const platform::Value& token = options[kRIRMessagingTokenOptionsAPNSKey];
  const platform::Value& sandbox = options[kRIRMessagingTokenOptionsAPNSIsSandboxKey];
  // Both keys are required: a token that is not data, or a sandbox flag that is not numeric, gives
  // nullptr rather than a default flag.
  if (!token.isData() || !sandbox.isNumeric()) return nullptr;
  return std::make_shared<RIRMessagingAPNSInfo>(*token.asData(), sandbox.boolValue());
}

std::shared_ptr<RIRMessagingAPNSInfo> RIRMessagingAPNSInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Only the data class is allowed for the token, so an archive holding another type there fails
  // decoding.
  platform::Result<platform::Value> token = coder.decodeObject("device_token", {platform::KeyedArchiver::kDataClass});
  if (!token || !token->isData()) return nullptr;
  return std::make_shared<RIRMessagingAPNSInfo>(*token->asData(), coder.decodeBool("sandbox"));
}

void RIRMessagingAPNSInfo::registerClass() {
  // call_once makes repeated or concurrent registration add the factory exactly once.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ArchiveClassRegistry::registerClass(
        kClassName,
        [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> { return initWithCoder(coder); });
  });
}

bool RIRMessagingAPNSInfo::isEqualToAPNSInfo(const std::shared_ptr<const RIRMessagingAPNSInfo>& other) const {
  // A null other compares unequal; otherwise both the token bytes and the sandbox flag must match.
  return other && m_deviceToken == other->m_deviceToken && m_sandbox == other->m_sandbox;
}

void RIRMessagingAPNSInfo::encodeWith(platform::KeyedArchiver& archiver) const {
  archiver.encodeObject("device_token", platform::Value::data(m_deviceToken));
  archiver.encodeBool("sandbox", m_sandbox);
}
