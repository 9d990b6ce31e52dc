/*
 * Turns purchase-store transactions into internal events logged with origin "auto". Store-observer
 * batches go through paymentQueueUpdatedFilteredTransactions, and single transactions go through
 * reportTransactionWithProductID. Both look each product up in the product cache, request the
 * missing ones, and then build each event on a utility-priority global queue through
 * eventForTransactionWithProduct. Verified single transactions are also kept as purchase records
 * under m_mutex, newest first and capped. classificationMarksForTransactionID reads those records
 * to mark subscriptions, trials, discounts, renewals and conversions. Queued work holds only a
 * weak reference, so it does nothing once the reporter is destroyed.
 */
#include "measurement/features/APMInAppPurchaseTransactionReporter.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "measurement/base/APMAEU.h"
#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMDecimal.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/text/Unicode.h"

using platform::Dictionary;
using platform::Value;

namespace {

// True only for a string that is set and non-empty, so an unset optional and "" are treated alike.
bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

// A decimal price text times `quantity`, in millionths of the currency unit;
// none for a text that is no decimal number or a result beyond 64 bits.
std::optional<int64_t> millionths(const std::string& priceText, int64_t quantity) {
  std::optional<APMDecimal> price = APMDecimalNumberFromString(priceText);
  if (!price) return std::nullopt;
  // For example, price text "0.99" with quantity 3 yields 2,970,000.
  return price->roundedInt64(quantity, 6);
}

bool hasMark(const Dictionary& parameters, const char* name) {
  const Value mark = parameters.get(name);
  // A mark counts only when it is stored as an integer equal to 1; a missing key, a string "1" or
  // any other number reads as unmarked.
  return mark.isInteger() && mark.longLongValue() == 1;
}

// A free purchase: it costs nothing, at the price it would have cost.
void applyFreeTrial(Dictionary& parameters) {
  // The regular price is kept as "original_price" only when a price was computed before it is
  // overwritten with 0.
  if (parameters.contains("price")) parameters.set("original_price", parameters.get("price"));
  parameters.set("price_is_discounted", int64_t{1});
  parameters.set("price", int64_t{0});
  // "value" is set to 0 even when no quantity was given, so a free trial always passes the
  // required-key check.
  parameters.set("value", int64_t{0});
}

// Parses the whole text as a base-10 integer; unset text, trailing characters, a non-number or an
// out-of-range number yields 0. For example, "120" gives 120 and "12a" gives 0.
int64_t webOrderLineItemNumber(const std::optional<std::string>& text) {
  if (!text) return 0;
  int64_t number = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, number);
  return error == std::errc() && stop == end ? number : 0;
}

}  // namespace

std::shared_ptr<APMInAppPurchaseTransactionReporter> APMInAppPurchaseTransactionReporter::sharedInstance() {
  // The heap-allocated shared_ptr is never destroyed, so the instance outlives static destruction;
  // the function-local static is initialized once even with concurrent first calls.
  static const auto* const shared = new std::shared_ptr<APMInAppPurchaseTransactionReporter>(
      std::make_shared<APMInAppPurchaseTransactionReporter>(APMInAppPurchaseProductCache::sharedInstance()));
  return *shared;
}

APMInAppPurchaseTransactionReporter::APMInAppPurchaseTransactionReporter(
    std::shared_ptr<APMInAppPurchaseProductCache> productCache)
    : m_productCache(std::move(productCache)) {}

// --- version 1 ---------------------------------------------------------------------------------

