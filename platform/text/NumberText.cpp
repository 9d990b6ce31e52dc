/*
 * Converts integers and doubles to and from decimal text with std::to_chars and std::from_chars,
 * so the process locale plays no part. The parse functions need the whole text to be the number
 * and give none otherwise. The scan functions skip leading white space, read the longest numeric
 * prefix, and fall back to 0 or to the type's limits. Shared helpers strip space and a sign, and
 * check that a digit or point comes first, so from_chars never gets the chance to read "nan" or
 * "inf".
 */
#include "platform/text/NumberText.h"

#include <charconv>
#include <limits>

namespace platform {

namespace {

// Only the six ASCII white-space characters count; bytes above 0x7F are never skipped.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isAsciiSpace(text[i])) ++i;
  return text.substr(i);
}

// Splits an optional sign; returns true when negative.
bool takeSign(std::string_view& text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const bool negative = text[0] == '-';
    text.remove_prefix(1);
    return negative;
  }
  return false;
}

// Whether `text` (past any sign) starts like a decimal number: a digit, or a
// point. std::from_chars also reads "nan", "inf" and "infinity", which are
// not decimal numbers and must not turn text from outside into NaN or
// infinity.
bool startsDecimal(std::string_view text) {
  return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.');
}

}  // namespace

std::string NumberText::format(int64_t value) {
  // The longest int64 text, "-9223372036854775808", is 20 characters, so to_chars always fits
  // here.
  char buffer[32];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string NumberText::format(uint64_t value) {
  char buffer[32];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string NumberText::formatDouble(double value) {
  // The shortest round-trip form of any double, e.g. "-2.2250738585072014e-308" at 24 characters,
  // fits well within 64.
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::optional<int64_t> NumberText::parseInt64(std::string_view text) {
  // The sign is taken off first and the digits are read as unsigned, which lets
  // "-9223372036854775808" parse although its magnitude does not fit in int64.
  const bool negative = takeSign(text);
  // A non-digit right after the sign ends parsing here, so "+-5", "- 5" and a lone "-" all give
  // none.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint64_t magnitude = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // ec catches magnitudes above 2^64-1; the ptr test rejects trailing text such as "12ab".
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  // Negative input allows one more: a magnitude of 2^63 is INT64_MIN.
  const uint64_t limit =
      negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  if (magnitude > limit) return std::nullopt;
  // Unsigned negation wraps to the two's complement bits, so a magnitude of 2^63 becomes INT64_MIN
  // without signed overflow.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

std::optional<uint64_t> NumberText::parseUInt64(std::string_view text) {
  // A leading "-" then fails the digit check, so even "-0" gives none.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> NumberText::parseDouble(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // from_chars itself accepts a leading "-", so "+-1" has to be rejected here.
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  // The "-" stays in the text that from_chars reads; the view without it is used only for the
  // start check. ".5" passes, while "." passes the check but then fails in from_chars.
  std::string_view magnitude = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  if (!startsDecimal(magnitude)) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t NumberText::scanInt64(std::string_view text) {
  text = skipSpace(text);
  const bool negative = takeSign(text);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  uint64_t magnitude = 0;
  auto r = std::from_chars(text.data(), text.data() + digits, magnitude);
  // More digits than uint64 holds saturate in the direction of the sign.
  if (r.ec == std::errc::result_out_of_range)
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (negative) {
    // For example, "-9999999999999999999" fits in uint64 but is beyond 2^63, so it gives
    // INT64_MIN.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(magnitude);
}

double NumberText::scanDouble(std::string_view text) {
  text = skipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
    // "+-1" has no number at its front, so the result is 0.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return 0;
  }
  if (!startsDecimal(text)) return 0;
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Nothing read, e.g. "." or ".e5", gives 0.
  if (r.ptr == text.data()) return 0;
  // Out of range: from_chars leaves value untouched; report the overflowed
  // or underflowed limit as strtod would.
  if (r.ec == std::errc::result_out_of_range) {
    // Tiny when the exponent is negative or there is no integer part.
    std::string_view consumed(text.data(), static_cast<size_t>(r.ptr - text.data()));
    // For example, "1e400" gives infinity and "1e-400" gives 0.
    const size_t e = consumed.find_first_of("eE");
    const bool negativeExponent = e != std::string_view::npos && e + 1 < consumed.size() && consumed[e + 1] == '-';
    const std::string_view integerPart = consumed.substr(0, consumed.find_first_of(".eE"));
    const bool noIntegerPart = integerPart.find_first_not_of('0') == std::string_view::npos;
    const bool tiny = negativeExponent || noIntegerPart;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  // The sign is applied last, so "-1e400" gives -infinity and "-1e-400" gives -0.0.
  return negative ? -value : value;
}

}  // namespace platform
