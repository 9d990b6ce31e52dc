// Picture files: what is written reads back pixel for pixel (rows with
// padding included), and a damaged or oversized file reads as nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tavix_YouTube/ui/viewmodels/PictureFile.h"

namespace {

using tavix::decodePicture;
using tavix::encodePicture;

std::string header(uint32_t width, uint32_t height) {
  std::string bytes = "PICTARGB";
  for (uint32_t value : {width, height}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(char(value >> shift));
  }
  return bytes;
}

TEST(PictureFileTest, WrittenPixelsReadBackRowByRow) {
  // Three pixels a row, kept four apart: the padding is not written.
  const uint32_t rows[2][4] = {{0xff102030, 0x80402000, 0x00000000, 0xdeadbeef},
                               {0x01010101, 0xffffffff, 0x7f000000, 0xdeadbeef}};
  const std::string file = encodePicture(3, 2, rows, sizeof rows[0]);
  EXPECT_EQ(file.size(), tavix::kPictureHeaderSize + 3 * 2 * 4);
  EXPECT_EQ(file.substr(0, 16), header(3, 2));
  // Little endian whatever the machine: the first pixel's blue byte first.
  EXPECT_EQ(file.substr(16, 4), std::string("\x30\x20\x10\xff", 4));

  std::string error;
  const auto picture = decodePicture(file, &error);
  ASSERT_TRUE(picture) << error;
  EXPECT_EQ(picture->width, 3u);
  EXPECT_EQ(picture->height, 2u);
  ASSERT_EQ(picture->pixels.size(), 24u);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x) {
      uint32_t value = 0;
      std::memcpy(&value, picture->pixels.data() + (y * 3 + x) * 4, 4);
      EXPECT_EQ(value, rows[y][x]) << x << "," << y;
    }
  }
}

TEST(PictureFileTest, DamagedFilesReadAsNothing) {
  const std::string good = header(2, 1) + std::string(8, '\x7f');
  ASSERT_TRUE(decodePicture(good));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, 15)},
      {"other magic", "PICTRGBA" + good.substr(8)},
      {"zero width", header(0, 1)},
      {"zero height", header(2, 0)},
      {"wider than allowed", header(tavix::kMaxPictureSide + 1, 1) + std::string(4 * (tavix::kMaxPictureSide + 1), 0)},
      // Sides whose product overflows 32 bits must not wrap to a small size.
      {"huge sides", header(0xffffffff, 0xffffffff)},
      {"a pixel missing", good.substr(0, good.size() - 4)},
      {"a byte missing", good.substr(0, good.size() - 1)},
      {"bytes after the pixels", good + "x"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decodePicture(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(PictureFileTest, TheLargestSideIsAllowed) {
  const std::string file = header(tavix::kMaxPictureSide, 1) + std::string(4 * tavix::kMaxPictureSide, '\0');
  const auto picture = decodePicture(file);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, tavix::kMaxPictureSide);
}

}  // namespace
