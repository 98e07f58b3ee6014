// Decodes icon files into RGBA pixels: a PNG file, or the first image of an
// ICO file (PNG-compressed or a 32-bit bitmap). The build decodes the
// embedded icons with it; at run time it reads a configured tray icon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace dorv::shell {

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

Result<DecodedImage> decode_png(std::string_view bytes);
Result<DecodedImage> decode_ico_first(std::string_view bytes);
// By the file's signature.
Result<DecodedImage> decode_image(std::string_view bytes);

}  // namespace dorv::shell