void APMInAppPurchaseTransactionReporter::paymentQueueUpdatedFilteredTransactions(
    const std::vector<platform::PaymentTransaction>& transactions) {
  std::vector<platform::PaymentTransaction> kept;
  // A set, so a product shared by several transactions is requested only once.
  std::set<std::string> missing;
  for (const platform::PaymentTransaction& transaction : transactions) {
    // Only Purchased transactions are reported; every other state is dropped here.
    if (transaction.state != platform::PaymentTransactionState::Purchased) continue;
    const std::string& productID = transaction.payment.productIdentifier;
    if (productID.empty()) continue;
    kept.push_back(transaction);
    if (!m_productCache->cachedProductForProductIdentifier(productID)) missing.insert(productID);
  }
  // Nothing survived the filter, so no queue work is scheduled.
  if (kept.empty()) return;
  if (missing.empty()) {
    // Every product is already cached, so the batch is reported directly; it is captured by value
    // because the caller's vector may be gone when the block runs.
    reportOnGlobalQueue(
        [kept](APMInAppPurchaseTransactionReporter& reporter) { reporter.reportTransactionsFromArray(kept); });
    return;
  }
  // Only the missing products are requested, and then the whole batch is reported; the answer is
  // ignored because reportTransactionsFromArray looks every product up in the cache again.
  reportOnGlobalQueue([kept, missing](APMInAppPurchaseTransactionReporter& reporter) {
    reporter.requestProducts(
        missing, [kept](APMInAppPurchaseTransactionReporter& answered, const APMProductsRequest::Products&) {
          answered.reportTransactionsFromArray(kept);
        });
  });
}

void APMInAppPurchaseTransactionReporter::requestProducts(
    const std::set<std::string>& identifiers,
    std::function<void(APMInAppPurchaseTransactionReporter&, const APMProductsRequest::Products&)> then) {
  // Requires the reporter to be owned by a shared_ptr. Otherwise weak is empty and then never
  // runs; a reporter destroyed before the answer arrives also skips it.
  std::weak_ptr<APMInAppPurchaseTransactionReporter> weak = weak_from_this();
  m_productCache->requestProductsWithProductIdentifiers(
      identifiers, platform::globalQueue(platform::Qos::Utility),
      [weak, then = std::move(then)](const std::optional<APMProductsRequest::Products>& products,
                                     const std::optional<APMProductsRequest::InvalidIdentifiers>&,
                                     const std::optional<platform::Error>& error) {
        std::shared_ptr<APMInAppPurchaseTransactionReporter> strong = weak.lock();
        if (!strong) return;
        // An error stops the chain only when no products came back; with products despite an
        // error, then still runs.
        if (error && (!products || products->empty())) {
          monitor()->logWithLevel(APMLogLevel::ErrorSampled, 21027, "Cannot request product information. Error",
                                  *error);
          return;
        }
        // No products and no error hands then an empty map.
        then(*strong, products.value_or(APMProductsRequest::Products()));
      });
}

void APMInAppPurchaseTransactionReporter::reportTransactionsFromArray(
    const std::vector<platform::PaymentTransaction>& transactions) {
  for (const platform::PaymentTransaction& transaction : transactions) {
    // A product still missing from the cache makes eventForTransactionWithProduct return none, and
    // that transaction is skipped. Receipts are unverified on this road, and "1" becomes "_skv".
    reportTransactionWithProduct(
        m_productCache->cachedProductForProductIdentifier(transaction.payment.productIdentifier),
        transaction.payment.quantity, transaction.transactionIdentifier, transaction.originalTransactionIdentifier,
        transaction.transactionDate, false, std::nullopt, "1");
  }
  // Clears all purchase records, including those stored by version-2 calls, once the batch is
  // reported.
  removeAllPurchaseItems();
}

// --- version 2 ---------------------------------------------------------------------------------

