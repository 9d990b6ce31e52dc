/*
 * Keeps an ordered list of header fields with ASCII case-insensitive name matching. add allows
 * duplicate names; set keeps only the first match and replaces it. Every stored name and value
 * passes through clean, which drops CR, LF and NUL, so a field cannot split the header block.
 * travelsUnchanged separately reports whether a value would survive as written.
 */
#include "platform/net/HttpHeaders.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

bool dropped(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// The first dropped character is found before allocating; for example, "a\r\nb" becomes "ab".
std::string clean(std::string_view text) {
  const auto first = std::find_if(text.begin(), text.end(), dropped);
  if (first == text.end()) return std::string(text);  // the usual case: copied whole
  std::string out(text.begin(), first);
  std::copy_if(first, text.end(), std::back_inserter(out), [](char c) { return !dropped(c); });
  return out;
}

// Room for the few fields a request or an answer usually has, taken at once
// instead of growing one field at a time.
constexpr size_t kUsualFields = 8;

}  // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) {
  for (const auto& field : fields) add(field.first, field.second);
}

// Only A–Z are folded, so bytes outside ASCII must match exactly.
bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HttpHeaders::travelsUnchanged(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab is allowed inside the value; any other C0 control or DEL makes the value fail.
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // An empty value passes. " x" fails because of its leading blank.
  return value.empty() || (!blank(value.front()) && !blank(value.back()));
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
  auto first =
      std::find_if(m_fields.begin(), m_fields.end(), [&](const Field& f) { return namesEqual(f.first, name); });
  if (first == m_fields.end()) {
    add(name, value);
    return;
  }
  // The first match keeps its position but takes the new spelling of the name and the new value;
  // later matches are removed below.
  first->first = clean(name);
  first->second = clean(value);
  auto rest = std::remove_if(first + 1, m_fields.end(), [&](const Field& f) { return namesEqual(f.first, name); });
  m_fields.erase(rest, m_fields.end());
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
  // Reserves only on the first insertion into an empty list.
  if (m_fields.capacity() == 0) m_fields.reserve(kUsualFields);
  m_fields.emplace_back(clean(name), clean(value));
}

bool HttpHeaders::remove(std::string_view name) {
  auto rest =
      std::remove_if(m_fields.begin(), m_fields.end(), [&](const Field& f) { return namesEqual(f.first, name); });
  // True if at least one field had this name.
  bool removed = rest != m_fields.end();
  m_fields.erase(rest, m_fields.end());
  return removed;
}

bool HttpHeaders::contains(std::string_view name) const {
  return std::any_of(m_fields.begin(), m_fields.end(), [&](const Field& f) { return namesEqual(f.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const auto& f : m_fields) {
    // When a name appears more than once, the earliest field's value is returned.
    if (namesEqual(f.first, name)) return f.second;
  }
  return std::nullopt;
}

}  // namespace platform
