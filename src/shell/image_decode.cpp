#include "shell/image_decode.h"

#include <png.h>

#include <cstring>

namespace dorv::shell {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::string_view bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0; }

// Reads the low byte first: 0x34 0x12 gives 0x1234. The casts keep bytes from 0x80 up from being
// sign-extended. Nothing is checked here, so the caller must know that at + 1 lies inside the
// view.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// A 32-bit BI_RGB bitmap as ICO files store it: a BITMAPINFOHEADER whose
// height counts the colour rows and the mask rows, rows bottom to top, BGRA.
Result<DecodedImage> decode_ico_bitmap(std::string_view dib) {
  if (dib.size() < 40 || le32(dib, 0) < 40) return fail("icon bitmap header is truncated");
  const std::uint32_t header_size = le32(dib, 0);
  const auto width = static_cast<std::int32_t>(le32(dib, 4));
  const auto double_height = static_cast<std::int32_t>(le32(dib, 8));
  const std::uint32_t bit_count = le16(dib, 14);
  const std::uint32_t compression = le32(dib, 16);
  // A negative height, which would mean rows stored top to bottom, is refused too. The limits keep
  // row * h at 4096 * 4 * 4096 bytes, 64 MiB, at most.
  if (width <= 0 || double_height <= 0 || double_height % 2 != 0 || width > 4096 || double_height > 8192) {
    return fail("icon bitmap has an invalid size");
  }
  if (bit_count != 32 || compression != 0) return fail("only 32-bit uncompressed icon bitmaps are supported");
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(double_height / 2);
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // Only the colour rows must be present. The mask rows after them are not read, as transparency
  // comes from the alpha bytes.
  if (dib.size() < header_size + row * h) return fail("icon bitmap pixels are truncated");
  DecodedImage image{w, h, std::string(row * h, '\0')};
  for (std::uint32_t y = 0; y < h; ++y) {
    // Flips the rows: with h = 32, output row 0 comes from stored row 31.
    const char* src = dib.data() + header_size + row * (h - 1 - y);
    char* dst = image.rgba.data() + row * y;
    for (std::uint32_t x = 0; x < w; ++x) {
      dst[x * 4 + 0] = src[x * 4 + 2];
      dst[x * 4 + 1] = src[x * 4 + 1];
      dst[x * 4 + 2] = src[x * 4 + 0];
      dst[x * 4 + 3] = src[x * 4 + 3];
    }
  }
  return image;
}

}  // namespace

Result<DecodedImage> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(std::string("cannot read PNG: ") + image.message);
  }
  // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on it; libpng then converts any
  // colour type to four 8-bit channels.
  image.format = PNG_FORMAT_RGBA;
  DecodedImage out{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = std::string("cannot decode PNG: ") + image.message;
    png_image_free(&image);
    return fail(message);
  }
  return out;
}

namespace {

// The image of directory entry `index`, whose size must be the entry's.
Result<DecodedImage> decode_ico_entry(std::string_view bytes, std::size_t index) {
  const std::size_t entry = 6 + 16 * index;
  if (bytes.size() < entry + 16) return fail("ICO directory is truncated");
  const std::uint32_t size = le32(bytes, entry + 8);
  const std::uint32_t offset = le32(bytes, entry + 12);
  if (offset > bytes.size() || size > bytes.size() - offset) return fail("ICO image lies outside the file");
  const std::string_view data = bytes.substr(offset, size);
  // A width or height of 0 in the directory stands for 256.
  const auto extent = [&](std::size_t at) -> std::uint32_t {
    const auto value = static_cast<unsigned char>(bytes[at]);
    return value == 0 ? 256 : value;
  };
  auto image = is_png(data) ? decode_png(data) : decode_ico_bitmap(data);
  if (image && (image->width != extent(entry) || image->height != extent(entry + 1))) {
    return fail("ICO image size differs from its directory entry");
  }
  return image;
}

Result<std::size_t> ico_count(std::string_view bytes) {
  if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1) return fail("not an ICO file");
  const std::size_t count = le16(bytes, 4);
  if (count == 0) return fail("ICO file holds no image");
  return count;
}

}  // namespace

Result<DecodedImage> decode_ico_first(std::string_view bytes) {
  auto count = ico_count(bytes);
  if (!count) return fail(count.error());
  return decode_ico_entry(bytes, 0);
}

Result<std::vector<DecodedImage>> decode_ico_images(std::string_view bytes) {
  auto count = ico_count(bytes);
  if (!count) return fail(count.error());
  std::vector<DecodedImage> images;
  for (std::size_t i = 0; i < *count; ++i) {
    auto image = decode_ico_entry(bytes, i);
    if (!image) return fail(image.error());
    images.push_back(std::move(*image));
  }
  return images;
}

Result<DecodedImage> decode_image(std::string_view bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  return decode_ico_first(bytes);
}

Result<std::vector<DecodedImage>> decode_images(std::string_view bytes) {
  if (!is_png(bytes)) return decode_ico_images(bytes);
  auto image = decode_png(bytes);
  if (!image) return fail(image.error());
  return std::vector<DecodedImage>{std::move(*image)};
}

}  // namespace dorv::shell
