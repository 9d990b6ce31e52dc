/*
 * Makes, parses and formats 16-byte UUIDs. random fills the bytes from RandomSource::current() and
 * then stamps in the version and variant bits; parse, string and hex convert between the bytes and
 * text.
 */
#include "platform/text/Uuid.h"

#include "platform/crypto/RandomSource.h"

namespace platform {

Uuid Uuid::random() {
  Bytes bytes{};
  RandomSource::current()->fill(bytes);
  // The top nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10, as the version
  // and variant require.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  size_t b = 0;
  for (size_t i = 0; i < text.size();) {
    // Positions 8, 13, 18 and 23 must be hyphens, and every other pair of characters is one byte.
    // The fixed length of 36 therefore yields exactly 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int value = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      const char c = text[i];
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + v;
    }
    bytes[b++] = static_cast<uint8_t>(value);
  }
  return Uuid(bytes);
}

std::string Uuid::hex() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  for (uint8_t b : m_bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// The hex digits in groups of 8, 4, 4, 4 and 12, written in place.
std::string Uuid::string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < m_bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // past a dash
    out[at++] = kDigits[m_bytes[i] >> 4];
    out[at++] = kDigits[m_bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace platform
