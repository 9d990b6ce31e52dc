/*
 * Asks the platform purchase store for a set of product identifiers and hands the answer to a
 * completion handler on a queue the caller chose. The static entry point creates a request and
 * wraps the handler so the handler captures the request. This keeps the request alive while the
 * store works, because every store or queue callback holds the request only weakly.
 * requestWithQueue saves the handler and queue under m_mutex and calls the store. The store's
 * result goes to productsRequestDidReceiveResponse or requestDidFailWithError, which switch to the
 * saved queue, call the handler and then clearInstance.
 */
#include "measurement/base/APMProductsRequest.h"

#include <vector>

#include "measurement/base/APMError.h"
#include "platform/dispatch/ConcurrentQueue.h"

void APMProductsRequest::requestProductsWithProductIdentifiers(const std::set<std::string>& productIdentifiers,
                                                               const std::optional<platform::DispatchQueue>& queue,
                                                               CompletionHandler completionHandler) {
  // Without a queue or a handler nothing is requested and nothing is reported.
  if (!queue || !completionHandler) return;
  std::shared_ptr<APMProductsRequest> request = initWithProductIdentifiers(productIdentifiers);
  // With no current purchase store, the caller still gets an answer: error code 1, delivered
  // asynchronously on its own queue.
  if (!request) {
    queue->async([completionHandler] {
      completionHandler(std::nullopt, std::nullopt, apm_errorWithCode(1, "Invalid product identifiers."));
    });
    return;
  }
  // The wrapping handler holds the request until its answer was delivered.
  request->requestWithQueue(
      queue, [request, completionHandler](
                 const std::optional<Products>& products, const std::optional<InvalidIdentifiers>& invalid,
                 const std::optional<platform::Error>& error) { completionHandler(products, invalid, error); });
}

std::shared_ptr<APMProductsRequest> APMProductsRequest::initWithProductIdentifiers(
    const std::set<std::string>& identifiers) {
  std::shared_ptr<platform::PurchaseStore> store = platform::PurchaseStore::current();
  if (!store) return nullptr;
  return std::shared_ptr<APMProductsRequest>(new APMProductsRequest(std::move(store), identifiers));
}

APMProductsRequest::APMProductsRequest(std::shared_ptr<platform::PurchaseStore> store,
                                       std::set<std::string> identifiers)
    : m_productsRequest(std::move(store)), m_identifiers(std::move(identifiers)) {}

void APMProductsRequest::requestWithQueue(const std::optional<platform::DispatchQueue>& queue,
                                          CompletionHandler completionHandler) {
  // The handler and queue are saved before the store is called, so a store that answers at once
  // finds them in place.
  if (!queue || !completionHandler) return;
  std::shared_ptr<platform::PurchaseStore> store;
  {
    std::lock_guard lock(m_mutex);
    m_completionHandler = std::move(completionHandler);
    m_queue = queue;
    store = m_productsRequest;
  }
  // After clearInstance has released the store, a further call makes no request.
  if (!store) return;
  std::weak_ptr<APMProductsRequest> weak = weak_from_this();
  // The identifiers go to the store in set order, sorted and without duplicates; the store's
  // callback runs on a utility-priority global queue.
  store->requestProducts(
      std::vector<std::string>(m_identifiers.begin(), m_identifiers.end()),
      platform::globalQueue(platform::Qos::Utility),
      [weak](const platform::ProductsResponse& response, const std::optional<platform::Error>& error) {
        std::shared_ptr<APMProductsRequest> strong = weak.lock();
        // If the request was already released, the store's answer is dropped.
        if (!strong) return;
        if (error) {
          strong->requestDidFailWithError(*error);
        } else {
          strong->productsRequestDidReceiveResponse(response);
        }
      });
}

void APMProductsRequest::productsRequestDidReceiveResponse(const platform::ProductsResponse& response) {
  std::optional<platform::DispatchQueue> queue;
  {
    std::lock_guard lock(m_mutex);
    // After clearInstance the handler and queue are gone, so an answer that arrives late is
    // ignored.
    if (!m_completionHandler || !m_queue) return;
    queue = m_queue;
  }
  Products products;
  for (const platform::Product& product : response.products) {
    // Products with an empty identifier are left out; if two products share an identifier, the
    // later one replaces the earlier.
    if (product.productIdentifier.empty()) continue;
    products[product.productIdentifier] = product;
  }
  InvalidIdentifiers invalid(response.invalidProductIdentifiers.begin(), response.invalidProductIdentifiers.end());
  std::weak_ptr<APMProductsRequest> weak = weak_from_this();
  queue->async([weak, products = std::move(products), invalid = std::move(invalid)] {
    std::shared_ptr<APMProductsRequest> strong = weak.lock();
    if (!strong) return;
    // The handler is copied out under the lock and called with no lock held, so it may call back
    // into this request.
    CompletionHandler handler;
    {
      std::lock_guard lock(strong->m_mutex);
      handler = strong->m_completionHandler;
    }
    if (handler) handler(products, invalid, std::nullopt);
    // Cleared only after the handler has run; releasing the wrapping handler can drop the last
    // reference to this request.
    strong->clearInstance();
  });
}

void APMProductsRequest::requestDidFailWithError(const platform::Error& error) {
  std::optional<platform::DispatchQueue> queue;
  {
    std::lock_guard lock(m_mutex);
    if (!m_completionHandler || !m_queue) return;
    queue = m_queue;
  }
  std::weak_ptr<APMProductsRequest> weak = weak_from_this();
  queue->async([weak, error] {
    std::shared_ptr<APMProductsRequest> strong = weak.lock();
    if (!strong) return;
    CompletionHandler handler;
    {
      std::lock_guard lock(strong->m_mutex);
      handler = strong->m_completionHandler;
    }
    if (handler) handler(std::nullopt, std::nullopt, error);
    strong->clearInstance();
  });
}

void APMProductsRequest::clearInstance() {
  CompletionHandler released;
  {
    std::lock_guard lock(m_mutex);
    m_productsRequest.reset();
    // Moving the handler into a local releases it only when this method returns, after the lock.
    // The store and the queue are dropped as well, so nothing later can reach the handler.
    released = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    m_queue.reset();
  }
  // The handler (and the request it may hold) is released outside the lock.
}
