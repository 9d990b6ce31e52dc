/*
 * Percent-encodes text byte by byte, keeping a different set of bytes for each URL part, and
 * decodes "%XX" escapes back. Each encoder hands a keep predicate to one shared template that
 * copies kept bytes and writes every other byte as "%" plus two upper-case hex digits. The public
 * RFC 3986 class tests are also what these predicates are built from. decodeBytes only turns
 * escapes into bytes; decode also rejects a result that is not valid UTF-8.
 */
#include "platform/text/PercentEncoding.h"

#include "platform/text/Unicode.h"

namespace platform {

namespace {

// ASCII ranges only, independent of the locale, so bytes above 0x7F are never kept.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Keep>
std::string encodeWith(std::string_view text, Keep keep) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (keep(c)) {
      out.push_back(c);
    } else {
      // The cast keeps bytes above 0x7F from shifting as negatives: 0xE9 becomes "%E9", and a
      // space becomes "%20".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0f]);
    }
  }
  return out;
}

}  // namespace

bool PercentEncoding::isUnreserved(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool PercentEncoding::isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

bool PercentEncoding::isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

bool PercentEncoding::isQueryChar(char c) { return isPathChar(c) || c == '/' || c == '?'; }

std::string PercentEncoding::encodeAlphanumericDash(std::string_view text) {
  return encodeWith(text, [](char c) { return isAlnum(c) || c == '-'; });
}

std::string PercentEncoding::encodeQuery(std::string_view text) { return encodeWith(text, isQueryChar); }

std::string PercentEncoding::encodeFormComponent(std::string_view text) {
  // Without "&", "=" and "+", a value such as "a&b=c" comes out as "a%26b%3Dc".
  return encodeWith(text, [](char c) { return isQueryChar(c) && c != '&' && c != '=' && c != '+'; });
}

std::string PercentEncoding::encodePath(std::string_view text) {
  // "/" is kept so path segments stay separate, while "?" and "#" are encoded.
  return encodeWith(text, [](char c) { return isPathChar(c) || c == '/'; });
}

std::string PercentEncoding::encodeFragment(std::string_view text) { return encodeWith(text, isQueryChar); }

std::string PercentEncoding::encodeUserInfo(std::string_view text) {
  // ":" separates user and password, so each part encodes it.
  return encodeWith(text, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

std::string PercentEncoding::encodeHost(std::string_view text) {
  // ":" and "@" are not kept and come out as "%3A" and "%40".
  return encodeWith(text, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

std::string PercentEncoding::encodeUnprintable(std::string_view text) {
  // Bytes above 0x7F fail this test whether char is signed (they are below ' ') or unsigned (they
  // are at least 0x80), so they are always encoded.
  return encodeWith(text, [](char c) { return c > ' ' && c < '\x7F'; });
}

std::optional<std::string> PercentEncoding::decodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // "%" needs two characters after it: "%4" at the end gives none.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    // Both cases of hex digit decode alike: "%2f" and "%2F" both give "/".
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> PercentEncoding::decode(std::string_view text) {
  auto bytes = decodeBytes(text);
  // For example, decodeBytes turns "%FF" into byte 0xFF, which is not valid UTF-8, so decode gives
  // none.
  if (!bytes || !Unicode::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace platform