void APMInAppPurchaseTransactionReporter::reportTransactionWithProductID(
    const std::string& productID, const std::string& transactionID, const std::string& originalTransactionID,
    const std::optional<std::string>& webOrderLineItemID, int64_t productType, bool isFreeTrial,
    bool isIntroductoryOffer, int64_t paymentQuantity, std::optional<double> purchaseDate,
    std::optional<double> originalPurchaseDate, std::optional<double> subscriptionExpirationDate,
    std::optional<double> cancellationDate, const std::optional<std::string>& environment, bool isVerified) {
  // Only verified transactions become records, and an already recorded transaction ID is not added
  // again, so the first record for an ID is kept.
  if (isVerified) {
    std::lock_guard lock(m_mutex);
    const bool known =
        std::any_of(m_allPurchaseItems.begin(), m_allPurchaseItems.end(),
                    [&](const APMInAppPurchaseItem& item) { return item.transactionID == transactionID; });
    if (!known) {
      APMInAppPurchaseItem item;
      item.freeTrial = isFreeTrial;
      item.introductoryOffer = isIntroductoryOffer;
      item.subscriptionExpirationDateIA5String = APMInAppPurchaseItem::ia5StringFromDate(subscriptionExpirationDate);
      item.productID = productID;
      item.originalTransactionID = originalTransactionID;
      item.transactionID = transactionID;
      // Unparsable or absent line-item text is stored as 0.
      item.webOrderLineItemID = webOrderLineItemNumber(webOrderLineItemID);
      item.originalPurchaseDateIA5String = APMInAppPurchaseItem::ia5StringFromDate(originalPurchaseDate);
      item.purchaseDateIA5String = APMInAppPurchaseItem::ia5StringFromDate(purchaseDate);
      item.cancellationDateIA5String = APMInAppPurchaseItem::ia5StringFromDate(cancellationDate);
      item.purchaseType = productType;
      // The newest record goes to the front; past kMaxPurchaseItems the back one is dropped. For
      // example, the 101st insertion removes the entry at index 100.
      m_allPurchaseItems.insert(m_allPurchaseItems.begin(), std::move(item));
      if (m_allPurchaseItems.size() > kMaxPurchaseItems) m_allPurchaseItems.pop_back();
    }
  }

  // Every argument is captured by copy because the report runs later on a queue thread; "2"
  // becomes "_skv".
  auto report = [=](APMInAppPurchaseTransactionReporter& reporter, const std::optional<platform::Product>& product) {
    reporter.reportTransactionWithProduct(product, paymentQuantity, transactionID, originalTransactionID, purchaseDate,
                                          isVerified, environment, "2");
  };
  std::optional<platform::Product> cached = m_productCache->cachedProductForProductIdentifier(productID);
  // An empty product ID is never requested; it is queued with no product, which
  // eventForTransactionWithProduct logs and drops.
  if (cached || productID.empty()) {
    reportOnGlobalQueue([report, cached](APMInAppPurchaseTransactionReporter& reporter) { report(reporter, cached); });
    return;
  }
  // Otherwise only this product is requested; if the answer has no entry for it, the report runs
  // with no product and produces no event.
  requestProducts({productID}, [report, productID](APMInAppPurchaseTransactionReporter& answered,
                                                   const APMProductsRequest::Products& products) {
    std::optional<platform::Product> product;
    if (auto it = products.find(productID); it != products.end()) product = it->second;
    report(answered, product);
  });
}

// --- one transaction -------------------------------------------------------------------------

bool APMInAppPurchaseTransactionReporter::reportTransactionWithProduct(
    const std::optional<platform::Product>& product, std::optional<int64_t> paymentQuantity,
    const std::optional<std::string>& transactionIdentifier, const std::optional<std::string>&, std::optional<double>,
    bool verifyReceipt, const std::optional<std::string>& environment, const std::string& storeVersion) {
  std::optional<Event> event = eventForTransactionWithProduct(product, paymentQuantity, transactionIdentifier,
                                                              verifyReceipt, environment, storeVersion);
  // False when no event could be built; nothing is logged as an event then.
  if (!event) return false;
  APMEngineServices::logInternalEvent("auto", event->name, event->parameters);
  return true;
}

