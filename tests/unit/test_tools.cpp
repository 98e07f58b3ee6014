// The build-time generators: icon decoding and the generator's refusals.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "emit.h"
#include "shell/image_decode.h"

namespace dorv::tools {
namespace {

using shell::decode_image;

// Low byte first, the byte order of ICO and bitmap fields: 0x0102 is appended as 02 01.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, unsigned v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// An ICO with one 2x2 32-bit bitmap: rows stored bottom to top in BGRA.
std::string bitmap_ico(unsigned directory_width = 2) {
  // The bitmap takes 64 bytes: a 40-byte header, 16 bytes of pixels and 8 of mask. With the 22
  // bytes in front of it the file has 86.
  std::string dib;
  put32(dib, 40);
  put32(dib, 2);
  put32(dib, 4);  // colour rows and mask rows
  put16(dib, 1);
  put16(dib, 32);
  put32(dib, 0);
  // Five zero fields fill the header up to the 40 bytes its first field announces.
  for (int i = 0; i < 5; ++i) put32(dib, 0);
  // bottom row: blue, green; top row: red, half-transparent white
  const unsigned char pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  dib.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  dib.append(8, '\0');  // AND mask, 4 bytes a row
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 1);
  // The bitmap header always says 2, so passing another width makes the two disagree.
  ico += static_cast<char>(directory_width);
  ico += static_cast<char>(2);
  ico += '\0';
  ico += '\0';
  put16(ico, 1);
  put16(ico, 32);
  put32(ico, static_cast<unsigned>(dib.size()));
  // The image starts after the 6-byte file header and the single 16-byte directory entry.
  put32(ico, 22);
  return ico + dib;
}

TEST(IconDecode, BitmapEntryBecomesTopDownRgba) {
  auto image = decode_image(bitmap_ico());
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  // The top row comes first although it is stored last, and red and blue change places: stored 0,
  // 0, 255, 255 becomes 255, 0, 0, 255.
  const unsigned char expected[] = {255, 0, 0, 255, 255, 255, 255, 128, 0, 0, 255, 255, 0, 255, 0, 255};
  EXPECT_EQ(image->rgba, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(IconDecode, RefusesMalformedFiles) {
  // Pixels cut short, with a directory entry that agrees with the file.
  std::string truncated = bitmap_ico();
  truncated.resize(truncated.size() - 10);
  truncated[14] = static_cast<char>(truncated[14] - 10);
  std::string cut = bitmap_ico();
  cut.resize(cut.size() - 10);
  std::string outside = bitmap_ico();
  outside[18] = '\x7f';  // offset far past the end
  const std::pair<std::string, std::string> cases[] = {
      {"", "not an ICO file"},
      {"GIF89a", "not an ICO file"},
      {std::string("\0\0\1\0\0\0", 6), "ICO file holds no image"},
      {truncated, "icon bitmap pixels are truncated"},
      {outside, "ICO image lies outside the file"},
      {cut, "ICO image lies outside the file"},
      {bitmap_ico(4), "ICO image size differs from its directory entry"},
      {std::string("\x89PNG\r\n\x1a\n garbage", 17), "cannot read PNG"},
  };
  for (const auto& [bytes, message] : cases) {
    auto image = decode_image(bytes);
    ASSERT_FALSE(image.ok()) << "expected " << message;
    EXPECT_NE(image.error().message.find(message), std::string::npos)
        << "expected " << message << ", got " << image.error().message;
  }
}

// Two directory entries over the one bitmap of bitmap_ico(); the second
// entry's offset is `second_offset`.
std::string two_entry_ico(unsigned second_offset) {
  const std::string one = bitmap_ico();
  const std::string entry = one.substr(6, 16);
  std::string ico = one.substr(0, 4);
  put16(ico, 2);
  ico += entry.substr(0, 12);
  put32(ico, 38);
  ico += entry.substr(0, 12);
  put32(ico, second_offset);
  return ico + one.substr(22);
}

TEST(IconDecode, EveryImageOfAnIcoInDirectoryOrder) {
  auto images = shell::decode_images(two_entry_ico(38));
  ASSERT_TRUE(images.ok()) << images.error().message;
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[1].rgba, decode_image(bitmap_ico())->rgba);
  // A broken later entry fails the whole file, though the first is sound.
  EXPECT_TRUE(decode_image(two_entry_ico(4096)).ok());
  auto broken = shell::decode_images(two_entry_ico(4096));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "ICO image lies outside the file");
}

// Returns the raw status of std::system, so callers only compare it with zero. The shell splits
// the arguments, which means paths must contain no blanks. Error output is dropped because most
// runs are meant to fail.
int run_generator(const std::string& arguments) {
  return std::system((std::string(DORV_GEN) + " " + arguments + " 2>/dev/null").c_str());
}

TEST(Generator, RefusesWhatItCannotBuild) {
  const auto dir = std::filesystem::temp_directory_path() / ("dorv_gen_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  const std::string manifests = write("manifests.json", R"({"shell": {"commands": ["open"], "default": []}})");
  const std::string unknown =
      write("unknown.json", R"({"windows": ["dorv"], "local": true, "permissions": ["shell:allow-exec"]})");
  const std::string good =
      write("good.json", R"({"windows": ["dorv"], "local": true, "permissions": ["shell:allow-open"]})");
  const std::string not_image = write("icon.png", "not an image");
  const std::string out = (dir / "out.cpp").string();

  EXPECT_NE(run_generator("grant " + out + " " + unknown + " " + manifests), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(run_generator("grant " + out + " " + good + " " + manifests), 0);
  const std::string generated = read_file(out).value_or("");
  EXPECT_NE(generated.find("plugin:shell|open"), std::string::npos);
  EXPECT_NE(run_generator("icon " + out + " kIcon " + not_image), 0);
  EXPECT_NE(run_generator("icons " + out + " kIcon " + not_image), 0);
  EXPECT_NE(run_generator("embed " + out + " kText " + (dir / "missing").string()), 0);
  EXPECT_NE(run_generator("nonsense"), 0);
  // An unchanged output is left as it is.
  const auto before = std::filesystem::last_write_time(out);
  EXPECT_EQ(run_generator("grant " + out + " " + good + " " + manifests), 0);
  EXPECT_EQ(std::filesystem::last_write_time(out), before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dorv::tools
