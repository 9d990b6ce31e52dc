/*
 * Implements the script array: a vector of value slots in which a hole marks a slot without a
 * value, plus a named-property map that is made on first use. Keys reaching the property methods
 * are sorted the same way each time: "length" first where it applies, then the array-index test,
 * then conversion to a string property name. Growth is charged to the memory budget through grew,
 * and shifting, searching, sorting and joining are charged as work. Replaced or dropped slot
 * values are passed to APMPReleaseLater instead of being destroyed in place.
 */
#include "measurement/script/APMPArrayValue.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "measurement/script/APMPArrayCommandEvaluator.h"
#include "measurement/script/APMPComparison.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPMarker.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "measurement/script/internal/APMPRelease.h"

namespace {

// Only a string key spelled "length" matches; the number 0 or a string such as "0" goes through
// the index test instead.
bool isLengthKey(const APMPRuntimeValue& key) {
  return key.isString() && static_cast<const APMPStringValue&>(key).value() == u"length";
}

// [start, start + length) clamped into [0, count).
std::pair<size_t, size_t> clampRange(int64_t start, int64_t length, size_t count) {
  // Example: start -2, length 5, count 4 gives first 0 and size 4; start 3, length 5, count 4
  // gives first 3 and size 1, so the run never passes the end.
  const auto total = static_cast<int64_t>(count);
  const int64_t first = std::clamp<int64_t>(start, 0, total);
  const int64_t size = std::clamp<int64_t>(length, 0, total - first);
  return {static_cast<size_t>(first), static_cast<size_t>(size)};
}

}  // namespace

APMPArrayValue::APMPArrayValue(APMPValueList elements)
    : APMPRuntimeValue(APMPValueKind::Array), m_elements(std::move(elements)) {
  // The initial slots are charged like any later growth.
  grew(m_elements.size());
}

APMPArrayValue::~APMPArrayValue() { APMPReleaseLater(m_elements); }

// The charge is slots times the pointer size, not the size of the values the slots point to.
void APMPArrayValue::grew(size_t slots) { APMPChargeMemory(slots * sizeof(APMPValuePtr)); }

APMPPropertyMap& APMPArrayValue::propertyMap() {
  if (!m_properties) m_properties = std::make_unique<APMPPropertyMap>();
  return *m_properties;
}

APMPValuePtr APMPArrayValue::elementAt(size_t index) const {
  if (index >= m_elements.size() || m_elements[index]->isHole()) return APMPUndefined();
  return m_elements[index];
}

APMPValueList APMPArrayValue::allElements() const {
  // Copying is charged as one unit of work per slot.
  APMPChargeWork(m_elements.size());
  APMPValueList elements = m_elements;
  for (APMPValuePtr& element : elements) {
    if (element->isHole()) element = APMPUndefined();
  }
  return elements;
}

std::optional<double> APMPArrayValue::arrayIndex(const APMPRuntimeValue& key) {
  // Other kinds, such as booleans and arrays, never name an element even when they convert to a
  // number.
  if (!key.isNumber() && !key.isString()) return std::nullopt;
  // A key that fails to convert simply fails the test, so the error is dropped here.
  APMPError ignored;
  const double number = key.doubleValueOrError(ignored);
  // "1.5", "-1", "Infinity" and NaN all fail here and fall through to named properties in the
  // callers.
  if (!std::isfinite(number) || number != std::trunc(number) || number < 0) return std::nullopt;
  // Folds negative zero into 0, so "-0" and -0 both name slot 0.
  return number == 0 ? 0.0 : number;
}

APMPValuePtr APMPArrayValue::valueForProperty(const APMPValuePtr& key, APMPError& error) const {
  if (isLengthKey(*key)) return APMPNumber(static_cast<double>(m_elements.size()));
  if (std::optional<double> index = arrayIndex(*key)) {
    // An index at or past the end reads as undefined and never falls through to a named property
    // called, say, "7".
    return *index < static_cast<double>(m_elements.size()) ? elementAt(static_cast<size_t>(*index)) : APMPUndefined();
  }
  const std::u16string name = key->stringValueOrError(error);
  if (error) return APMPUndefined();
  return m_properties ? m_properties->valueForName(name) : APMPUndefined();
}

