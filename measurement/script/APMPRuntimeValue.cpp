/*
 * Gives the base defaults for every value kind: the shared array hole, conversions that always
 * fail, a method call that only knows toString, empty collection hooks, and structural equality.
 * Equality never recurses. compareShallow checks one pair and pushes the pairs of values they hold
 * onto a pending stack; isEqualToRuntimeValue pops pairs until one differs or none remain. Pairs
 * of containers and statements are remembered, so a cyclic structure is visited only once per
 * pair.
 */
#include "measurement/script/APMPRuntimeValue.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPBooleanValue.h"
#include "measurement/script/APMPControlValue.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPMapValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPStatementValue.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"

const APMPValuePtr& APMPRuntimeValue::emptyValue() {
  // Never destroyed, so owned by no pointer: copies of the hole (an array
  // grown by a million slots holds a million) count no references.
  static const APMPValuePtr* hole = new APMPValuePtr(APMPValuePtr(), new APMPRuntimeValue(APMPValueKind::Hole));
  return *hole;
}

// Base for kinds without a string conversion: sets the error and returns "".
std::u16string APMPRuntimeValue::stringValueOrError(APMPError& error) const {
  error.set(kAPMPErrorNoStringValue);
  return {};
}

double APMPRuntimeValue::doubleValueOrError(APMPError& error) const {
  error.set(kAPMPErrorNoNumberValue);
  return std::numeric_limits<double>::quiet_NaN();
}

bool APMPRuntimeValue::booleanValueOrError(APMPError& error) const {
  error.set(kAPMPErrorNoBooleanValue);
  return false;
}

// The arguments and scope are unused. toString goes through the virtual string conversion, so a
// kind without one fails with that conversion's error, not with an unknown-method error.
APMPValuePtr APMPRuntimeValue::applyWithName(const std::u16string& name, const APMPValueList&, const APMPScopePtr&,
                                             APMPError& error) {
  if (name == u"toString") {
    std::u16string text = stringValueOrError(error);
    if (error) return APMPUndefined();
    return APMPString(std::move(text));
  }
  error.set(kAPMPErrorUnknownMethod);
  return APMPUndefined();
}

// Empty for kinds that hold no other values; containers override both.
void APMPRuntimeValue::markReferences(APMPMarker&) const {}
void APMPRuntimeValue::dropReferences() {}

namespace {

using Pair = std::pair<const APMPRuntimeValue*, const APMPRuntimeValue*>;

// Compares the pair itself; pushes the pairs of what they hold that must be
// compared next. NO when they differ.
bool compareShallow(const APMPRuntimeValue& a, const APMPRuntimeValue& b, std::vector<Pair>& next) {
  // Identity is checked first, so a value always equals itself whatever its kind.
  if (&a == &b) return true;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case APMPValueKind::Undefined:
    case APMPValueKind::Null:
      return true;
    case APMPValueKind::Boolean:
      return static_cast<const APMPBooleanValue&>(a).value() == static_cast<const APMPBooleanValue&>(b).value();
    case APMPValueKind::Number: {
      const double x = static_cast<const APMPNumberValue&>(a).value();
      const double y = static_cast<const APMPNumberValue&>(b).value();
      // NaN equals NaN here, unlike plain ==; +0 and -0 are equal through ==.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case APMPValueKind::String:
      return static_cast<const APMPStringValue&>(a).value() == static_cast<const APMPStringValue&>(b).value();
    case APMPValueKind::Array: {
      const APMPValueList& x = static_cast<const APMPArrayValue&>(a).elements();
      const APMPValueList& y = static_cast<const APMPArrayValue&>(b).elements();
      if (x.size() != y.size()) return false;
      // Holes at the same index in both arrays are the one shared hole, so that pair is equal by
      // identity when popped.
      for (size_t i = 0; i < x.size(); ++i) next.emplace_back(x[i].get(), y[i].get());
      return true;
    }
    case APMPValueKind::Map: {
      const APMPPropertyMap& x = static_cast<const APMPMapValue&>(a).properties();
      const APMPPropertyMap& y = static_cast<const APMPMapValue&>(b).properties();
      // With equal sizes, finding every name of x in y means both maps hold the same names.
      if (x.size() != y.size()) return false;
      bool same = true;
      x.forEach([&](const std::u16string& name, const APMPValuePtr& value) {
        // forEach cannot be stopped, so later names are skipped once one is missing.
        if (!same) return;
        const APMPValuePtr* other = y.find(name);
        if (other == nullptr) {
          same = false;
        } else {
          next.emplace_back(value.get(), other->get());
        }
      });
      return same;
    }
    case APMPValueKind::Function: {
      const std::u16string& name = static_cast<const APMPFunctionValue&>(a).functionName();
      // Functions with an empty name are equal only by identity; named functions are equal by name
      // alone.
      return !name.empty() && name == static_cast<const APMPFunctionValue&>(b).functionName();
    }
    case APMPValueKind::Statement: {
      const auto& x = static_cast<const APMPStatementValue&>(a);
      const auto& y = static_cast<const APMPStatementValue&>(b);
      if (x.functionName() != y.functionName() || x.arguments().size() != y.arguments().size()) return false;
      for (size_t i = 0; i < x.arguments().size(); ++i)
        next.emplace_back(x.arguments()[i].get(), y.arguments()[i].get());
      return true;
    }
    case APMPValueKind::Control: {
      const auto& x = static_cast<const APMPControlValue&>(a);
      const auto& y = static_cast<const APMPControlValue&>(b);
      if (x.type() != y.type()) return false;
      next.emplace_back(x.data().get(), y.data().get());
      return true;
    }
    case APMPValueKind::Hole:
      return false;
  }
  return false;
}

}  // namespace

bool APMPRuntimeValue::isEqualToRuntimeValue(const APMPRuntimeValue& other) const {
  // Depth first with an explicit stack; a pair seen before is either being
  // compared further up or already known equal, so it counts as equal.
  std::vector<Pair> pending{{this, &other}};
  std::set<Pair> seen;
  while (!pending.empty()) {
    const Pair pair = pending.back();
    pending.pop_back();
    if (pair.first == pair.second) continue;
    // Scalars cannot form cycles, so only containers and statements are recorded, which keeps the
    // set small.
    if (pair.first->isCollectable() || pair.first->isStatement()) {
      if (!seen.insert(pair).second) continue;
    }
    // The first differing pair ends the walk; otherwise its children have been pushed and are
    // compared next.
    if (!compareShallow(*pair.first, *pair.second, pending)) return false;
  }
  return true;
}
