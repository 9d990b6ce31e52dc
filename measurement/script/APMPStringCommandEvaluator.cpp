/*
 * Implements the string methods that scripts call on a text, each as a handler that takes the
 * receiver's UTF-16 text, the evaluated arguments, the calling scope and an error slot. A single
 * evaluator builds a table from method name to handler, and evaluateCommand hands each call to
 * APMPCallMethod with that table. A handler first checks its argument count, converts arguments
 * with the value conversions, and on any failure returns undefined with the error already set. The
 * pattern methods compile a platform regular expression and charge both compilation and matching
 * to the runtime's budget. Methods that return arrays make them through the object manager with
 * the calling scope, so the runtime tracks them.
 */
#include "measurement/script/APMPStringCommandEvaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPBooleanValue.h"
#include "measurement/script/APMPCommandEvaluator.h"
#include "measurement/script/APMPComparison.h"
#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPNullValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "measurement/script/internal/APMPMethodSupport.h"
#include "measurement/script/internal/APMPTextSearch.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"
#include "platform/time/Locale.h"

namespace {

using Text = std::u16string;

// The conversion sets the error itself; an empty optional tells the caller to stop and return
// undefined. For string values the conversion also charges the text's length as work.
std::optional<Text> textArgument(const APMPValuePtr& value, APMPError& error) {
  Text text = value->stringValueOrError(error);
  if (error) return std::nullopt;
  return text;
}

// Clamps before the cast so that no negative or oversized double is converted: with length 5, -3
// gives 0 and 9 gives 5.
size_t clampIndex(double value, size_t length) {
  return static_cast<size_t>(std::clamp(value, 0.0, static_cast<double>(length)));
}

// Results whose length can differ from the receiver's go through the checked constructor, so a
// result longer than kMaxStringLength becomes undefined with an error instead of a value.
APMPValuePtr textResult(Text text, APMPError& error) {
  return APMPStringValue::checkedValueWithString(std::move(text), error);
}

// The index defaults to 0 and counts UTF-16 units, so a surrogate pair is returned half at a time.
// An index out of range gives the empty text, not undefined: "abc".charAt(3) gives "".
APMPValuePtr charAt(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 1, error)) return APMPUndefined();
  double index = 0;
  if (!values.empty()) {
    const std::optional<double> given = APMPIntegerArgument(values[0], error);
    if (!given) return APMPUndefined();
    index = *given;
  }
  if (index < 0 || index >= static_cast<double>(receiver.size())) return APMPString(u"");
  return APMPString(Text(1, receiver[static_cast<size_t>(index)]));
}

// The length is checked before each append, so the text never grows past kMaxStringLength. The
// first argument that fails to convert or overflows discards everything built so far.
APMPValuePtr concat(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  Text text = receiver;
  for (const APMPValuePtr& value : values) {
    const std::optional<Text> part = textArgument(value, error);
    if (!part) return APMPUndefined();
    if (text.size() + part->size() > APMPRuntimeValue::kMaxStringLength) {
      error.set(kAPMPErrorArgumentKind);
      return APMPUndefined();
    }
    text += *part;
  }
  return APMPString(std::move(text));
}

// Takes exactly one argument. Its text "length" is always true. Otherwise its number form must be
// a finite, non-negative whole number below the length. On "abc", "2" gives true, while "3", "1.5"
// and "-0.5" give false.
APMPValuePtr hasOwnProperty(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 1, error)) return APMPUndefined();
  const std::optional<Text> name = textArgument(values[0], error);
  if (!name) return APMPUndefined();
  if (*name == u"length") return APMPBoolean(true);
  const double index = values[0]->doubleValueOrError(error);
  if (error) return APMPUndefined();
  return APMPBoolean(std::isfinite(index) && index == std::trunc(index) && index >= 0 &&
                     index < static_cast<double>(receiver.size()));
}

// Maps the searcher's npos to -1; otherwise returns the unit offset.
APMPValuePtr position(size_t found) { return APMPNumber(found == Text::npos ? -1.0 : static_cast<double>(found)); }

// A missing search argument is converted from undefined like any other value. The start is clamped
// to [0, length], so a start past the end still searches, from the end.
APMPValuePtr indexOf(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const std::optional<Text> search = textArgument(values.empty() ? APMPUndefined() : values[0], error);
  if (!search) return APMPUndefined();
  size_t start = 0;
  if (values.size() > 1) {
    const std::optional<double> given = APMPIntegerArgument(values[1], error);
    if (!given) return APMPUndefined();
    start = clampIndex(*given, receiver.size());
  }
  return position(APMPTextSearcher(*search).find(receiver, start));
}

