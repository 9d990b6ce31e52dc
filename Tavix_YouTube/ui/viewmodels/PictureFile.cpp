/*
 * Reads and writes the picture-file layout. decodePicture checks the length, the tag, the side
 * range and the exact pixel byte count, then returns a view that borrows from the caller's buffer.
 * encodePicture writes the header, then every pixel as little-endian, reading rows `stride` bytes
 * apart.
 */
#include "Tavix_YouTube/ui/viewmodels/PictureFile.h"

#include <cstring>

namespace tavix {
namespace {

constexpr std::string_view kMagic = "PICTARGB";

uint32_t readLittleEndian(const char* at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void appendLittleEndian(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xff));
}

// Returns nullopt_t so that an optional-returning function can write `return fail(...)`.
std::nullopt_t fail(std::string* error, const char* reason) {
  if (error != nullptr) *error = reason;
  return std::nullopt;
}

}  // namespace

std::optional<PictureView> decodePicture(std::string_view bytes, std::string* error) {
  if (bytes.size() < kPictureHeaderSize) return fail(error, "shorter than the picture header");
  if (bytes.substr(0, kMagic.size()) != kMagic) return fail(error, "not a picture file");
  PictureView picture;
  // Width sits right after the 8-byte tag and height after it, at byte 12, which ends the 16-byte
  // header.
  picture.width = readLittleEndian(bytes.data() + 8);
  picture.height = readLittleEndian(bytes.data() + 12);
  if (picture.width == 0 || picture.height == 0 || picture.width > kMaxPictureSide ||
      picture.height > kMaxPictureSide) {
    return fail(error, "picture size out of range");
  }
  // The view points into `bytes`, so the caller must keep that buffer alive while the picture is
  // used.
  picture.pixels = bytes.substr(kPictureHeaderSize);
  // Exact equality also rejects trailing bytes. For example, a 2x3 picture needs exactly 24 pixel
  // bytes, 40 bytes in all.
  if (picture.pixels.size() != uint64_t(picture.width) * picture.height * 4) {
    return fail(error, "pixel data does not match the size");
  }
  return picture;
}

std::string encodePicture(uint32_t width, uint32_t height, const void* pixels, size_t stride) {
  std::string out(kMagic);
  out.reserve(kPictureHeaderSize + size_t(width) * height * 4);
  appendLittleEndian(out, width);
  appendLittleEndian(out, height);
  const auto* row = static_cast<const unsigned char*>(pixels);
  for (uint32_t y = 0; y < height; ++y, row += stride) {
    uint32_t value = 0;
    for (uint32_t x = 0; x < width; ++x) {
      // memcpy reads the host-order 32-bit pixel without an aligned access. Re-emitting it
      // little-endian keeps the file order the same on any host. Bytes past width*4 in a row are
      // skipped.
      std::memcpy(&value, row + size_t(x) * 4, 4);
      appendLittleEndian(out, value);
    }
  }
  return out;
}

}  // namespace tavix