bool APMPArrayValue::setValueForProperty(APMPValuePtr value, const APMPValuePtr& key, APMPError& error) {
  if (isLengthKey(*key)) {
    const std::optional<double> length = arrayIndex(*value);
    // Example: a length of 2.5 or -1 fails the index test and is rejected here before setLength
    // runs.
    if (!length || *length > static_cast<double>(kMaxArrayLength)) {
      error.set(kAPMPErrorInvalidLength);
      return false;
    }
    return setLength(static_cast<size_t>(*length), error);
  }
  if (std::optional<double> index = arrayIndex(*key)) {
    if (*index >= static_cast<double>(kMaxArrayLength)) {
      error.set(kAPMPErrorArgumentKind);
      return false;
    }
    const auto at = static_cast<size_t>(*index);
    if (at >= m_elements.size()) {
      // The new slots are charged before the resize that fills the gap with holes, e.g. storing at
      // 5 in a 2-slot array charges 4 slots and leaves holes at 2, 3 and 4.
      grew(at + 1 - m_elements.size());
      m_elements.resize(at + 1, emptyValue());
    }
    // The old value is moved out first and only handed to APMPReleaseLater after the slot holds
    // the new value.
    APMPValuePtr previous = std::move(m_elements[at]);
    m_elements[at] = std::move(value);
    APMPReleaseLater(previous);
    return true;
  }
  const std::u16string name = key->stringValueOrError(error);
  if (error) return false;
  propertyMap().setValue(std::move(value), name);
  return true;
}

bool APMPArrayValue::setLength(size_t length, APMPError& error) {
  if (length > kMaxArrayLength) {
    error.set(kAPMPErrorInvalidLength);
    return false;
  }
  if (length < m_elements.size()) {
    APMPChargeWork(m_elements.size() - length);
    // The dropped tail is moved out before the resize, so those values go to APMPReleaseLater
    // instead of being destroyed by the resize.
    APMPValueList tail(std::make_move_iterator(m_elements.begin() + static_cast<ptrdiff_t>(length)),
                       std::make_move_iterator(m_elements.end()));
    m_elements.resize(length);
    APMPReleaseLater(tail);
  } else {
    grew(length - m_elements.size());
    m_elements.resize(length, emptyValue());
  }
  return true;
}

void APMPArrayValue::removeValueForProperty(const APMPValuePtr& key, APMPError& error) {
  if (std::optional<double> index = arrayIndex(*key)) {
    if (*index < static_cast<double>(m_elements.size())) {
      APMPValuePtr previous = std::move(m_elements[static_cast<size_t>(*index)]);
      // Deleting leaves a hole and keeps the count; an index past the end does nothing and never
      // reaches the named properties.
      m_elements[static_cast<size_t>(*index)] = emptyValue();
      APMPReleaseLater(previous);
    }
    return;
  }
  const std::u16string name = key->stringValueOrError(error);
  if (error) return;
  if (m_properties) m_properties->removeValueForName(name);
}

bool APMPArrayValue::hasProperty(const APMPValuePtr& key, APMPError& error) const {
  if (std::optional<double> index = arrayIndex(*key)) {
    // For an index past the end, the key goes on to the named-property lookup below.
    if (*index < static_cast<double>(m_elements.size())) return !m_elements[static_cast<size_t>(*index)]->isHole();
  }
  const std::u16string name = key->stringValueOrError(error);
  if (error) return false;
  return m_properties && m_properties->hasName(name);
}

std::optional<APMPValueList> APMPArrayValue::allPropertyNames(APMPError& error) const {
  APMPValueList names;
  if (m_properties) {
    m_properties->forEach([&](const std::u16string& name, const APMPValuePtr&) {
      // forEach cannot be stopped early, so each call after a charge fails adds nothing.
      if (error) return;
      names.push_back(APMPString(name));
      APMPChargeMadeValue(error);
    });
    if (error) return std::nullopt;
  }
  for (size_t i = 0; i < m_elements.size(); ++i) {
    // Holes are skipped, so [1, hole, 3] lists "0" and "2" after any named properties.
    if (m_elements[i]->isHole()) continue;
    names.push_back(APMPString(APMPNumberValue::u16StringFromDouble(double(i))));
    if (!APMPChargeMadeValue(error)) return std::nullopt;
  }
  return names;
}

APMPValueList APMPArrayValue::elementsInRange(int64_t start, int64_t length) const {
  // Holes are copied as stored, not turned into undefined.
  const auto [first, size] = clampRange(start, length, m_elements.size());
  return APMPValueList(m_elements.begin() + static_cast<ptrdiff_t>(first),
                       m_elements.begin() + static_cast<ptrdiff_t>(first + size));
}

