#include "host/terminal/colour_map.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ColourMap, DefaultDacGivesTheVgaColours) {
  struct Case {
    uint8_t palette;
    Rgb rgb;
  } cases[] = {
      {0x00, {0x00, 0x00, 0x00}}, {0x01, {0x00, 0x00, 0xAA}}, {0x08, {0x00, 0x00, 0x55}},
      {0x14, {0xAA, 0x55, 0x00}},  // the default palette's brown
      {0x07, {0xAA, 0xAA, 0xAA}}, {0x38, {0x55, 0x55, 0x55}}, {0x3F, {0xFF, 0xFF, 0xFF}},
      {0x3C, {0xFF, 0x55, 0x55}}, {0x3E, {0xFF, 0xFF, 0x55}}, {0x22, {0x55, 0xAA, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(DacColour(c.palette), c.rgb) << std::hex << +c.palette;
}

TEST(ColourMap, Nearest256UsesCubeAndGreyRamp) {
  EXPECT_EQ(Nearest256({0, 0, 0}), 16);
  EXPECT_EQ(Nearest256({255, 255, 255}), 231);
  EXPECT_EQ(Nearest256({0, 0, 0xAA}), 16 + 3);                  // 170 -> level 175
  EXPECT_EQ(Nearest256({0xFF, 0x55, 0x55}), 16 + 180 + 6 + 1);  // 85 -> level 95
  EXPECT_EQ(Nearest256({0x55, 0x55, 0x55}), 232 + 8);           // grey 88 beats cube 95
  EXPECT_EQ(Nearest256({0xAA, 0xAA, 0xAA}), 232 + 16);          // grey 168 beats cube 175
  EXPECT_EQ(Nearest256({0, 0, 0x55}), 16 + 1);
}

TEST(ColourMap, Nearest16KeepsVgaColoursAndHue) {
  // Each default VGA colour finds its ANSI twin.
  const uint8_t defaults[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(NearestAnsi16(DacColour(defaults[i])), ansi[i]) << i;
  // The main screen's darker blue is as far from black as from blue: blue wins.
  EXPECT_EQ(NearestAnsi16({0, 0, 0x55}), 4);
  EXPECT_EQ(NearestAnsi16({0x10, 0x10, 0x10}), 0);
}

TEST(ColourMap, SgrForEachDepth) {
  std::string s;
  AppendSgrColour(s, ColourDepth::kTrueColour, {0, 0, 0x55}, true);
  EXPECT_EQ(s, "48;2;0;0;85");
  s.clear();
  AppendSgrColour(s, ColourDepth::k256, {0xFF, 0xFF, 0xFF}, false);
  EXPECT_EQ(s, "38;5;231");
  s.clear();
  AppendSgrColour(s, ColourDepth::k16, {0xFF, 0xFF, 0x55}, false);
  EXPECT_EQ(s, "93");
  s.clear();
  AppendSgrColour(s, ColourDepth::k16, {0xAA, 0, 0}, true);
  EXPECT_EQ(s, "41");
  s.clear();
  AppendSgrColour(s, ColourDepth::k16, {0x55, 0x55, 0xFF}, true);
  EXPECT_EQ(s, "104");
}

TEST(ColourMap, PaletteEntriesFollowTheAttributeColours) {
  // Blue is bit 0 of an attribute's colour, red is bit 0 in the ANSI order.
  const int entries[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(AnsiEntryOfColour(c), entries[c]) << c;
  std::string s;
  AppendSgrPaletteColour(s, 0x06, true);  // brown background: entry 3
  EXPECT_EQ(s, "43");
  s.clear();
  AppendSgrPaletteColour(s, 0x09, false);  // bright blue: entry 12
  EXPECT_EQ(s, "94");
  s.clear();
  AppendSetPaletteEntry(s, 4, {0x00, 0x00, 0x55});
  EXPECT_EQ(s, "\x1b]4;4;rgb:00/00/55\x1b\\");
}

}  // namespace
}  // namespace host
