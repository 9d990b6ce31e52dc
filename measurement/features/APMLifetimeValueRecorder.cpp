/*
 * Keeps one running lifetime-value user attribute per currency. For a purchase, ecommerce purchase
 * or refund event, recordLifetimeValueToDatabase checks the currency and value, turns the amount
 * into millionths and adds it to the stored total. It then writes the attribute back with origin
 * "auto". A new currency beyond the remote config's tracked-currency limit first deletes the last
 * attribute of the database query. Each failure is logged with its own code and returns false.
 */
#include "measurement/features/APMLifetimeValueRecorder.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMNumericUtil.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMValue.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "platform/text/Unicode.h"
#include "platform/time/Clock.h"

using namespace std::string_view_literals;

namespace {

// Names compared as views: their sizes first, no length count of the literal.
bool isEcommercePurchaseName(std::string_view name) {
  return name == "ecommerce_purchase"sv || name == "purchase"sv || name == "refund"sv;
}

// A double as a whole signed 64-bit number (already rounded or truncated);
// none when it is not finite or out of range.
std::optional<int64_t> wholeInt64(double whole) {
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  // Rejects NaN and infinities before the cast; 2^63 itself is rejected while -2^63 is accepted,
  // matching int64_t's range.
  if (!std::isfinite(whole) || whole < -kLimit || whole >= kLimit) return std::nullopt;
  return static_cast<int64_t>(whole);
}

// The amount an event adds, in millionths; none when it does not fit.
std::optional<int64_t> amountOfEvent(const APMEvent& event, const APMValue& value) {
  const std::string& name = event.name();
  if (isEcommercePurchaseName(name)) {
    std::optional<int64_t> amount = APMNumericUtil::millionthsOfAmount(value);
    if (!amount || name != "refund") return amount;
    int64_t negated = 0;
    // Refunds subtract; negating the most negative int64 overflows and yields none.
    if (__builtin_sub_overflow(int64_t{0}, *amount, &negated)) return std::nullopt;
    return negated;
  }
  // "_iap" values are already millionths, as the reporter sets them. A double is truncated toward
  // zero, so 1990000.9 becomes 1990000.
  if (name == "_iap") return value.isInt64() ? value.int64Value() : wholeInt64(std::trunc(value.doubleValue()));
  // "in_app_purchase" adds 0, but the attribute is still written, or created at 0, with a new
  // timestamp.
  return 0;
}

}  // namespace

bool APMLifetimeValueRecorder::isEcommercePurchaseEvent(const APMEvent& event) {
  return isEcommercePurchaseName(event.name());
}

bool APMLifetimeValueRecorder::isPurchaseEvent(const APMEvent& event) {
  const std::string_view name = event.name();
  return name == "_iap"sv || name == "in_app_purchase"sv || isEcommercePurchaseEvent(event);
}

bool APMLifetimeValueRecorder::recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event) {
  if (!isPurchaseEvent(event)) return false;
  const platform::Dictionary parameters = event.parameters();
  const platform::Value currencyObject = parameters.get("currency");
  APMValuePtr currency = APMValue::fromObject(currencyObject);
  std::optional<std::string> currencyText = currency ? currency->stringValue() : std::nullopt;
  // The currency must be a string of exactly three UTF-16 units. It is uppercased later, so "usd"
  // and "USD" share one attribute.
  if (!currency || !currency->isString() || !currencyText || platform::Unicode::utf16Length(*currencyText) != 3) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22000, "Cannot record transaction with invalid currency code",
                            currency ? platform::Value(currency->description()) : currencyObject);
    return false;
  }
  APMValuePtr value = APMValue::fromObject(parameters.get("value"));
  if (!value || !(value->isDouble() || value->isInt64())) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22001,
                            "Cannot record transaction with invalid transaction value");
    return false;
  }
  std::optional<int64_t> amount = amountOfEvent(event, *value);
  if (!amount) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22002,
                            "Cannot record transaction with value that is out of bounds");
    return false;
  }

  // Builds the attribute name from kPropertyPrefix and the uppercased currency.
  const std::string name = std::string(kPropertyPrefix) + platform::Unicode::uppercase(*currencyText);
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> tracked =
      database.allLifetimeValueUserAttributes(&error);
  if (!tracked) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22003,
                            "Failed to query all Lifetime Value User properties. Error", error);
    return false;
  }
  std::shared_ptr<APMUserAttribute> existing;
  // A linear scan; if several attributes share the name, the last one wins.
  for (const std::shared_ptr<APMUserAttribute>& property : *tracked) {
    if (property && property->name() == name) existing = property;
  }

  int64_t total = *amount;
  if (existing) {
    // A stored attribute without a value counts as 0.
    const int64_t previous = existing->value() ? existing->value()->int64Value() : 0;
    // A sum beyond 64 bits is rejected with the same out-of-bounds code as a bad amount.
    if (__builtin_add_overflow(previous, *amount, &total)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22002,
                              "Cannot record transaction with value that is out of bounds");
      return false;
    }
  } else if (!tracked->empty() && tracked->back() &&
             static_cast<int64_t>(tracked->size()) >= APMEngineServices::remoteConfig()->maxTrackedCurrencies()) {
    const std::string& dropped = tracked->back()->name();
    if (!database.deleteUserAttributeWithName(dropped, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22004,
                              "Unable to delete Lifetime Value User property. Name, error", platform::Value(dropped),
                              error);
      return false;
    }
  }

  std::shared_ptr<APMUserAttribute> property =
      APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(total), platform::Clock::current()->now());
  if (!property || !database.updateUserAttribute(property.get(), &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 22005,
                            "Unable to upsert Lifetime Value User Attribute in database. Name, error",
                            platform::Value(name), error);
    return false;
  }
  monitor()->logWithLevel(APMLogLevel::Debug, 22006, "Lifetime value has been updated in database");
  return true;
}
