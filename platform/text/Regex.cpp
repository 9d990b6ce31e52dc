/*
 * Runs regular expressions on ICU. compile turns the options into ICU flags and compiles the
 * pattern once into an immutable holder that copies of Regex share. Each match call builds its own
 * UnicodeString input and matcher, sets the time and stack limits, and copies captures out as
 * UTF-16 offsets plus UTF-8 text. The run template serves first-match, all-matches and search by
 * capping the number of matches, and can charge its work to a caller's shared budget; runWhole
 * handles whole-text matching. ICU failures become Error values through matchError.
 */
#include "platform/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <limits>

namespace platform {

// Set only in compile and then held through a shared pointer to const, so copies of a Regex share
// one compiled pattern.
struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  RegexOptions options;
  size_t groupCount = 0;
};

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  // ICU lengths are int32_t, so longer text is cut to INT32_MAX bytes before conversion.
  if (text.size() > size_t(std::numeric_limits<int32_t>::max()))
    text = text.substr(0, std::numeric_limits<int32_t>::max());
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::UnicodeString toUnicode(std::u16string_view text) {
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), size_t(std::numeric_limits<int32_t>::max())));
  // Read-only alias: the text outlives the matcher that reads it.
  return icu::UnicodeString(false, text.data(), length);
}

Error matchError(UErrorCode status) {
  // Time-outs and stack overflows give kLimitExceeded; every other ICU failure gives kMatchFailed.
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
    return Error::make(Regex::kErrorDomain, Regex::kLimitExceeded,
                       std::string("Regular expression work limit exceeded (") + u_errorName(status) + ")");
  return Error::make(Regex::kErrorDomain, Regex::kMatchFailed,
                     std::string("Regular expression match failed (") + u_errorName(status) + ")");
}

// Counts the time-limit units a match has taken (ICU calls back once per unit
// with the units so far).
UBool U_CALLCONV countUnits(const void* context, int32_t units) {
  *static_cast<int32_t*>(const_cast<void*>(context)) = units;
  // Only records the count; returning true lets the match go on until the time limit stops it.
  return true;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, const RegexOptions& options) {
  uint32_t flags = 0;
  if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.multiline) flags |= UREGEX_MULTILINE;
  if (options.dotAll) flags |= UREGEX_DOTALL;

  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    return Error::make(kErrorDomain, kInvalidPattern,
                       "Invalid regular expression (" + std::string(u_errorName(status)) + " at offset " +
                           std::to_string(parseError.offset) + ")");
  }
  Regex regex;
  regex.m_pattern = std::string(pattern);
  auto holder = std::make_shared<Compiled>();
  holder->pattern = std::move(compiled);
  holder->options = options;
  {
    // A matcher on empty text is made only to read the group count; if it cannot be made, the
    // count stays 0.
    const icu::UnicodeString empty;
    std::unique_ptr<icu::RegexMatcher> probe(holder->pattern->matcher(empty, status));
    if (U_SUCCESS(status)) holder->groupCount = static_cast<size_t>(probe->groupCount());
  }
  regex.m_compiled = std::move(holder);
  return regex;
}

size_t Regex::groupCount() const { return m_compiled->groupCount; }

