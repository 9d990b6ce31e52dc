/*
 * Line splitting, trimming, substring removal and grapheme-aware length and truncation for UTF-8
 * text. Counting and cutting walk cluster boundaries through one helper, which uses a fast path
 * for leading ASCII and the platform's Unicode break iterator for the rest.
 */
#include "Tavix_YouTube/engine/internal/TextLines.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

#include "platform/text/Unicode.h"

namespace tavix::engine_internal {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  forEachLine(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

std::string trimmed(std::string_view text) { return platform::Unicode::trimWhitespaceAndNewlines(text); }

namespace {
// Byte offsets of grapheme-cluster boundaries after the start, in order,
// while visit(offset) returns true. Two ASCII characters other than CR and
// LF always have a boundary between them, so a leading run of them needs no
// break iterator; only the boundary after its last byte waits for what
// follows (a combining mark joins it).
template <typename Visit>
void forEachBoundary(std::string_view utf8, Visit visit) {
  // The run stops at the first non-ASCII byte or CR. For "ab" followed by a combining mark, ascii
  // is 2 and certain is 1, so only offset 1 is visited without the iterator.
  size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80 && utf8[ascii] != '\r') ++ascii;
  const size_t certain = ascii == utf8.size() ? ascii : (ascii > 0 ? ascii - 1 : 0);
  for (size_t offset = 1; offset <= certain; ++offset) {
    if (!visit(offset)) return;
  }
  // Text that is all ASCII (or empty) ends here, and its last boundary is its size.
  if (certain == utf8.size()) return;
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  // If the iterator cannot be set up, the walk stops early, and callers keep only the boundaries
  // visited so far.
  if (U_FAILURE(status)) return;
  std::unique_ptr<UText, decltype(&utext_close)> textGuard(text, utext_close);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_FAILURE(status)) return;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> itGuard(it, ubrk_close);
  ubrk_setUText(it, text, &status);
  if (U_FAILURE(status)) return;
  ubrk_first(it);
  // Following from `certain` resumes exactly after the boundaries already visited, and the text's
  // end counts as a final boundary.
  for (int32_t next = ubrk_following(it, static_cast<int32_t>(certain)); next != UBRK_DONE; next = ubrk_next(it)) {
    if (!visit(static_cast<size_t>(next))) return;
  }
}
}  // namespace

// One boundary follows each cluster, so this is the cluster count; empty text gives 0.
size_t characterCount(std::string_view utf8) {
  size_t count = 0;
  forEachBoundary(utf8, [&](size_t) {
    ++count;
    return true;
  });
  return count;
}

// If the text has fewer than `count` clusters, it is returned whole.
std::string characterPrefix(std::string_view utf8, size_t count) {
  if (count == 0) return {};
  size_t seen = 0;
  size_t end = utf8.size();
  forEachBoundary(utf8, [&](size_t offset) {
    if (++seen == count) {
      end = offset;
      return false;
    }
    return true;
  });
  return std::string(utf8.substr(0, end));
}

// Keeps the longest run of whole clusters that fits in maxBytes. For "h", then a two-byte "é", and
// maxBytes 2, the boundaries are 1 and 3, so the result is "h".
std::string characterPrefixWithin(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return std::string(utf8);
  size_t end = 0;
  forEachBoundary(utf8, [&](size_t offset) {
    if (offset > maxBytes) return false;
    end = offset;
    return true;
  });
  return std::string(utf8.substr(0, end));
}

// Matches are removed from left to right without overlapping: removing "aa" from "aaa" leaves "a".
std::string removeAll(std::string_view text, std::string_view part) {
  std::string result;
  if (part.empty()) return std::string(text);
  size_t start = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, start)) {
    result.append(text.substr(start, at - start));
    start = at + part.size();
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace tavix::engine_internal
