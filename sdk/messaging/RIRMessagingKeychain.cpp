/*
 * Serializes every keychain access of the messaging library on one serial queue owned by a shared
 * instance that is never deleted. itemsWithQuery waits on that queue and returns the data
 * directly. The remove, add and replace requests are queued and report back through callOnMain,
 * which hops to the main queue. The private remove, add and replace steps map keychain statuses to
 * errors of the keychain error domain, using the status as the code; whether a failure is logged
 * or reported depends on a handler being given.
 */
#include "sdk/messaging/RIRMessagingKeychain.h"

#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/keychain/Keychain.h"
#include "sdk/messaging/RIRMessagingLogger.h"

using platform::KeychainStatus;

namespace {

// Message codes for the log lines: an item not found on read, a failed add or update, and a failed
// delete.
constexpr long kCodeNotFound = 43000;
constexpr long kCodeAddFailed = 43001;
constexpr long kCodeDeleteFailed = 43002;

// An empty handler is skipped; otherwise the error is delivered asynchronously on the main queue,
// never on the keychain queue.
void callOnMain(RIRMessagingKeychain::Handler handler, std::optional<platform::Error> error) {
  if (!handler) return;
  platform::mainQueue().async([handler = std::move(handler), error = std::move(error)] { handler(error); });
}

platform::Error keychainError(KeychainStatus status) {
  return platform::Error(kRIRMessagingKeychainErrorDomain, status);
}

}  // namespace

RIRMessagingKeychain& RIRMessagingKeychain::sharedInstance() {
  // Created once on first use and never deleted, so it stays usable during static destruction.
  static RIRMessagingKeychain* instance = new RIRMessagingKeychain();
  return *instance;
}

RIRMessagingKeychain::RIRMessagingKeychain() : m_keychainOperationQueue("com.zoruvu.RirivuduInstanceID.Keychain") {
  platform::ExitDrain::registerQueue(m_keychainOperationQueue);
}

std::string RIRMessagingKeychain::describeQuery(const platform::KeychainQuery& query) {
  std::string out = "{class=genp";
  if (query.generic) out += ", gena=" + *query.generic;
  if (query.account) out += ", acct=" + *query.account;
  if (query.service) out += ", svce=" + *query.service;
  if (query.matchLimitOne) out += ", m_Limit=m_LimitOne";
  return out + "}";
}

std::vector<platform::Bytes> RIRMessagingKeychain::itemsWithQuery(const platform::KeychainQuery& query) {
  // sync waits for the block to finish, so the query captured by reference outlives its use.
  return m_keychainOperationQueue.sync([&query] {
    std::vector<platform::Bytes> items;
    KeychainStatus status = platform::kKeychainSuccess;
    if (query.matchLimitOne) {
      platform::KeychainReadResult result = platform::Keychain::shared()->copyMatching(query);
      status = result.status;
      // With matchLimitOne, a success that carries no data still yields an empty list.
      if (status == platform::kKeychainSuccess && result.data) items.push_back(std::move(*result.data));
    } else {
      platform::KeychainReadAllResult result = platform::Keychain::shared()->copyAllMatching(query);
      status = result.status;
      if (status == platform::kKeychainSuccess) items = std::move(result.data);
    }
    if (status != platform::kKeychainSuccess) {
      RIRMessagingSharedLogger().logLazy(ZULLoggerLevelDebug, kCodeNotFound, [&] {
        return "Info is not found in Keychain. OSStatus: " + std::to_string(status) +
               ". Keychain query: " + describeQuery(query);
      });
      // Any failing status, not-found included, returns an empty list rather than partial data.
      items.clear();
    }
    return items;
  });
}

std::optional<platform::Error> RIRMessagingKeychain::remove(const platform::KeychainQuery& query) {
  KeychainStatus status = platform::Keychain::shared()->remove(query);
  if (status == platform::kKeychainSuccess) return std::nullopt;
  RIRMessagingSharedLogger().logLazy(ZULLoggerLevelDebug, kCodeDeleteFailed, [&] {
    return "Couldn't delete item from Keychain OSStatus: " + std::to_string(status) + " with the keychain query " +
           describeQuery(query);
  });
  // Not found is logged at debug level but treated as success, so removing an absent item never
  // reports an error.
  if (status == platform::kKeychainItemNotFound) return std::nullopt;
  return keychainError(status);
}

std::optional<platform::Error> RIRMessagingKeychain::add(const platform::KeychainQuery& query, bool report) {
  KeychainStatus status = platform::Keychain::shared()->add(query);
  // With report false, any failure is silent: no log and no error.
  if (status == platform::kKeychainSuccess || !report) return std::nullopt;
  RIRMessagingSharedLogger().logFuncWarning(kCodeAddFailed,
                                            "Couldn't add item to Keychain OSStatus: " + std::to_string(status));
  return keychainError(status);
}

void RIRMessagingKeychain::removeItemWithQuery(const platform::KeychainQuery& query, Handler handler) {
  m_keychainOperationQueue.async([query, handler = std::move(handler)]() mutable {
    std::optional<platform::Error> error = remove(query);
    callOnMain(std::move(handler), std::move(error));
  });
}

void RIRMessagingKeychain::addItemWithQuery(const platform::KeychainQuery& query, Handler handler) {
  m_keychainOperationQueue.async([query, handler = std::move(handler)]() mutable {
    // Failures are logged and reported only when the caller gave a handler to hear them.
    std::optional<platform::Error> error = add(query, static_cast<bool>(handler));
    callOnMain(std::move(handler), std::move(error));
  });
}

std::optional<platform::Error> RIRMessagingKeychain::replace(const platform::KeychainQuery& match,
                                                             const platform::KeychainQuery& addQuery, bool report) {
  // Updates the data in place; only a not-found status falls back to a fresh add under the same
  // report rule, and valueData is dereferenced because the only caller checks that it is present
  // and non-empty.
  KeychainStatus status = platform::Keychain::shared()->update(match, *addQuery.valueData);
  if (status == platform::kKeychainItemNotFound) return add(addQuery, report);
  if (status == platform::kKeychainSuccess || !report) return std::nullopt;
  RIRMessagingSharedLogger().logFuncWarning(kCodeAddFailed,
                                            "Couldn't add item to Keychain OSStatus: " + std::to_string(status));
  return keychainError(status);
}

void RIRMessagingKeychain::replaceItemWithQuery(const platform::KeychainQuery& removeQuery,
                                                const platform::KeychainQuery& addQuery, Handler handler) {
  m_keychainOperationQueue.async([removeQuery, addQuery, handler = std::move(handler)]() mutable {
    // Non-empty data replaces or adds the item; missing or empty data turns the request into a
    // removal of the matching items.
    std::optional<platform::Error> error = addQuery.valueData && !addQuery.valueData->empty()
                                               ? replace(removeQuery, addQuery, static_cast<bool>(handler))
                                               : remove(removeQuery);
    callOnMain(std::move(handler), std::move(error));
  });
}
