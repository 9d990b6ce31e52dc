// Picture files drawn ahead for the window: any bytes decode to a picture
// whose pixels fill exactly its size within the side limit, or to nothing
// with a reason; a decoded picture encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Tavix_YouTube/ui/viewmodels/PictureFile.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto picture = tavix::decodePicture(bytes, &error);
  if (!picture) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(picture->width >= 1 && picture->width <= tavix::kMaxPictureSide);
  FUZZ_CHECK(picture->height >= 1 && picture->height <= tavix::kMaxPictureSide);
  FUZZ_CHECK(picture->pixels.size() == size_t(picture->width) * picture->height * 4);
  const std::string again =
      tavix::encodePicture(picture->width, picture->height, picture->pixels.data(), size_t(picture->width) * 4);
  FUZZ_CHECK(again == bytes);
  return 0;
}
