/*
 * Converts bytes to base64 text and back, in either the standard or the URL alphabet. Encoding
 * packs each group of three bytes into a 24-bit value and writes four 6-bit digits, then handles a
 * leftover one or two bytes. Decoding first checks the padding and the length, then feeds 6-bit
 * digit values through a bit accumulator. Reverse tables built at compile time map every byte to
 * its digit value, or to -1 when it is not in the alphabet.
 */
#include "platform/text/Base64.h"

#include <array>

namespace platform {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every one of the 256 entries starts at -1, so decode rejects any byte outside the alphabet; then
// each alphabet character maps to its index, e.g. 'A' to 0 and '/' to 63 in the standard table.
constexpr std::array<int8_t, 256> reverseTable(const char* alphabet) {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverseTable(kStandard);
constexpr auto kUrlReverse = reverseTable(kUrl);

}  // namespace

std::string Base64::encode(std::span<const uint8_t> data, Alphabet alphabet, bool pad) {
  const char* digits = alphabet == Alphabet::Url ? kUrl : kStandard;
  std::string out;
  // Each started group of three bytes gives four characters: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(digits[(v >> 6) & 63]);
    out.push_back(digits[v & 63]);
  }
  const size_t rest = data.size() - i;
  // One leftover byte, e.g. 0x4D, gives v = 0x4D0000, two digits and "=="; two leftover bytes give
  // three digits and one "=".
  if (rest > 0) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    if (rest == 2) out.push_back(digits[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::string Base64::encode(std::string_view bytes, Alphabet alphabet, bool pad) {
  // Views the characters' storage as bytes, so nothing is copied before encoding.
  return encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), alphabet, pad);
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text, Alphabet alphabet, Padding padding) {
  const auto& reverse = alphabet == Alphabet::Url ? kUrlReverse : kStandardReverse;

  // Strip and check padding: at most two "=", only at the very end, and
  // only so many that the text becomes a whole number of quads.
  size_t padCount = 0;
  while (padCount < 2 && padCount < text.size() && text[text.size() - 1 - padCount] == '=') ++padCount;
  const std::string_view body = text.substr(0, text.size() - padCount);
  // A body length of 4n+1 leaves one digit with only 6 bits, less than a byte, so no encoding
  // produces it.
  const size_t tail = body.size() % 4;
  if (tail == 1) return std::nullopt;
  // Padding must complete the last quad: "QQ==" gives 2+2 = 4 and passes, while "QQ=" gives 3 and
  // is rejected.
  if (padCount > 0 && (body.size() + padCount) % 4 != 0) return std::nullopt;
  // With Required, unpadded "QQ" fails because its length is not a multiple of 4.
  if (padding == Padding::Required && text.size() % 4 != 0) return std::nullopt;

  std::vector<uint8_t> out;
  // The +2 covers the one or two bytes of a final partial quad.
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t accumulator = 0;
  int bits = 0;
  for (char c : body) {
    const int8_t v = reverse[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;  // also catches "=" inside the text
    // The accumulator holds fewer than 8 bits before each digit, so it never exceeds 13 bits; the
    // 2 or 4 bits left after the last digit produce no byte.
    accumulator = (accumulator << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace platform
