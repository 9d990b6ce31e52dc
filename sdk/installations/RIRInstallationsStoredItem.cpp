/*
 * Serializes the stored installation record and its auth token to and from a keyed archive, and
 * registers both classes with the archive class registry under their class names. Each encodeWith
 * writes its fields under fixed keys plus a storageVersion. Each initWithCoder reads that version
 * first and only logs a warning when it is newer, then decodes the fields in turn and returns null
 * as soon as one decode fails. Optional strings are written only when they hold a value. The item
 * archives its auth token as a nested object and decodes it by
 * RIRInstallationsStoredAuthToken::kClassName, the name that
 * RIRInstallationsRegisterArchiveClasses maps to that class's initWithCoder.
 */
#include "sdk/installations/RIRInstallationsStoredItem.h"

#include <mutex>

#include "platform/storage/ArchiveClassRegistry.h"
#include "platform/storage/KeyedArchiver.h"
#include "sdk/installations/RIRInstallationsLogger.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

void encodeOptionalString(KeyedArchiver& archiver, const std::string& key, const std::optional<std::string>& text) {
  // An empty optional writes no key at all, which is not the same as encoding an empty string.
  if (text) archiver.encodeObject(key, Value(*text));
}

// The string under key; false after recording a failure in the coder.
bool decodeString(KeyedUnarchiver& coder, const std::string& key, std::optional<std::string>& out) {
  // Only the string class is accepted; a failed Result makes every caller abandon the whole object
  // and return null.
  platform::Result<Value> value = coder.decodeObject(key, {KeyedArchiver::kStringClass});
  if (!value) return false;
  // A successful decode whose value is not a string leaves out as it was and still returns true,
  // so the field keeps its default.
  if (const std::string* text = value->asString()) out = *text;
  return true;
}

// Logs only; both callers go on decoding after it, so a newer archive is still read field by
// field.
void warnAboutNewerVersion(const char* code, const char* what, const char* lost, int64_t version) {
  RIRLogEmitWarning(kRIRLoggerInstallations, code,
                    std::string(what) + " was encoded by a newer coder version " + std::to_string(version) +
                        ". Current coder version is 1. Some " + lost + " data may be lost.");
}

}  // namespace

void RIRInstallationsStoredAuthToken::encodeWith(KeyedArchiver& archiver) const {
  // The enum goes out as a plain integer and is cast back in initWithCoder.
  archiver.encodeInteger("status", m_status);
  encodeOptionalString(archiver, "token", m_token);
  // The date is written only when set, in the archive's date form.
  if (m_expirationDate) archiver.encodeObject("expirationDate", Value::date(*m_expirationDate));
  // Keys make the order irrelevant, so the version can be written last and still be read first on
  // decode.
  archiver.encodeInteger("storageVersion", kStorageVersion);
}

std::shared_ptr<RIRInstallationsStoredAuthToken> RIRInstallationsStoredAuthToken::initWithCoder(
    KeyedUnarchiver& coder) {
  // Read before any field, so a newer-version warning is logged even when a later field fails.
  int64_t version = coder.decodeInteger("storageVersion");
  if (version > kStorageVersion) {
    warnAboutNewerVersion(kRIRInstallationsMessageCodeAuthTokenCoderVersionMismatch, kClassName, "auth token", version);
  }
  auto token = std::make_shared<RIRInstallationsStoredAuthToken>();
  // No range check: any stored integer is cast to the enum as it is.
  token->m_status = static_cast<RIRInstallationsAuthTokenStatus>(coder.decodeInteger("status"));
  if (!decodeString(coder, "token", token->m_token)) return nullptr;
  platform::Result<Value> date = coder.decodeObject("expirationDate", {KeyedArchiver::kDateClass});
  // A failed date decode discards the whole token, not just the expiration.
  if (!date) return nullptr;
  token->m_expirationDate = date->asDate();
  return token;
}

void RIRInstallationsStoredItem::encodeWith(KeyedArchiver& archiver) const {
  encodeOptionalString(archiver, "ririvuduInstallationID", ririvuduInstallationID);
  encodeOptionalString(archiver, "refreshToken", refreshToken);
  // The token is archived through its Archivable base, which makes it a nested object rather than
  // flattened keys.
  archiver.encodeObject("authToken", std::static_pointer_cast<const platform::Archivable>(authToken));
  archiver.encodeInteger("registrationStatus", registrationStatus);
  encodeOptionalString(archiver, "IIDDefaultToken", IIDDefaultToken);
  archiver.encodeInteger("storageVersion", kStorageVersion);
}

std::shared_ptr<RIRInstallationsStoredItem> RIRInstallationsStoredItem::initWithCoder(KeyedUnarchiver& coder) {
  int64_t version = coder.decodeInteger("storageVersion");
  if (version > kStorageVersion) {
    warnAboutNewerVersion(kRIRInstallationsMessageCodeInstallationCoderVersionMismatch, kClassName, "installation",
                          version);
  }
  auto item = std::make_shared<RIRInstallationsStoredItem>();
  if (!decodeString(coder, "ririvuduInstallationID", item->ririvuduInstallationID)) return nullptr;
  if (!decodeString(coder, "refreshToken", item->refreshToken)) return nullptr;
  // Decoded as a nested object by class name; a failed Result aborts the whole item.
  auto token = coder.decodeObjectOfClass<RIRInstallationsStoredAuthToken>("authToken",
                                                                          RIRInstallationsStoredAuthToken::kClassName);
  if (!token) return nullptr;
  item->authToken = token.value();
  // Taken as a raw integer with no validation.
  item->registrationStatus = coder.decodeInteger("registrationStatus");
  if (!decodeString(coder, "IIDDefaultToken", item->IIDDefaultToken)) return nullptr;
  return item;
}

void RIRInstallationsRegisterArchiveClasses() {
  // call_once makes repeated or concurrent calls register each class once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ArchiveClassRegistry::registerClass(RIRInstallationsStoredItem::kClassName,
                                                  [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> {
                                                    return RIRInstallationsStoredItem::initWithCoder(coder);
                                                  });
    platform::ArchiveClassRegistry::registerClass(RIRInstallationsStoredAuthToken::kClassName,
                                                  [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> {
                                                    return RIRInstallationsStoredAuthToken::initWithCoder(coder);
                                                  });
  });
}