APMPValueList APMPArrayValue::spliceFrom(int64_t start, int64_t deleteCount, const APMPValueList& values,
                                         APMPError& error) {
  const auto [first, size] = clampRange(start, deleteCount, m_elements.size());
  // Checked before anything moves, so a rejected splice leaves the array unchanged.
  if (m_elements.size() - size + values.size() > kMaxArrayLength) {
    error.set(kAPMPErrorArgumentKind);
    return {};
  }
  // Everything from the start on moves.
  APMPChargeWork(m_elements.size() - first + values.size());
  const auto begin = m_elements.begin() + static_cast<ptrdiff_t>(first);
  APMPValueList removed(begin, begin + static_cast<ptrdiff_t>(size));
  m_elements.erase(begin, begin + static_cast<ptrdiff_t>(size));
  // Only the inserted slots are charged; the removed ones are not credited back.
  grew(values.size());
  m_elements.insert(m_elements.begin() + static_cast<ptrdiff_t>(first), values.begin(), values.end());
  return removed;
}

bool APMPArrayValue::concat(const APMPValuePtr& value, APMPError& error) {
  if (value->isControl()) {
    error.set(kAPMPErrorArgumentKind);
    return false;
  }
  if (value->isArray()) {
    // A copy first: the array may be this one.
    const APMPValueList added = static_cast<const APMPArrayValue&>(*value).m_elements;
    // The limit is checked before any slot is charged or added.
    if (m_elements.size() + added.size() > kMaxArrayLength) {
      error.set(kAPMPErrorArgumentKind);
      return false;
    }
    grew(added.size());
    m_elements.insert(m_elements.end(), added.begin(), added.end());
    return true;
  }
  if (m_elements.size() + 1 > kMaxArrayLength) {
    error.set(kAPMPErrorArgumentKind);
    return false;
  }
  grew(1);
  m_elements.push_back(value);
  return true;
}

void APMPArrayValue::reverse() {
  APMPChargeWork(m_elements.size());
  std::reverse(m_elements.begin(), m_elements.end());
}

APMPValuePtr APMPArrayValue::removeFirstElement() {
  // Nothing is charged when the array is empty.
  if (m_elements.empty()) return APMPUndefined();
  // Removing the front shifts every remaining slot, so the whole count is charged; removing the
  // back is not charged.
  APMPChargeWork(m_elements.size());
  APMPValuePtr first = std::move(m_elements.front());
  m_elements.erase(m_elements.begin());
  return first->isHole() ? APMPUndefined() : first;
}

APMPValuePtr APMPArrayValue::removeLastElement() {
  if (m_elements.empty()) return APMPUndefined();
  APMPValuePtr last = std::move(m_elements.back());
  m_elements.pop_back();
  return last->isHole() ? APMPUndefined() : last;
}

std::optional<size_t> APMPArrayValue::appendElements(const APMPValueList& values, APMPError& error) {
  if (m_elements.size() + values.size() > kMaxArrayLength) {
    error.set(kAPMPErrorArgumentKind);
    return std::nullopt;
  }
  grew(values.size());
  m_elements.insert(m_elements.end(), values.begin(), values.end());
  return m_elements.size();
}

std::optional<size_t> APMPArrayValue::prependElements(const APMPValueList& values, APMPError& error) {
  if (m_elements.size() + values.size() > kMaxArrayLength) {
    error.set(kAPMPErrorArgumentKind);
    return std::nullopt;
  }
  // Every existing slot moves up, so both the moved slots and the inserted ones are charged.
  APMPChargeWork(m_elements.size() + values.size());
  grew(values.size());
  m_elements.insert(m_elements.begin(), values.begin(), values.end());
  return m_elements.size();
}

namespace {

// One element of a search compared (the comparison charges the texts it
// reads); NO with error 18 once the budget is spent.
bool searchStep(APMPError& error) {
  // Each compared element costs one unit of work, so a long search stops with
  // kAPMPErrorLimitReached instead of running past the budget.
  if (APMPChargeWork(1)) return true;
  error.set(kAPMPErrorLimitReached);
  return false;
}

}  // namespace

