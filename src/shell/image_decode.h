// Decodes icon files into RGBA pixels: a PNG file, or the images of an ICO
// file (PNG-compressed or 32-bit bitmaps). The build decodes the embedded
// icons with it; at run time it reads a configured tray icon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorv::shell {

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

Result<DecodedImage> decode_png(std::string_view bytes);
Result<DecodedImage> decode_ico_first(std::string_view bytes);
// Every image of an ICO file, in the order of its directory.
Result<std::vector<DecodedImage>> decode_ico_images(std::string_view bytes);
// By the file's signature: a PNG, or an ICO's first image.
Result<DecodedImage> decode_image(std::string_view bytes);
// By the file's signature: a PNG's one image, or every image of an ICO.
Result<std::vector<DecodedImage>> decode_images(std::string_view bytes);

}  // namespace dorv::shell