template <typename Text>
Result<std::vector<RegexMatch>> Regex::run(const Text& text, size_t maxMatches, int64_t* workLeft) const {
  int64_t timeLimit = m_compiled->options.timeLimit;
  if (workLeft != nullptr) {
    // With no units left, the search fails at once without running.
    if (*workLeft < 1) return matchError(U_REGEX_TIME_OUT);
    // For example, a limit of 1000 with 300 left runs under 300, and a limit of 0 runs under all
    // 300; the result is capped to int32 because setTimeLimit takes int32_t.
    timeLimit = timeLimit > 0 ? std::min(timeLimit, *workLeft) : *workLeft;
    timeLimit = std::min<int64_t>(timeLimit, std::numeric_limits<int32_t>::max());
  }
  // The input must outlive the matcher that reads it; declaring it first means it is destroyed
  // after the matcher.
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
  if (U_FAILURE(status)) return matchError(status);
  if (timeLimit > 0) matcher->setTimeLimit(static_cast<int32_t>(timeLimit), status);
  matcher->setStackLimit(m_compiled->options.stackLimitBytes, status);
  int32_t units = 0;
  // The callback is installed only when there is a budget, so units stays 0 otherwise.
  if (workLeft != nullptr) matcher->setMatchCallback(countUnits, &units, status);
  if (U_FAILURE(status)) return matchError(status);
  // What the match took is taken from the shared work however it ends.
  struct Spend {
    int64_t* left;
    const int32_t& units;
    // The destructor runs on every return, including the error returns inside the loop, so a
    // timed-out search is charged too. For example, 300 left and 120 units taken leave 180.
    ~Spend() {
      if (left != nullptr) *left -= units;
    }
  } spend{workLeft, units};

  std::vector<RegexMatch> matches;
  const int32_t groups = matcher->groupCount();
  // The cap is tested before find, so with maxMatches 1 find runs only once.
  while (matches.size() < maxMatches && matcher->find(status)) {
    RegexMatch match;
    // The slot for each group that takes no part stays empty.
    match.captures.resize(static_cast<size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t start = matcher->start(g, status);
      const int32_t end = matcher->end(g, status);
      if (U_FAILURE(status)) return matchError(status);
      if (start < 0) continue;  // group not part of this match
      RegexCapture capture;
      capture.location = static_cast<size_t>(start);
      // Location and length are in UTF-16 units of input; the text is converted to UTF-8 for each
      // capture.
      capture.length = static_cast<size_t>(end - start);
      input.tempSubStringBetween(start, end).toUTF8String(capture.text);
      match.captures[static_cast<size_t>(g)] = std::move(capture);
    }
    matches.push_back(std::move(match));
  }
  // find also returns false on failure, so the status is checked after the loop.
  if (U_FAILURE(status)) return matchError(status);
  return matches;
}

template <typename Text>
Result<bool> Regex::runWhole(const Text& text) const {
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
  if (U_FAILURE(status)) return matchError(status);
  // This path has no shared budget; matches() must match the whole input.
  if (m_compiled->options.timeLimit > 0) matcher->setTimeLimit(m_compiled->options.timeLimit, status);
  matcher->setStackLimit(m_compiled->options.stackLimitBytes, status);
  const bool whole = matcher->matches(status);
  if (U_FAILURE(status)) return matchError(status);
  return whole;
}

Result<std::optional<RegexMatch>> Regex::firstMatch(std::string_view text) const {
  // A cap of 1 stops after the first match.
  auto r = run(text, 1);
  if (!r) return r.error();
  if (r->empty()) return std::optional<RegexMatch>();
  return std::optional<RegexMatch>(std::move(r->front()));
}

Result<std::optional<RegexMatch>> Regex::firstMatch(std::u16string_view text) const {
  auto r = run(text, 1);
  if (!r) return r.error();
  if (r->empty()) return std::optional<RegexMatch>();
  return std::optional<RegexMatch>(std::move(r->front()));
}

Result<std::vector<RegexMatch>> Regex::allMatches(std::string_view text) const {
  // No cap: matching goes on until find finds nothing more.
  return run(text, std::numeric_limits<size_t>::max());
}

Result<std::vector<RegexMatch>> Regex::allMatches(std::u16string_view text) const {
  return run(text, std::numeric_limits<size_t>::max());
}

Result<bool> Regex::search(std::string_view text) const {
  auto r = run(text, 1);
  if (!r) return r.error();
  return !r->empty();
}

Result<bool> Regex::search(std::u16string_view text) const {
  auto r = run(text, 1);
  if (!r) return r.error();
  return !r->empty();
}

Result<bool> Regex::search(std::u16string_view text, int64_t& workLeft) const {
  auto r = run(text, 1, &workLeft);
  if (!r) return r.error();
  return !r->empty();
}

Result<std::optional<RegexMatch>> Regex::firstMatch(std::u16string_view text, int64_t& workLeft) const {
  auto r = run(text, 1, &workLeft);
  if (!r) return r.error();
  if (r->empty()) return std::optional<RegexMatch>();
  return std::optional<RegexMatch>(std::move(r->front()));
}

Result<bool> Regex::matchesWhole(std::string_view text) const { return runWhole(text); }
Result<bool> Regex::matchesWhole(std::u16string_view text) const { return runWhole(text); }

}  // namespace platform
