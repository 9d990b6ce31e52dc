/*
 * Maps service and account pairs of one generic family to generic-password queries and keeps a
 * two-level cache in front of the shared RIRMessagingKeychain. Reads try the cache first for exact
 * pairs and fill it from the keychain. Removals and writes update the cache right away and hand
 * the keychain work to the gateway, whose handler reports later. A remembered miss is an empty
 * list, which is what lets a cached read answer "nothing" without a keychain query.
 */
#include "sdk/messaging/RIRMessagingAuthKeychain.h"

namespace {

constexpr const char* kWildcard = "*";

// An empty string and "*" both leave the attribute out of the query, so the match widens over it.
bool isSet(const std::string& value) { return !value.empty() && value != kWildcard; }

}  // namespace

RIRMessagingAuthKeychain::RIRMessagingAuthKeychain(std::string identifier) : m_generic(std::move(identifier)) {}

platform::KeychainQuery RIRMessagingAuthKeychain::keychainQueryForService(const std::string& service,
                                                                          const std::string& account,
                                                                          const std::string& generic) {
  platform::KeychainQuery query;
  query.itemClass = platform::KeychainItemClass::GenericPassword;
  if (isSet(generic)) query.generic = generic;
  if (isSet(account)) query.account = account;
  if (isSet(service)) query.service = service;
  query.useDataProtectionKeychain = true;
  return query;
}

std::vector<platform::Bytes> RIRMessagingAuthKeychain::itemsMatchingService(const std::string& service,
                                                                            const std::string& account) {
  // Only exact pairs use the cache; a cached empty list is returned as a miss without touching the
  // keychain.
  const bool wildcard = service == kWildcard || account == kWildcard;
  if (!wildcard) {
    // The lock covers only the lookup, so two threads missing the same pair may both query the
    // keychain; the later setCacheItems wins.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto byService = m_cachedKeychainData.find(service); byService != m_cachedKeychainData.end()) {
      if (auto items = byService->second.find(account); items != byService->second.end()) return items->second;
    }
  }
  platform::KeychainQuery query = keychainQueryForService(service, account);
  query.returnData = true;
  // A read of one service and account answers one item; a wildcard read
  // answers every match, so that callers listing records see them all.
  query.matchLimitOne = !wildcard;
  std::vector<platform::Bytes> items = RIRMessagingKeychain::sharedInstance().itemsWithQuery(query);
  // Even an empty result is cached, so later reads of the pair stay misses until setData,
  // setCacheData or another read replaces the entry.
  if (!wildcard) setCacheItems(service, account, items);
  return items;
}

std::optional<platform::Bytes> RIRMessagingAuthKeychain::dataForService(const std::string& service,
                                                                        const std::string& account) {
  std::vector<platform::Bytes> items = itemsMatchingService(service, account);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

void RIRMessagingAuthKeychain::removeItemsMatchingService(const std::string& service, const std::string& account,
                                                          Handler handler) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cache is cleared before the keychain removal is even requested, so a read right after
    // already sees a miss.
    if (service == kWildcard) {
      m_cachedKeychainData.clear();
    } else if (account == kWildcard) {
      if (auto byService = m_cachedKeychainData.find(service); byService != m_cachedKeychainData.end()) {
        byService->second.clear();
      }
    } else {
      // operator[] creates the pair if needed, leaving an empty list, i.e. a remembered miss.
      m_cachedKeychainData[service][account].clear();
    }
  }
  RIRMessagingKeychain::sharedInstance().removeItemWithQuery(keychainQueryForService(service, account),
                                                             std::move(handler));
}

void RIRMessagingAuthKeychain::setData(const platform::Bytes& data, const std::string& service,
                                       const std::string& account, Handler handler) {
  // A wildcard write would not name a single item, so it is refused before any keychain or cache
  // change.
  if (service == kWildcard || account == kWildcard) {
    if (handler) handler(platform::Error(kRIRMessagingKeychainErrorDomain, kWildcardWriteError));
    return;
  }
  platform::KeychainQuery add = keychainQueryForService(service, account);
  add.valueData = data;
  // The item becomes readable only after the device's first unlock and never leaves this device.
  add.accessible = platform::KeychainAccessibility::AfterFirstUnlockThisDeviceOnly;
  // The search query carries no data, so it matches the existing item whatever it holds; the add
  // query supplies the new data and accessibility.
  RIRMessagingKeychain::sharedInstance().replaceItemWithQuery(keychainQueryForService(service, account), add,
                                                              std::move(handler));
  // The cache is set without waiting for the handler, so reads return the new data even before the
  // write completes.
  setCacheItems(service, account, {data});
}

void RIRMessagingAuthKeychain::setCacheData(const platform::Bytes& data, const std::string& service,
                                            const std::string& account) {
  setCacheItems(service, account, {data});
}

void RIRMessagingAuthKeychain::setCacheItems(const std::string& service, const std::string& account,
                                             std::vector<platform::Bytes> items) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces, not appends: the pair now holds exactly these items.
  m_cachedKeychainData[service][account] = std::move(items);
}