int64_t APMPArrayValue::indexOfValue(const APMPRuntimeValue& value, int64_t fromIndex, APMPError& error) const {
  // A negative start is treated as 0; a start past the end finds nothing and charges nothing.
  for (size_t i = static_cast<size_t>(std::max<int64_t>(fromIndex, 0)); i < m_elements.size(); ++i) {
    if (!searchStep(error)) return -1;
    if (APMPStrictEquals(*m_elements[i], value)) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t APMPArrayValue::lastIndexOfValue(const APMPRuntimeValue& value, int64_t fromIndex, APMPError& error) const {
  // Unlike the forward search, a negative start finds nothing here.
  if (fromIndex < 0 || m_elements.empty()) return -1;
  // Example: start 10 in a 4-slot array gives i = 4, and the loop then visits 3, 2, 1, 0; the +1
  // lets the post-decrement reach slot 0 without wrapping below zero.
  size_t i = std::min(static_cast<size_t>(fromIndex), m_elements.size() - 1) + 1;
  while (i-- > 0) {
    if (!searchStep(error)) return -1;
    if (APMPStrictEquals(*m_elements[i], value)) return static_cast<int64_t>(i);
  }
  return -1;
}

bool APMPArrayValue::sortUsingFunctionValue(const std::shared_ptr<APMPFunctionValue>& comparator,
                                            const APMPScopePtr& scope, APMPError& error) {
  // Defined values are sorted apart from a snapshot (the comparator may
  // change the array meanwhile); undefined values and holes follow them.
  APMPValueList defined;
  size_t undefinedCount = 0;
  size_t holeCount = 0;
  for (const APMPValuePtr& element : m_elements) {
    if (element->isHole()) {
      ++holeCount;
    } else if (element->isUndefined()) {
      ++undefinedCount;
    } else {
      defined.push_back(element);
    }
  }

  // The split into defined values, undefined values and holes costs one unit per slot; each
  // comparison below is charged separately.
  APMPChargeWork(m_elements.size());
  APMPError firstError;
  // Whether a goes after b; every comparison after the first error (a spent
  // budget among them) answers "equal".
  auto after = [&](const APMPValuePtr& a, const APMPValuePtr& b) -> bool {
    // Answering false takes the left element in the merge, so after an error the remaining passes
    // only copy runs in their current order.
    if (firstError) return false;
    if (!APMPChargeWork(1)) {
      firstError.set(kAPMPErrorLimitReached);
      return false;
    }
    if (comparator) {
      APMPValuePtr result = comparator->invokeWithArguments({a, b}, scope, firstError);
      if (firstError) return false;
      const double order = result->doubleValueOrError(firstError);
      // Only a positive result moves b ahead of a; zero, negative and NaN keep the order.
      return !firstError && order > 0;
    }
    const std::u16string x = a->stringValueOrError(firstError);
    if (firstError) return false;
    const std::u16string y = b->stringValueOrError(firstError);
    // Without a comparator, texts are compared by UTF-16 code unit, so "10" sorts before "9".
    return !firstError && x.compare(y) > 0;
  };

  // Bottom-up merge sort: stable, and safe with any comparator.
  APMPValueList buffer(defined.size());
  // Each pass merges neighbouring sorted runs of length width into runs of twice that length.
  // Example with 5 values: width 1 merges 0-1, 2-3 and leaves 4; width 2 merges 0-3 and leaves 4;
  // width 4 merges 0-4.
  for (size_t width = 1; width < defined.size(); width *= 2) {
    for (size_t low = 0; low < defined.size(); low += 2 * width) {
      const size_t middle = std::min(low + width, defined.size());
      const size_t high = std::min(low + 2 * width, defined.size());
      size_t left = low;
      size_t right = middle;
      size_t out = low;
      while (left < middle && right < high) {
        // On a tie the left element wins, which keeps equal elements in their original order.
        buffer[out++] = after(defined[left], defined[right]) ? defined[right++] : defined[left++];
      }
      while (left < middle) buffer[out++] = defined[left++];
      while (right < high) buffer[out++] = defined[right++];
    }
    // The merged pass becomes the input of the next; buffer holds stale values that the next pass
    // overwrites in full.
    defined.swap(buffer);
  }

  APMPValueList sorted = std::move(defined);
  // The sorted values are written back even when the comparator failed, so a failed sort can still
  // leave the array partly reordered.
  sorted.insert(sorted.end(), undefinedCount, APMPUndefined());
  sorted.insert(sorted.end(), holeCount, emptyValue());
  APMPValueList previous = std::move(m_elements);
  m_elements = std::move(sorted);
  APMPReleaseLater(previous);
  if (firstError) {
    error = firstError;
    return false;
  }
  return true;
}

std::u16string APMPArrayValue::stringValueWithSeparator(const std::u16string& separator, APMPError& error) const {
  static const std::u16string kComma = u",";
  struct Frame {
    const APMPArrayValue* array;
    size_t index;
    const std::u16string* separator;
  };
  std::u16string text;
  // An explicit stack of frames replaces recursion; each frame remembers which array it joins, the
  // next slot, and the separator for that level.
  std::vector<Frame> frames{{this, 0, &separator}};
  // Holds the arrays whose text is being built right now; an array is removed once its frame ends,
  // so the same array met again later as a sibling is joined again.
  std::unordered_set<const APMPArrayValue*> active{this};
  while (!frames.empty()) {
    // The reference is not used after a push_back, which could move the frames.
    Frame& frame = frames.back();
    if (frame.index >= frame.array->m_elements.size()) {
      active.erase(frame.array);
      frames.pop_back();
      continue;
    }
    const size_t index = frame.index++;
    const size_t before = text.size();
    // The separator comes before each element after the first, even one that adds no text, so [1,
    // hole, 3] gives "1,,3".
    if (index > 0) text += *frame.separator;
    const APMPRuntimeValue& element = *frame.array->m_elements[index];
    if (element.isHole() || element.isNothing()) {
      // Nothing for holes, undefined and null.
    } else if (element.isArray()) {
      const auto* nested = static_cast<const APMPArrayValue*>(&element);
      // An array met again inside its own text (a cycle) adds nothing.
      if (active.insert(nested).second) frames.push_back({nested, 0, &kComma});
    } else {
      text += element.stringValueOrError(error);
      if (error) return {};
    }
    if (text.size() > kMaxStringLength) {
      error.set(kAPMPErrorArgumentKind);
      return {};
    }
    // Each element visited, and the units it added.
    if (!APMPChargeWork(1 + text.size() - before)) {
      error.set(kAPMPErrorLimitReached);
      return {};
    }
  }
  return text;
}

std::u16string APMPArrayValue::stringValueOrError(APMPError& error) const {
  return stringValueWithSeparator(u",", error);
}

double APMPArrayValue::doubleValueOrError(APMPError& error) const {
  const std::u16string text = stringValueOrError(error);
  if (error) return std::nan("");
  // The array's number is its joined text read as a number, so [5] reads as 5.
  return APMPStringValue::doubleFromString(text);
}

// Arrays are true regardless of contents, including when empty.
bool APMPArrayValue::booleanValueOrError(APMPError&) const { return true; }

APMPValuePtr APMPArrayValue::applyWithName(const std::u16string& name, const APMPValueList& arguments,
                                           const APMPScopePtr& scope, APMPError& error) {
  if (m_properties) {
    // A named property takes priority over the built-in array commands; one that is not a function
    // fails with kAPMPErrorUnknownMethod instead of falling through.
    if (const APMPValuePtr* property = m_properties->find(name)) {
      if (!(*property)->isFunction()) {
        error.set(kAPMPErrorUnknownMethod);
        return APMPUndefined();
      }
      // The function is copied out of the map before the call, since the call may change the
      // properties.
      const APMPValuePtr function = *property;
      return static_cast<APMPFunctionValue&>(*function).invokeWithArguments(arguments, scope, error);
    }
  }
  // shared_from_this requires that the array is owned by a shared pointer when a method is
  // applied.
  return APMPArrayCommandEvaluator::sharedInstance().evaluateCommand(name, shared_from_this(), arguments, scope, error);
}

size_t APMPArrayValue::footprint() const {
  // Counts the slot capacity, not the count, so space reserved by earlier growth is included.
  return sizeof(APMPArrayValue) + m_elements.capacity() * sizeof(APMPValuePtr) +
         (m_properties ? sizeof(APMPPropertyMap) + m_properties->footprint() : 0);
}

void APMPArrayValue::markReferences(APMPMarker& marker) const {
  if (m_properties) m_properties->markValues(marker);
  // Holes are marked like any other slot.
  for (const APMPValuePtr& element : m_elements) marker.mark(element);
}

void APMPArrayValue::dropReferences() {
  // The elements and the named properties are both given up, so references from this array to
  // other values are dropped.
  APMPReleaseLater(m_elements);
  if (m_properties) m_properties->clear();
}
