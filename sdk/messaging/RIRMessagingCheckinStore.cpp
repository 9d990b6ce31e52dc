/*
 * Persists check-in preferences in two places: the "ID|secret" string in the keychain, under a
 * fixed service with the bundle identifier as account, and the remaining fields in a
 * backup-excluded plist. Saving writes the plist first and the keychain second, and removes the
 * keychain items when the plist write fails. Loading reads the keychain first and falls back to
 * the plist for the ID and secret. Each handler receives one optional error.
 */
#include "sdk/messaging/RIRMessagingCheckinStore.h"

#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/utilities/ZULBundleAccess.h"

using platform::Value;

namespace {

constexpr long kCodeNoKeychainContent = 28000;
constexpr long kCodeNoPlistContent = 28001;
constexpr long kCodeStoreSaveFailed = 28003;
constexpr long kCodeDeleted = 28009;
constexpr long kCodeSaved = 28010;

// Copies the string's chars as raw bytes, one byte each, with no terminator.
platform::Bytes utf8(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

std::string stringOrEmpty(const platform::Dictionary& dictionary, const char* key) {
  const std::string* text = dictionary[key].asString();
  return text ? *text : std::string();
}

}  // namespace

RIRMessagingCheckinStore::RIRMessagingCheckinStore()
    : m_plist(kRIRMessagingCheckinFileName, kRIRMessagingInstanceIDSubDirectory),
      m_keychain(kRIRMessagingCheckinKeychainGeneric) {}

std::string RIRMessagingCheckinStore::bundleIdentifierForKeychainAccount() {
  return ZULBundleAccess::bundleIdentifier();
}

bool RIRMessagingCheckinStore::hasCheckinPlist() const { return m_plist.doesFileExist(); }

void RIRMessagingCheckinStore::saveCheckinPreferences(
    const std::shared_ptr<RIRMessagingCheckinPreferences>& preferences, Handler handler) {
  const RIRMessagingLogger& logger = RIRMessagingSharedLogger();
  std::optional<std::string> keychainContent = preferences ? preferences->checkinKeychainContent() : std::nullopt;
  // A null object, or one lacking an ID or secret, fails here before anything is written.
  if (!keychainContent) {
    const char* reason = "Failed to get checkin keychain content from memory.";
    logger.logFuncDebug(kCodeNoKeychainContent, reason);
    if (handler) handler(RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeNoCheckin, reason));
    return;
  }
  platform::Dictionary plistContents = preferences->checkinPlistContents();
  if (plistContents.empty()) {
    const char* reason = "Failed to get checkin plist contents from memory.";
    logger.logFuncDebug(kCodeNoPlistContent, reason);
    if (handler) handler(RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeNoCheckin, reason));
    return;
  }
  if (std::optional<platform::Error> error = m_plist.writeDictionary(plistContents)) {
    logger.logFuncDebug(kCodeStoreSaveFailed, "Failed to save checkin plist contents.Will delete auth credentials");
    // The credentials go too, so that keychain and plist never disagree.
    m_keychain.removeItemsMatchingService(kRIRMessagingCheckinKeychainService, bundleIdentifierForKeychainAccount(),
                                          nullptr);
    if (handler) handler(std::move(error));
    return;
  }
  logger.logFuncDebug(kCodeSaved, "Checkin plist file is saved");
  // These credentials matched the cached ones, so the keychain write is skipped and success is
  // reported after the plist write alone.
  if (preferences->hasPreCachedAuthCredentials()) {
    if (handler) handler(std::nullopt);
    return;
  }
  // The handler is passed on to the keychain write, which reports its result.
  m_keychain.setData(utf8(*keychainContent), kRIRMessagingCheckinKeychainService, bundleIdentifierForKeychainAccount(),
                     std::move(handler));
}

void RIRMessagingCheckinStore::removeCheckinPreferencesWithHandler(Handler handler) {
  // The plist goes first; if its removal fails, the keychain is left as it is and the error is
  // returned.
  if (std::optional<platform::Error> error = m_plist.deleteFile()) {
    if (handler) handler(std::move(error));
    return;
  }
  RIRMessagingSharedLogger().logFuncDebug(kCodeDeleted, "Deleted checkin plist file.");
  m_keychain.removeItemsMatchingService(kRIRMessagingCheckinKeychainService, bundleIdentifierForKeychainAccount(),
                                        std::move(handler));
}

std::shared_ptr<RIRMessagingCheckinPreferences> RIRMessagingCheckinStore::cachedCheckinPreferences() {
  std::shared_ptr<RIRMessagingCheckinPreferences> preferences;
  if (std::optional<platform::Bytes> item =
          m_keychain.dataForService(kRIRMessagingCheckinKeychainService, bundleIdentifierForKeychainAccount())) {
    preferences =
        RIRMessagingCheckinPreferences::preferencesFromKeychainContents(std::string(item->begin(), item->end()));
  }
  std::optional<platform::Dictionary> plist = m_plist.contentAsDictionary();
  // In the plist fallback, the ID and secret must both be non-empty strings, or the result is
  // nullptr.
  if (!preferences) {
    if (!plist) return nullptr;
    std::string deviceID = stringOrEmpty(*plist, kRIRMessagingCheckinDeviceAuthIdKey);
    std::string secret = stringOrEmpty(*plist, kRIRMessagingCheckinSecretTokenKey);
    if (deviceID.empty() || secret.empty()) return nullptr;
    preferences = std::make_shared<RIRMessagingCheckinPreferences>(deviceID, secret);
  }
  // Plist metadata is applied whichever source gave the credentials. For example, keychain "12|34"
  // plus a plist digest yields ID 12, secret 34 and that digest.
  if (plist) preferences->updateWithCheckinPlistContents(*plist);
  return preferences;
}
