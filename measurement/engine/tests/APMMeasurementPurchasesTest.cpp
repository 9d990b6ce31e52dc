// Purchases in a running engine: a transaction the platform purchase store
// reports reaches the purchase reporter through the front's observer and the
// engine's duplicate filter, and its "_iap" event is uploaded in a bundle; the
// same transaction reported again is dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/tests/MeasurementEngineTestSupport.h"
#include "measurement/features/APMInAppPurchaseProductCache.h"
#include "platform/app/FakePurchaseStore.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"
#include "testing/fakes/measurement/FakeMeasurementUploadService.h"

namespace {

using measurementtest::MeasurementEngineWorld;
using platform::PaymentTransaction;
using platform::PaymentTransactionState;
using platform::Value;

PaymentTransaction transaction(const std::string& id, PaymentTransactionState state, int64_t quantity) {
  PaymentTransaction made;
  made.state = state;
  made.transactionIdentifier = id;
  made.originalTransactionIdentifier = id;
  made.transactionDate = MeasurementEngineWorld::kEpoch;
  made.payment.productIdentifier = "gem";
  made.payment.quantity = quantity;
  return made;
}

class PurchasesTest : public ::testing::Test {
 protected:
  PurchasesTest() {
    // Every test asks the store for its products.
    APMInAppPurchaseProductCache::sharedInstance()->removeAllForTesting();
    store->addProduct({"gem", "2.01", "USD", "Gem", std::nullopt});
    platform::PurchaseStore::setCurrent(store);
  }
  ~PurchasesTest() override { APMInAppPurchaseProductCache::sharedInstance()->removeAllForTesting(); }

  // The store reports the transactions to its observers; waits for the
  // filter, the product look-up and the report.
  void emit(const std::vector<PaymentTransaction>& transactions) {
    store->reportTransactions(transactions);
    world.settle();
  }

  std::vector<testkit::UploadedEvent> uploadedPurchases() {
    std::vector<testkit::UploadedEvent> found;
    for (const testkit::UploadedBatch& batch : uploads.batches()) {
      for (const testkit::UploadedBundle& bundle : batch.bundles) {
        for (const testkit::UploadedEvent& event : bundle.eventsNamed("_iap")) found.push_back(event);
      }
    }
    return found;
  }

  MeasurementEngineWorld world;
  std::shared_ptr<platform::FakePurchaseStore> store = std::make_shared<platform::FakePurchaseStore>();
  testkit::FakeMeasurementConfigService configs{world.services};
  testkit::FakeMeasurementUploadService uploads{world.services};
};

TEST_F(PurchasesTest, AStoreTransactionIsUploadedOnceAsAPurchaseEvent) {
  configs.script({testkit::MeasurementConfigAnswer::configuration(Value::dict())});
  world.startReturning();
  ASSERT_EQ(store->observerCount(), 1u);

  // Only the purchased one is reported; the failed one and the restored one
  // do not pass the filter.
  emit({transaction("t-1", PaymentTransactionState::Purchased, 3),
        transaction("t-2", PaymentTransactionState::Failed, 1),
        transaction("t-3", PaymentTransactionState::Restored, 1)});
  EXPECT_EQ(store->requests(), (std::vector<std::vector<std::string>>{{"gem"}}));
  // The same transaction again is a duplicate.
  emit({transaction("t-1", PaymentTransactionState::Purchased, 3)});
  EXPECT_TRUE(world.reported(23141));
  EXPECT_EQ(measurementtest::rawDatabase(world)->rows("SELECT name FROM raw_events WHERE name = '_iap'").size(), 1u);

  world.advance(3600);
  const std::vector<testkit::UploadedEvent> purchases = uploadedPurchases();
  ASSERT_EQ(purchases.size(), 1u);
  const platform::Dictionary& parameters = purchases[0].params;
  EXPECT_EQ(parameters.get("product_id"), Value("gem"));
  EXPECT_EQ(parameters.get("price"), Value(2010000LL));
  EXPECT_EQ(parameters.get("value"), Value(6030000LL));  // 2.01 x 3 exactly
  EXPECT_EQ(parameters.get("quantity"), Value(3LL));
  EXPECT_EQ(parameters.get("currency"), Value("USD"));
  EXPECT_EQ(parameters.get("product_name"), Value("Gem"));
  EXPECT_FALSE(parameters.contains("subscription"));

  // A later batch with the duplicate still reports nothing new.
  emit({transaction("t-1", PaymentTransactionState::Purchased, 3)});
  world.advance(3600);
  EXPECT_EQ(uploadedPurchases().size(), 1u);
}

// With analytics disabled the front's observer hands nothing to the filter.
TEST_F(PurchasesTest, NothingIsReportedWhileAnalyticsIsDisabled) {
  world.startReturning();
  APMAnalytics::setAnalyticsEnabled(false);
  world.settle();
  emit({transaction("t-9", PaymentTransactionState::Purchased, 1)});
  EXPECT_TRUE(store->requests().empty());
  EXPECT_TRUE(measurementtest::rawDatabase(world)->rows("SELECT name FROM raw_events WHERE name = '_iap'").empty());
}

}  // namespace
