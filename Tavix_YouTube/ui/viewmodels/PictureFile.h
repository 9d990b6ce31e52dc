// The picture files the bundle's layout draws ahead of the window (icons and
// the mascot, see Theme.h): the pixels as the window paints them, so that
// reading one needs no decode.
//
// Layout: the 8 bytes "PICTARGB", the width and the height (32-bit little
// endian, each 1 to kMaxPictureSide), then width x height pixels, row by
// row, each a 32-bit little-endian 0xAARRGGBB value with the colour
// premultiplied by its alpha. Nothing may follow the last pixel.
//
// decodePicture: the picture in `bytes`, its pixels a view into `bytes`;
// nothing for a damaged or oversized file (the reason in `error`).
// encodePicture: the file of `width` x `height` such pixels, `stride` bytes
// from one row's start to the next.
//
// Thread safety: plain functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

struct PictureView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string_view pixels;  // width * height * 4 bytes
};

inline constexpr uint32_t kMaxPictureSide = 4096;
inline constexpr size_t kPictureHeaderSize = 16;

std::optional<PictureView> decodePicture(std::string_view bytes, std::string* error = nullptr);
std::string encodePicture(uint32_t width, uint32_t height, const void* pixels, size_t stride);

}  // namespace tavix