// The start defaults to the length. A NaN second argument keeps that default, which is why this
// reads the raw double instead of using APMPIntegerArgument. Any other value is truncated to an
// integer and clamped to [0, length].
APMPValuePtr lastIndexOf(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const std::optional<Text> search = textArgument(values.empty() ? APMPUndefined() : values[0], error);
  if (!search) return APMPUndefined();
  size_t start = receiver.size();
  if (values.size() > 1) {
    const double given = values[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    if (!std::isnan(given)) start = clampIndex(APMPToInteger(given), receiver.size());
  }
  return position(APMPTextSearcher(*search).findLast(receiver, start));
}

// Each search counts the texts plus a few dozen steps, which also makes the
// budget read the clock.
constexpr size_t kPatternSearchUnits = APMPInstructionCounter::kUnitsPerStep * APMPInstructionCounter::kClockInterval;

// The regular-expression engine's own work counts in the budget: each unit
// of it (about Regex::kStepsPerTimeUnit of the engine's steps) is charged as
// kStepsPerRegexUnit steps, about as long as that many evaluations take.
constexpr int64_t kStepsPerRegexUnit = 2500;

// The pattern compiled without options; none with the platform's error.
std::optional<platform::Regex> compilePattern(const Text& pattern, const Text& receiver, APMPError& error) {
  // The budget is charged for reading the pattern and the receiver, plus a fixed amount, before
  // any compilation. If the charge is refused, the call ends with the limit error and nothing is
  // compiled.
  if (!APMPChargeWork(pattern.size() + receiver.size() + kPatternSearchUnits)) {
    error.set(kAPMPErrorLimitReached);
    return std::nullopt;
  }
  // The engine takes UTF-8, so the UTF-16 pattern is converted first. A compile failure passes the
  // platform's own error through to the script.
  platform::Result<platform::Regex> compiled = platform::Regex::compile(platform::Unicode::toUtf8(pattern));
  if (!compiled) {
    error.set(compiled.error());
    return std::nullopt;
  }
  return std::move(compiled.value());
}

// The first match, searched under what is left of the budget (outside any
// run, under the engine's own limit alone). A search the budget cuts ends
// with error 18 and the budget spent; the engine's other failures pass on.
std::optional<std::optional<platform::RegexMatch>> firstMatch(const platform::Regex& regex, const Text& receiver,
                                                              APMPError& error) {
  // The remaining steps become engine units by integer division. With 10,000 steps left, the
  // engine gets 10000 / 2500 = 4 units. Outside a run there is no step count, and the engine gets
  // int32 max units.
  const std::optional<int32_t> stepsLeft = APMPStepsLeft();
  const int64_t allowed = stepsLeft ? *stepsLeft / kStepsPerRegexUnit : std::numeric_limits<int32_t>::max();
  int64_t unitsLeft = allowed;
  platform::Result<std::optional<platform::RegexMatch>> found =
      regex.firstMatch(std::u16string_view(receiver), unitsLeft);
  // Only the units the engine used are charged. If it used 3 of 4, 7,500 steps are charged.
  APMPChargeSteps(static_cast<size_t>((allowed - unitsLeft) * kStepsPerRegexUnit));
  if (found) return std::move(found.value());
  // The budget cut the search only when a budget exists, the engine spent every unit and it
  // reports its limit. In that case the rest of the budget is charged as well, so the run sees it
  // exhausted. The outer optional is empty on error; the inner one is empty when nothing matched.
  if (stepsLeft && unitsLeft == 0 && found.error().code == platform::Regex::kLimitExceeded) {
    APMPChargeSteps(static_cast<size_t>(*stepsLeft));
    error.set(kAPMPErrorLimitReached);
  } else {
    error.set(found.error());
  }
  return std::nullopt;
}

// A missing or empty pattern gives [""] without compiling. Otherwise the result is an array
// holding only the whole first match, or null when nothing matches.
APMPValuePtr match(const Text& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 1, error)) return APMPUndefined();
  Text pattern;
  if (!values.empty()) {
    const std::optional<Text> given = textArgument(values[0], error);
    if (!given) return APMPUndefined();
    pattern = *given;
  }
  if (pattern.empty()) return APMPObjectManager::arrayValueWithArray({APMPString(u"")}, *scope);
  const std::optional<platform::Regex> regex = compilePattern(pattern, receiver, error);
  if (!regex) return APMPUndefined();
  const std::optional<std::optional<platform::RegexMatch>> found = firstMatch(*regex, receiver, error);
  if (!found) return APMPUndefined();
  if (!*found) return APMPNull();
  const platform::RegexMatch& first = **found;
  return APMPObjectManager::arrayValueWithArray({APMPString(receiver.substr(first.location(), first.length()))},
                                                *scope);
}