std::optional<APMInAppPurchaseTransactionReporter::Event>
APMInAppPurchaseTransactionReporter::eventForTransactionWithProduct(
    const std::optional<platform::Product>& product, std::optional<int64_t> paymentQuantity,
    const std::optional<std::string>& transactionIdentifier, bool verifyReceipt,
    const std::optional<std::string>& environment, const std::string& storeVersion) {
  if (!product) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 40026, "IAP Transaction cannot be created from nil product");
    return std::nullopt;
  }
  if (product->productIdentifier.empty()) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 40027,
                            "IAP Transaction cannot be created from empty or nil product ID");
    return std::nullopt;
  }
  // A missing transaction ID is only logged; the event is still built, just without subscription
  // marks.
  if (!isPresent(transactionIdentifier)) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 40003, "Transaction ID cannot be nil or empty.");
  }

  Dictionary parameters;
  parameters.set("product_id", product->productIdentifier);
  // "price" is per unit (quantity 1); text that is not a decimal number or overflows leaves it
  // out, which drops the event below.
  if (std::optional<int64_t> price = millionths(product->price, 1)) parameters.set("price", *price);
  // Without a quantity neither "value" nor "quantity" is set, so only a free trial can still
  // produce an event.
  if (paymentQuantity) {
    if (std::optional<int64_t> value = millionths(product->price, *paymentQuantity)) parameters.set("value", *value);
    parameters.set("quantity", *paymentQuantity);
  }
  if (!product->priceLocaleCurrencyCode.empty()) parameters.set("currency", product->priceLocaleCurrencyCode);
  if (!product->localizedTitle.empty()) parameters.set("product_name", product->localizedTitle);

  if (isPresent(transactionIdentifier)) {
    const Dictionary marks = classificationMarksForTransactionID(*transactionIdentifier);
    // Copies "subscription", "_did", "free_trial", "price_is_discounted", "sub_convert" or
    // "sub_renew" when the record supports them.
    for (const std::string& key : marks.keys()) parameters.set(key, marks.get(key));
  }

  if (hasMark(parameters, "free_trial")) {
    applyFreeTrial(parameters);
  } else if (hasMark(parameters, "price_is_discounted") && product->introductoryPrice) {
    const platform::ProductDiscount& introductory = *product->introductoryPrice;
    // An introductory free trial is treated exactly like a recorded free trial.
    if (introductory.paymentMode == platform::ProductDiscountPaymentMode::FreeTrial) {
      applyFreeTrial(parameters);
    } else {
      // For any other payment mode, both amounts are recomputed from the introductory price.
      // Regular "9.99", introductory "0.99" and quantity 1 give original_price 9,990,000, price
      // 990,000 and value 990,000. Unparsable introductory text leaves both removed, so the event
      // is dropped.
      if (parameters.contains("price")) parameters.set("original_price", parameters.get("price"));
      parameters.remove("price");
      parameters.remove("value");
      if (std::optional<int64_t> price = millionths(introductory.price, 1)) parameters.set("price", *price);
      if (paymentQuantity) {
        std::optional<int64_t> value = millionths(introductory.price, *paymentQuantity);
        if (value) parameters.set("value", *value);
      }
    }
  }

  // All four keys are needed; any one missing means no event.
  for (const char* required : {"price", "value", "currency", "product_id"}) {
    if (!parameters.contains(required)) return std::nullopt;
  }

  // The comparison ignores case, so "Sandbox" and "XCODE" both match. An unset environment
  // compares as empty, leaving APMAEU::isASRS as the only trigger.
  const std::string environmentName = environment ? platform::Unicode::lowercase(*environment) : std::string();
  if (environmentName == "sandbox" || environmentName == "xcode" || APMAEU::isASRS()) {
    parameters.set("sandbox", int64_t{1});
  }
  if (verifyReceipt) parameters.set("validated", int64_t{1});

  std::string name = "_iap";
  // Classification sets at most one of these marks; the mark key is removed so it travels only in
  // the event name.
  if (hasMark(parameters, "sub_renew")) {
    name = "_assr";
    parameters.remove("sub_renew");
  } else if (hasMark(parameters, "sub_convert")) {
    name = "_assc";
    parameters.remove("sub_convert");
  }
  // "_skv" is set last and on every event.
  parameters.set("_skv", storeVersion);
  return Event{std::move(name), std::move(parameters)};
}

