/*
 * Keeps the process-wide purchase store and implements the null and fake stores. The shared
 * instance sits behind one mutex and is created as a null store on first use. The null store
 * answers each request asynchronously with every identifier invalid. The fake store records each
 * request and answers from its product map or from a one-shot error. It queues transaction updates
 * onto the main queue for the observers registered when the report was made. Fake-store state is
 * guarded by its own mutex, and handlers and observer callbacks run after that lock is released.
 */
#include "platform/app/PurchaseStore.h"

#include <algorithm>
#include <mutex>

#include "platform/app/FakePurchaseStore.h"
#include "platform/app/NullPurchaseStore.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/runtime/Immortal.h"

namespace platform {

namespace {
std::mutex g_purchaseMutex;
platform::Immortal<std::shared_ptr<PurchaseStore>> g_storeSlot;
// The reference lets the functions below use the Immortal-held pointer like a plain shared_ptr.
std::shared_ptr<PurchaseStore>& g_store = *g_storeSlot;
}  // namespace

std::shared_ptr<PurchaseStore> PurchaseStore::current() {
  std::lock_guard<std::mutex> guard(g_purchaseMutex);
  // Created lazily, so after setCurrent(nullptr) the next call builds a fresh null store; this is
  // how nullptr restores it.
  if (!g_store) g_store = std::make_shared<NullPurchaseStore>();
  return g_store;
}

void PurchaseStore::setCurrent(std::shared_ptr<PurchaseStore> store) {
  std::lock_guard<std::mutex> guard(g_purchaseMutex);
  g_store = std::move(store);
}

void NullPurchaseStore::requestProducts(std::vector<std::string> identifiers, DispatchQueue queue,
                                        ProductsHandler handler) {
  // With no handler nothing is queued and the identifiers are dropped.
  if (!handler) return;
  queue.async([identifiers = std::move(identifiers), handler = std::move(handler)] {
    ProductsResponse response;
    // Identifiers keep their order and duplicates; products stay empty and the error is none.
    response.invalidProductIdentifiers = identifiers;
    handler(response, std::nullopt);
  });
}

void FakePurchaseStore::addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> guard(m_mutex);
  // Comparing each locked weak pointer with the new one means adding the same observer twice keeps
  // a single entry, so it hears each report once.
  for (const auto& weak : m_observers) {
    if (weak.lock() == observer) return;
  }
  m_observers.push_back(observer);
}

void FakePurchaseStore::removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Expired entries are pruned too, so any removal also compacts the list.
  std::erase_if(m_observers, [&](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong == observer;
  });
}

void FakePurchaseStore::requestProducts(std::vector<std::string> identifiers, DispatchQueue queue,
                                        ProductsHandler handler) {
  ProductsResponse response;
  std::optional<Error> error;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Recorded before the error check and before the handler check, so requests() lists every
    // call, including failed ones and ones with no handler.
    m_requests.push_back(identifiers);
    if (m_nextError) {
      // exchange clears the pending error, so only this request fails, and it gets no products and
      // no invalid identifiers.
      error = std::exchange(m_nextError, std::nullopt);
    } else {
      // With product "a" added, a request for {"a","b"} answers products [a] and invalid ["b"].
      for (const auto& id : identifiers) {
        if (auto it = m_products.find(id); it != m_products.end()) {
          response.products.push_back(it->second);
        } else {
          response.invalidProductIdentifiers.push_back(id);
        }
      }
    }
  }
  // State has already changed here: an empty handler still consumes a pending error.
  if (!handler) return;
  queue.async([response = std::move(response), error = std::move(error), handler = std::move(handler)] {
    handler(response, error);
  });
}

std::optional<std::string> FakePurchaseStore::receiptPath() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_receipt;
}

void FakePurchaseStore::addProduct(Product product) {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::string id = product.productIdentifier;
  // A later product with the same identifier replaces the earlier one.
  m_products[id] = std::move(product);
}

void FakePurchaseStore::failNextRequest(Error error) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_nextError = std::move(error);
}

void FakePurchaseStore::reportTransactions(std::vector<PaymentTransaction> transactions) {
  std::vector<std::weak_ptr<PaymentTransactionObserver>> observers;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Snapshot under the lock, so callbacks run without it. An observer added after this call
    // misses the report, and one removed after it still gets the report if it is alive.
    observers = m_observers;
  }
  // Nothing reaches observers until the main queue runs.
  mainQueue().async([observers = std::move(observers), transactions = std::move(transactions)] {
    for (const auto& weak : observers) {
      // Observers destroyed before the queue runs are skipped.
      if (auto observer = weak.lock()) observer->updatedTransactions(transactions);
    }
  });
}

void FakePurchaseStore::setReceiptPath(std::optional<std::string> path) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_receipt = std::move(path);
}

std::vector<std::vector<std::string>> FakePurchaseStore::requests() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_requests;
}

size_t FakePurchaseStore::observerCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Only live observers count; expired entries stay in the vector until a
  // removeTransactionObserver call prunes them.
  return static_cast<size_t>(
      std::count_if(m_observers.begin(), m_observers.end(), [](const auto& weak) { return !weak.expired(); }));
}

}  // namespace platform