// An empty pattern gives 0 without compiling. Otherwise the result is the first match's location,
// or -1 when nothing matches.
APMPValuePtr search(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 1, error)) return APMPUndefined();
  const std::optional<Text> pattern = textArgument(values.empty() ? APMPUndefined() : values[0], error);
  if (!pattern) return APMPUndefined();
  if (pattern->empty()) return APMPNumber(0);
  const std::optional<platform::Regex> regex = compilePattern(*pattern, receiver, error);
  if (!regex) return APMPUndefined();
  const std::optional<std::optional<platform::RegexMatch>> found = firstMatch(*regex, receiver, error);
  if (!found) return APMPUndefined();
  return APMPNumber(*found ? static_cast<double>((*found)->location()) : -1.0);
}

// The search is plain text, not a pattern, and only the first occurrence is replaced. An empty
// search matches at 0, so the replacement is put in front. With one argument the replacement is
// the search text itself, which leaves the text unchanged. A function gets (search text, position,
// receiver), and its result is converted to text.
APMPValuePtr replace(const Text& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const std::optional<Text> search = textArgument(values.empty() ? APMPUndefined() : values[0], error);
  if (!search) return APMPUndefined();
  const size_t at = search->empty() ? 0 : APMPTextSearcher(*search).find(receiver);
  if (at == Text::npos) return APMPString(receiver);
  Text replacement;
  if (values.size() < 2) {
    replacement = *search;
  } else if (values[1]->isFunction()) {
    auto& function = static_cast<APMPFunctionValue&>(*values[1]);
    const APMPValuePtr result = function.invokeWithArguments(
        {APMPString(*search), APMPNumber(static_cast<double>(at)), APMPString(receiver)}, scope, error);
    if (error) return APMPUndefined();
    const std::optional<Text> text = textArgument(result, error);
    if (!text) return APMPUndefined();
    replacement = *text;
  } else {
    const std::optional<Text> text = textArgument(values[1], error);
    if (!text) return APMPUndefined();
    replacement = *text;
  }
  // The search was found, so receiver.size() is at least search->size() and the subtraction cannot
  // wrap. For "abc" with "b" replaced by "xyz", the length is 3 - 1 + 3 = 5.
  if (receiver.size() - search->size() + replacement.size() > APMPRuntimeValue::kMaxStringLength) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  Text text = receiver;
  text.replace(at, search->size(), replacement);
  return APMPString(std::move(text));
}

