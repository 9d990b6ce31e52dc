// Searching a text for another in time linear in both (Knuth-Morris-Pratt),
// whatever the texts: the plain searches of the string methods (indexOf,
// lastIndexOf, replace, split) must not turn quadratic on texts such as many
// "a"s followed by "b". The units scanned are charged to the running
// runtime's budget as work.
//
// find: the first position at or after `from` where the pattern starts;
// findLast: the last position at or before `from` (the match may extend past
// it). Both answer npos when there is none; an empty pattern is found at
// `from` (findLast: at min(from, size)), as std::u16string's find and rfind.
//
// Thread safety: a searcher is immutable after construction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class APMPTextSearcher {
 public:
  static constexpr size_t npos = std::u16string::npos;

  explicit APMPTextSearcher(std::u16string_view pattern);

  size_t find(std::u16string_view text, size_t from = 0) const;
  size_t findLast(std::u16string_view text, size_t from = npos) const;

 private:
  std::u16string_view m_pattern;
  // Longest proper border of each prefix of the pattern, and of each
  // suffix (for the backward search, made on first use).
  std::vector<size_t> m_forward;
  mutable std::vector<size_t> m_backward;
};
