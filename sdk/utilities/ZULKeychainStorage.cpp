/*
 * Implements the keychain-backed storage by chaining two serial queues: most operations first run
 * on the cache queue, touch the cache there, then post the keychain work to the keychain queue.
 * Queued work captures the shared State, not the storage, so a pending operation still completes
 * after the storage is destroyed. Keychain reads share one helper that decodes the item and hops
 * back to the cache queue to cache the object before reporting it.
 */
#include "sdk/utilities/ZULKeychainStorage.h"

#include <utility>

#include "platform/dispatch/ExitDrain.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/KeyedUnarchiver.h"
#include "sdk/utilities/ZULKeychainUtils.h"

ZULKeychainStorage::ZULKeychainStorage(std::string service)
    : ZULKeychainStorage(std::move(service), std::make_shared<ZULKeychainCache>(kDefaultCacheCountLimit)) {}

ZULKeychainStorage::ZULKeychainStorage(std::string service, std::shared_ptr<ZULKeychainCache> cache)
    : m_state(std::make_shared<State>()) {
  platform::ExitDrain::registerQueue(m_state->keychainQueue);
  m_state->service = std::move(service);
  // A null cache argument is replaced by a default-sized one, so queued work never sees a null
  // cache.
  m_state->inMemoryCache = cache ? std::move(cache) : std::make_shared<ZULKeychainCache>(kDefaultCacheCountLimit);
}

// Each query is a generic password identified by the service and account = key; the access group
// is set only when given, and keychainRef is read when the query is built.
platform::KeychainQuery ZULKeychainStorage::State::query(const std::string& key,
                                                         const std::optional<std::string>& accessGroup) const {
  platform::KeychainQuery query;
  query.itemClass = platform::KeychainItemClass::GenericPassword;
  query.service = service;
  query.account = key;
  if (accessGroup) query.accessGroup = *accessGroup;
  query.useDataProtectionKeychain = true;
  query.specificKeychain = keychainRef;
  return query;
}

platform::KeychainQuery ZULKeychainStorage::keychainQueryWithKey(const std::string& key,
                                                                 const std::optional<std::string>& accessGroup) const {
  return m_state->query(key, accessGroup);
}

void ZULKeychainStorage::State::readFromKeychain(const std::shared_ptr<State>& state,
                                                 const platform::KeychainQuery& query, const std::string& key,
                                                 const std::string& objectClass, const ObjectCompletion& completion) {
  std::optional<platform::Error> error;
  std::optional<platform::Bytes> data = ZULKeychainUtils::getItemWithQuery(query, &error);
  // The error is checked before the data, so a failed lookup always reports its error.
  if (error) {
    if (completion) completion(std::nullopt, std::move(error));
    return;
  }
  if (!data) {
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  platform::Result<platform::Value> object = platform::KeyedUnarchiver::unarchivedObject({objectClass}, *data);
  if (!object) {
    if (completion) completion(std::nullopt, object.error());
    return;
  }
  // Caching and the success completion run on the cache queue, the only place the cache is
  // touched; a decoded null value is neither cached nor reported as an object.
  state->inMemoryCacheQueue.async([state, key, object = std::move(object).value(), completion] {
    if (!object.isNull()) state->inMemoryCache->setObject(object, key);
    if (completion) completion(object.isNull() ? std::nullopt : std::optional<platform::Value>(object), std::nullopt);
  });
}

void ZULKeychainStorage::getObjectForKey(const std::string& key, const std::string& objectClass,
                                         const std::optional<std::string>& accessGroup,
                                         ObjectCompletion completionHandler) const {
  m_state->inMemoryCacheQueue.async(
      [state = m_state, key, objectClass, accessGroup, completion = std::move(completionHandler)] {
        // A hit completes on the cache queue and never reaches the keychain.
        if (std::optional<platform::Value> cached = state->inMemoryCache->objectForKey(key)) {
          if (completion) completion(std::move(cached), std::nullopt);
          return;
        }
        platform::KeychainQuery query = state->query(key, accessGroup);
        state->keychainQueue.async([state, query, key, objectClass, completion] {
          State::readFromKeychain(state, query, key, objectClass, completion);
        });
      });
}

void ZULKeychainStorage::getObjectFromKeychainForKey(const std::string& key, const std::string& objectClass,
                                                     const std::optional<std::string>& accessGroup,
                                                     ObjectCompletion completionHandler) const {
  // Goes straight to the keychain queue with a query built on the caller's thread, so it is not
  // ordered behind operations still waiting on the cache queue.
  m_state->keychainQueue.async([state = m_state, query = m_state->query(key, accessGroup), key, objectClass,
                                completion = std::move(completionHandler)] {
    State::readFromKeychain(state, query, key, objectClass, completion);
  });
}

void ZULKeychainStorage::setObject(const platform::Value& object, const std::string& key,
                                   const std::optional<std::string>& accessGroup,
                                   ObjectCompletion completionHandler) const {
  m_state->inMemoryCacheQueue.async(
      [state = m_state, object, key, accessGroup, completion = std::move(completionHandler)] {
        // The cache is updated before archiving, so a read right after this call already sees the
        // new object while the keychain write is pending or even after it fails.
        state->inMemoryCache->setObject(object, key);
        platform::KeychainQuery query = state->query(key, accessGroup);
        state->keychainQueue.async([object, query, completion] {
          platform::Result<platform::Bytes> archive = platform::KeyedArchiver::archivedData(object);
          if (!archive) {
            if (completion) completion(std::nullopt, archive.error());
            return;
          }
          std::optional<platform::Error> error;
          if (!ZULKeychainUtils::setItem(*archive, query, &error)) {
            if (completion) completion(std::nullopt, std::move(error));
            return;
          }
          // Success reports the object passed in, not a re-read of the item.
          if (completion) completion(object, std::nullopt);
        });
      });
}

void ZULKeychainStorage::removeObjectForKey(const std::string& key, const std::optional<std::string>& accessGroup,
                                            ErrorCompletion completionHandler) const {
  m_state->inMemoryCacheQueue.async([state = m_state, key, accessGroup, completion = std::move(completionHandler)] {
    state->inMemoryCache->removeObjectForKey(key);
    platform::KeychainQuery query = state->query(key, accessGroup);
    state->keychainQueue.async([query, completion] {
      std::optional<platform::Error> error;
      // The completion gets only the error slot that the delete filled in.
      ZULKeychainUtils::removeItemWithQuery(query, &error);
      if (completion) completion(std::move(error));
    });
  });
}

void ZULKeychainStorage::resetInMemoryCache() const {
  // Runs behind earlier cache work; a keychain read already in flight can still cache its object
  // after the clear.
  m_state->inMemoryCacheQueue.async([state = m_state] { state->inMemoryCache->removeAllObjects(); });
}
