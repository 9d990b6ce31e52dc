/*
 * Builds the final head of one HTTP response from lines fed one at a time. addLine counts every
 * line against kMaximumBytes, strips line endings, restarts the head at each status line and
 * stores colon lines as headers. It ends at the blank line after a non-1xx status, and isRedirect
 * reads the finished state.
 */
#include "platform/net/internal/ResponseHead.h"

namespace platform::net_internal {

namespace {

// The three-digit code of a status line, 0 when it has none.
int statusCode(std::string_view line) {
  const size_t space = line.find(' ');
  // Needs a blank and three characters after it; "HTTP/1.1 2" is too short and gives 0.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  std::string_view code = line.substr(space + 1, 3);
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

ResponseHead::Step ResponseHead::addLine(std::string_view line) {
  if (m_refused) return Step::Refused;
  if (m_complete) return Step::Complete;
  // Counted before CR LF is stripped and never reset, so line endings and interim heads count
  // toward the bound too.
  m_bytes += line.size();
  if (m_bytes > kMaximumBytes) {
    m_refused = true;
    return Step::Refused;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // Each status line starts afresh, which drops the headers of an interim 1xx head.
    m_headers.clear();
    m_status = statusCode(line);
    return Step::More;
  }
  if (line.empty()) {
    if (m_status >= 100 && m_status < 200) return Step::More;  // interim answer; the real one follows
    m_complete = true;
    return Step::Complete;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Step::More;
  m_headers.add(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  return Step::More;
}

bool ResponseHead::isRedirect() const {
  const bool redirectStatus =
      m_status == 300 || m_status == 301 || m_status == 302 || m_status == 303 || m_status == 307 || m_status == 308;
  // An unfinished head is never a redirect, even with a redirect status and a Location.
  return m_complete && redirectStatus && m_headers.contains("Location");
}

}  // namespace platform::net_internal
