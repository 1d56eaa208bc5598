#include <gtest/gtest.h>

#include <set>

#include "vpc/font/cp437.h"

namespace vpc {
namespace {

TEST(Cp437, KnownCodes) {
  const struct {
    int code;
    char32_t unicode;
  } cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'},      {0x03, U'♥'}, {0x07, U'•'}, {0x0D, U'♪'},
      {0x10, U'►'}, {0x1F, U'▼'}, {0x41, U'A'},      {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'},
      {0x9E, U'₧'}, {0xA9, U'⌐'}, {0xB0, U'░'},      {0xB3, U'│'}, {0xC4, U'─'}, {0xC9, U'╔'},
      {0xCE, U'╬'}, {0xDB, U'█'}, {0xDF, U'▀'},      {0xE1, U'ß'}, {0xE3, U'π'}, {0xF9, U'∙'},
      {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(kCp437ToUnicode[c.code]), static_cast<uint32_t>(c.unicode))
        << "code " << std::hex << c.code << "h";
  }
}

// Every code is a printable character a terminal can draw, ASCII maps to itself, and no two
// codes other than 00h and the space share one.
TEST(Cp437, PrintableAsciiIdentityAndOneToOne) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t u = kCp437ToUnicode[code];
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "code " << std::hex << code << "h";
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(static_cast<int>(u), code);
    }
    if (code != 0x00) {
      EXPECT_TRUE(seen.insert(u).second) << "code " << std::hex << code << "h";
    }
  }
}

}  // namespace
}  // namespace vpc