// APMPSliceRange resolves the arguments against the length; the copy takes end - start units from
// start.
APMPValuePtr slice(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const std::optional<std::pair<double, double>> range =
      APMPSliceRange(values, static_cast<double>(receiver.size()), error);
  if (!range) return APMPUndefined();
  const auto [start, end] = *range;
  return APMPString(receiver.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

// An empty receiver, or no separator, gives a one-element array of the receiver. So "".split(",")
// gives [""].
APMPValuePtr split(const Text& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  if (receiver.empty() || values.empty()) {
    return APMPObjectManager::arrayValueWithArray({APMPString(receiver)}, *scope);
  }
  const std::optional<Text> separator = textArgument(values[0], error);
  if (!separator) return APMPUndefined();
  size_t limit = std::numeric_limits<size_t>::max();
  if (values.size() > 1) {
    const double given = values[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    // The limit goes through APMPToUInt32. A limit of 0 makes both loops below stop at once, which
    // gives an empty array.
    limit = APMPToUInt32(given);
  }
  APMPValueList pieces;
  // Each piece counts against kMaxArrayLength and is charged as a made value. The lambda returns
  // false when either check fails, and the caller then returns undefined.
  auto add = [&](Text piece) {
    if (pieces.size() >= APMPRuntimeValue::kMaxArrayLength) {
      error.set(kAPMPErrorArgumentKind);
      return false;
    }
    pieces.push_back(APMPString(std::move(piece)));
    return APMPChargeMadeValue(error);
  };
  // An empty separator gives one piece per UTF-16 unit, up to the limit.
  if (separator->empty()) {
    for (size_t i = 0; i < receiver.size() && pieces.size() < limit; ++i) {
      if (!add(Text(1, receiver[i]))) return APMPUndefined();
    }
  } else {
    const APMPTextSearcher searcher(*separator);
    size_t from = 0;
    // The pieces are the spans between separators, and the last piece is whatever follows the last
    // separator. "a,b," split on "," gives "a", "b" and "".
    while (pieces.size() < limit) {
      const size_t at = searcher.find(receiver, from);
      // When no separator is left, npos as the count copies everything from `from` to the end.
      if (!add(receiver.substr(from, at == Text::npos ? Text::npos : at - from))) return APMPUndefined();
      if (at == Text::npos) break;
      from = at + separator->size();
    }
  }
  return APMPObjectManager::arrayValueWithArray(std::move(pieces), *scope);
}

// Both bounds are clamped to [0, length] and swapped when reversed. On "hello", substring(4, 1)
// gives "ell".
APMPValuePtr substring(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  size_t start = 0;
  size_t end = receiver.size();
  if (!values.empty()) {
    const std::optional<double> given = APMPIntegerArgument(values[0], error);
    if (!given) return APMPUndefined();
    start = clampIndex(*given, receiver.size());
  }
  if (values.size() > 1) {
    const std::optional<double> given = APMPIntegerArgument(values[1], error);
    if (!given) return APMPUndefined();
    end = clampIndex(*given, receiver.size());
  }
  if (start > end) std::swap(start, end);
  return APMPString(receiver.substr(start, end - start));
}

// The language of the user's first preferred locale, for the locale-aware
// case mappings.
std::string currentLocale() {
  // When the platform reports no preferred language, an empty string is passed to the case
  // mapping.
  const std::vector<std::string> languages = platform::Locale::preferredLanguages();
  return languages.empty() ? std::string() : languages.front();
}

// The case mappings and trim read the whole receiver.
bool scanReceiver(const Text& receiver, const APMPValueList& values, APMPError& error) {
  // These methods take no arguments, and the receiver's length is charged as work because the
  // mapping reads every unit.
  if (!APMPCheckArgumentCount(values, 0, error)) return false;
  APMPChargeWork(receiver.size());
  return true;
}

APMPValuePtr toLowerCase(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!scanReceiver(receiver, values, error)) return APMPUndefined();
  // A case mapping can change the text's length, so its result goes through the length check.
  return textResult(platform::Unicode::lowercase(std::u16string_view(receiver)), error);
}

APMPValuePtr toUpperCase(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!scanReceiver(receiver, values, error)) return APMPUndefined();
  return textResult(platform::Unicode::uppercase(std::u16string_view(receiver)), error);
}

APMPValuePtr toLocaleLowerCase(const Text& receiver, const APMPValueList& values, const APMPScopePtr&,
                               APMPError& error) {
  if (!scanReceiver(receiver, values, error)) return APMPUndefined();
  // Same as toLowerCase, except that the mapping uses the first preferred language, which is
  // looked up again on each call.
  return textResult(platform::Unicode::lowercase(std::u16string_view(receiver), currentLocale()), error);
}

APMPValuePtr toLocaleUpperCase(const Text& receiver, const APMPValueList& values, const APMPScopePtr&,
                               APMPError& error) {
  if (!scanReceiver(receiver, values, error)) return APMPUndefined();
  return textResult(platform::Unicode::uppercase(std::u16string_view(receiver), currentLocale()), error);
}

APMPValuePtr toString(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 0, error)) return APMPUndefined();
  return APMPString(receiver);
}

APMPValuePtr trim(const Text& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!scanReceiver(receiver, values, error)) return APMPUndefined();
  // Trimming can only shorten the text, so the result skips the length check.
  return APMPString(platform::Unicode::trimWhitespaceAndNewlines(std::u16string_view(receiver)));
}

}  // namespace

// The table is built on the first call; every later call returns the same evaluator.
const APMPStringCommandEvaluator& APMPStringCommandEvaluator::sharedInstance() {
  static const APMPStringCommandEvaluator* instance = new APMPStringCommandEvaluator();  // never destroyed
  return *instance;
}

// Method names missing from this table are left to APMPCallMethod.
APMPStringCommandEvaluator::APMPStringCommandEvaluator()
    : m_handlers{{u"charAt", charAt},
                 {u"concat", concat},
                 {u"hasOwnProperty", hasOwnProperty},
                 {u"indexOf", indexOf},
                 {u"lastIndexOf", lastIndexOf},
                 {u"match", match},
                 {u"replace", replace},
                 {u"search", search},
                 {u"slice", slice},
                 {u"split", split},
                 {u"substring", substring},
                 {u"toLowerCase", toLowerCase},
                 {u"toLocaleLowerCase", toLocaleLowerCase},
                 {u"toUpperCase", toUpperCase},
                 {u"toLocaleUpperCase", toLocaleUpperCase},
                 {u"toString", toString},
                 {u"trim", trim}} {}

APMPValuePtr APMPStringCommandEvaluator::evaluateCommand(const std::u16string& method, const std::u16string& receiver,
                                                         const APMPValueList& arguments, const APMPScopePtr& scope,
                                                         APMPError& error) const {
  // All dispatch, including the handling of unknown names, is left to APMPCallMethod.
  return APMPCallMethod(m_handlers, method, receiver, arguments, scope, error);
}