Dictionary APMInAppPurchaseTransactionReporter::classificationMarksForTransactionID(
    const std::string& transactionID) const {
  // Classification works on a copy taken under the lock, so the mutex is not held while sorting.
  std::vector<APMInAppPurchaseItem> items = allPurchaseItems();
  auto record = std::find_if(items.begin(), items.end(),
                             [&](const APMInAppPurchaseItem& item) { return item.transactionID == transactionID; });
  Dictionary marks;
  // No record, or a record that is not a subscription, yields no marks at all.
  if (record == items.end() || !record->isSubscription()) return marks;
  marks.set("subscription", int64_t{1});
  // Only auto-renewable subscriptions get "_did", trial, discount and renewal marks.
  if (record->purchaseType != APMInAppPurchaseItem::kAutoRenewableSubscription) return marks;

  const int64_t key = record->purchaseKey();
  // A purchase key of -1 means there is no key, and "_did" is omitted.
  if (key != -1) marks.set("_did", key);
  // A free trial takes priority; a record with both flags is marked only "free_trial".
  if (record->freeTrial) {
    marks.set("free_trial", int64_t{1});
  } else if (record->introductoryOffer) {
    marks.set("price_is_discounted", int64_t{1});
  }
  // A transaction that is its own original is a first period, so it is never a renewal or
  // conversion.
  if (record->transactionID == record->originalTransactionID) return marks;

  // The periods of this subscription in purchase-date order (records without
  // a readable date first); the one before this record decides.
  const APMInAppPurchaseItem current = *record;
  std::vector<APMInAppPurchaseItem> periods;
  std::copy_if(items.begin(), items.end(), std::back_inserter(periods), [&](const APMInAppPurchaseItem& item) {
    return item.originalTransactionID == current.originalTransactionID;
  });
  auto dateOf = [](const APMInAppPurchaseItem& item) {
    // A record whose purchase date cannot be read sorts as -1e300, before every dated one;
    // stable_sort keeps the newest-first storage order among equal dates.
    return APMInAppPurchaseItem::dateFromIA5String(item.purchaseDateIA5String).value_or(-1e300);
  };
  std::stable_sort(periods.begin(), periods.end(),
                   [&](const APMInAppPurchaseItem& a, const APMInAppPurchaseItem& b) { return dateOf(a) < dateOf(b); });
  auto position = std::find_if(periods.begin(), periods.end(), [&](const APMInAppPurchaseItem& item) {
    return item.transactionID == current.transactionID;
  });
  // Periods ordered t1 < t2 < t3, with t1 a free trial, give t2 "sub_convert" and t3 "sub_renew";
  // t1 itself gets neither.
  if (position == periods.begin() || position == periods.end()) return marks;
  marks.set(std::prev(position)->freeTrial ? "sub_convert" : "sub_renew", int64_t{1});
  return marks;
}

std::optional<std::string> APMInAppPurchaseTransactionReporter::transactionFingerprint(
    const platform::PaymentTransaction* transaction) {
  if (transaction == nullptr) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 21014, "Transaction is nil");
    return std::nullopt;
  }
  // Any state other than Purchased returns none without a log line.
  if (transaction->state != platform::PaymentTransactionState::Purchased) return std::nullopt;
  // A missing error code is logged as 0 with each failure below.
  const Value code(static_cast<long long>(transaction->errorCode.value_or(0)));
  if (!transaction->transactionIdentifier) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 21015, "Transaction identifier is nil. Code", code);
    return std::nullopt;
  }
  const std::string& identifier = *transaction->transactionIdentifier;
  if (identifier.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 21016, "Transaction identifier is empty. Code", code);
    return std::nullopt;
  }
  // Rejects identifiers made only of '0' and '-' characters, such as "0000" or "0-0".
  if (identifier.find_first_not_of("0-") == std::string::npos) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 21017, "Transaction identifier is only zeroes. Code",
                            code);
    return std::nullopt;
  }
  // The hex MD5 of the identifier is the fingerprint, so equal identifiers always give equal
  // fingerprints.
  return apm_MD5String(identifier);
}

std::vector<APMInAppPurchaseItem> APMInAppPurchaseTransactionReporter::allPurchaseItems() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy made under the lock; later changes do not affect it.
  return m_allPurchaseItems;
}

void APMInAppPurchaseTransactionReporter::removeAllPurchaseItems() {
  std::lock_guard lock(m_mutex);
  m_allPurchaseItems.clear();
}

void APMInAppPurchaseTransactionReporter::reportOnGlobalQueue(
    std::function<void(APMInAppPurchaseTransactionReporter&)> block) {
  std::weak_ptr<APMInAppPurchaseTransactionReporter> weak = weak_from_this();
  // Runs the block on a utility-priority global queue and skips it when the reporter has been
  // destroyed; this also needs shared_ptr ownership, as in requestProducts.
  platform::globalQueue(platform::Qos::Utility).async([weak, block = std::move(block)] {
    if (std::shared_ptr<APMInAppPurchaseTransactionReporter> strong = weak.lock()) block(*strong);
  });
}
