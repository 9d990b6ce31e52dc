/*
 * Computes one-shot SHA-1 and MD5 digests with nettle, each in a fresh context. It also turns
 * digests into lower-case hex or a signed 64-bit number. The string_view overloads view the text
 * as bytes and call the span versions, so the same bytes give the same digest either way.
 */
#include "platform/crypto/Digest.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

namespace platform {

namespace {

// No copy is made: the span views the text's storage and is valid only as long as the text is.
std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Digest::Sha1 Digest::sha1(std::span<const uint8_t> data) {
  // Fails the build if nettle's digest length ever differs from the array, so sha1_digest always
  // fills it exactly.
  static_assert(SHA1_DIGEST_SIZE == std::tuple_size_v<Sha1>);
  sha1_ctx context;
  sha1_init(&context);
  sha1_update(&context, data.size(), data.data());
  Sha1 out{};
  sha1_digest(&context, out.size(), out.data());
  return out;
}

Digest::Sha1 Digest::sha1(std::string_view text) { return sha1(asBytes(text)); }

Digest::Md5 Digest::md5(std::span<const uint8_t> data) {
  static_assert(MD5_DIGEST_SIZE == std::tuple_size_v<Md5>);
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, data.size(), data.data());
  Md5 out{};
  md5_digest(&context, out.size(), out.data());
  return out;
}

Digest::Md5 Digest::md5(std::string_view text) { return md5(asBytes(text)); }

std::string Digest::hex(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    // High nibble first, so the byte 0xA5 gives "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

int64_t Digest::md5Int64(std::span<const uint8_t> data) {
  const Md5 d = md5(data);
  uint64_t value = 0;
  // Reads bytes 8 to 15 big-endian, so d[8] ends up in the top byte; when d[8] is 0x80 or more,
  // the int64 result is negative.
  for (size_t i = 8; i < 16; ++i) value = (value << 8) | d[i];
  return static_cast<int64_t>(value);
}

int64_t Digest::md5Int64(std::string_view text) { return md5Int64(asBytes(text)); }

}  // namespace platform
