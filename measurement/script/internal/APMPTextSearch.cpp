#include "measurement/script/internal/APMPTextSearch.h"

#include <algorithm>

#include "measurement/script/internal/APMPMemoryCharge.h"

namespace {

// border[i]: the length of the longest proper border of the first i + 1
// units of the pattern, read through `at` (index 0 is its first unit).
template <typename At>
std::vector<size_t> borders(size_t length, At at) {
  std::vector<size_t> border(length, 0);
  size_t matched = 0;
  for (size_t i = 1; i < length; ++i) {
    while (matched > 0 && at(i) != at(matched)) matched = border[matched - 1];
    if (at(i) == at(matched)) ++matched;
    border[i] = matched;
  }
  return border;
}

// The first index of `text` (through textAt, over `length` units) where the
// pattern (through patternAt) starts; npos when none.
template <typename TextAt, typename PatternAt>
size_t scan(size_t length, TextAt textAt, size_t patternLength, PatternAt patternAt,
            const std::vector<size_t>& border) {
  size_t matched = 0;
  for (size_t i = 0; i < length; ++i) {
    while (matched > 0 && textAt(i) != patternAt(matched)) matched = border[matched - 1];
    if (textAt(i) == patternAt(matched)) ++matched;
    if (matched == patternLength) return i + 1 - patternLength;
  }
  return APMPTextSearcher::npos;
}

}  // namespace

APMPTextSearcher::APMPTextSearcher(std::u16string_view pattern) : m_pattern(pattern) {
  APMPChargeWork(pattern.size());
  m_forward = borders(pattern.size(), [&](size_t i) { return m_pattern[i]; });
}

size_t APMPTextSearcher::find(std::u16string_view text, size_t from) const {
  if (from > text.size()) return npos;
  if (m_pattern.empty()) return from;
  if (m_pattern.size() > text.size() - from) return npos;
  const std::u16string_view rest = text.substr(from);
  const size_t found = scan(
      rest.size(), [&](size_t i) { return rest[i]; }, m_pattern.size(), [&](size_t i) { return m_pattern[i]; },
      m_forward);
  APMPChargeWork(found == npos ? rest.size() : found + m_pattern.size());
  return found == npos ? npos : from + found;
}

size_t APMPTextSearcher::findLast(std::u16string_view text, size_t from) const {
  const size_t size = m_pattern.size();
  if (size > text.size()) return npos;
  from = std::min(from, text.size() - size);
  if (size == 0) return from;
  // Backwards through the part of the text a match at or before `from` can
  // lie in, with the pattern reversed too.
  const std::u16string_view window = text.substr(0, from + size);
  const size_t last = window.size() - 1;
  if (m_backward.empty()) {
    APMPChargeWork(size);
    m_backward = borders(size, [&](size_t i) { return m_pattern[size - 1 - i]; });
  }
  const size_t found = scan(
      window.size(), [&](size_t i) { return window[last - i]; }, size,
      [&](size_t i) { return m_pattern[size - 1 - i]; }, m_backward);
  APMPChargeWork(found == npos ? window.size() : found + size);
  return found == npos ? npos : window.size() - found - size;
}
