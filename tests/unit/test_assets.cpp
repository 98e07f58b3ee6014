#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "shell/assets.h"

namespace dorv::shell {
namespace {

// The buffer starts at the worst-case length; size goes in as its capacity and comes back as the
// packed length, to which it is cut.
std::string compress(std::string_view input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AssetTable, LookupDecompressesKnownKeysOnly) {
  const std::string script = "console.log('hi');\n";
  const std::string big(200000, 'x');  // several output buffers long
  const std::string stored_script = compress(script);
  const std::string stored_big = compress(big);
  const std::string garbage = "\x01\x02not brotli";
  const std::string truncated = stored_big.substr(0, stored_big.size() / 2);
  const std::string trailing = stored_script + "extra";
  AssetTable table({{"/sub/page.js", stored_script},
                    {"/big.txt", stored_big},
                    {"/garbage.bin", garbage},
                    {"/truncated.txt", truncated},
                    {"/trailing.js", trailing},
                    {"/empty", std::string_view{}}},
                   {"'sha256-a'"});

  EXPECT_EQ(table.get("/sub/page.js"), script);
  EXPECT_EQ(table.get("/big.txt"), big);
  for (const char* key :
       {"/garbage.bin", "/truncated.txt", "/trailing.js", "/empty", "/missing.html", "sub/page.js", ""}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
  EXPECT_EQ(table.stored("/sub/page.js"), std::string_view(stored_script));
  EXPECT_EQ(table.size(), 6u);
}

TEST(AssetTable, PageHashesFollowTheGlobalOnes) {
  AssetTable table({}, {"'sha256-g1'", "'sha256-g2'"}, {{"/index.html", {"'sha256-p'"}}});
  EXPECT_EQ(table.hashes_for_page("/index.html"),
            (std::vector<std::string>{"'sha256-g1'", "'sha256-g2'", "'sha256-p'"}));
  EXPECT_EQ(table.hashes_for_page("/other.html"), (std::vector<std::string>{"'sha256-g1'", "'sha256-g2'"}));
}

}  // namespace
}  // namespace dorv::shell
