/*
 * Checks how 8-dot-wide character generator glyphs turn into Unicode characters. Two builders make
 * the frame pieces for C0h-CFh in 16 and 14 lines, and the tests pass these, ROM glyphs or
 * hand-made bitmaps to a classifier built from both ROM fonts and the code page table. A glyph
 * that matches the ROM's at its own code keeps its code page character; a redefined one is judged
 * by its shape, as a frame edge or as the nearest character. Single glyphs are packed one byte per
 * line, while whole fonts give each code a 32-byte slot.
 */
#include "host/terminal/glyph_shape.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "vpc/font/cp437.h"
#include "vpc/font/rom_font.h"

namespace host {
namespace {

// The program's frame pieces for C0h-CFh, 16 lines each.
std::vector<uint8_t> FrameGlyph(uint8_t code) {
  // Bit 7 is the leftmost dot, so C0h is a line two dots wide at the left edge and 01h one dot at
  // the right. D8h and 0Dh are double lines at the left and the right.
  auto lines = [](uint8_t first, uint8_t middle, uint8_t last) {
    std::vector<uint8_t> g(16, middle);
    g[0] = first;
    g[15] = last;
    return g;
  };
  // Overwrites lines from 0 down, so the first line given to `lines` is a mere placeholder: C8h
  // becomes FF, C0, DF and then thirteen lines of D8.
  auto withTop = [](std::vector<uint8_t> g, std::initializer_list<uint8_t> top) {
    size_t i = 0;
    for (uint8_t b : top) g[i++] = b;
    return g;
  };
  auto withBottom = [](std::vector<uint8_t> g, std::initializer_list<uint8_t> bottom) {
    size_t i = 16 - bottom.size();
    for (uint8_t b : bottom) g[i++] = b;
    return g;
  };
  switch (code) {
    case 0xC0: return lines(0xFF, 0xC0, 0xC0);
    case 0xC1: return lines(0xFF, 0x00, 0x00);
    case 0xC2: return lines(0xFF, 0x01, 0x01);
    case 0xC3: return lines(0xC0, 0xC0, 0xC0);
    case 0xC4: return lines(0x01, 0x01, 0x01);
    case 0xC5: return lines(0xC0, 0xC0, 0xFF);
    case 0xC6: return lines(0x00, 0x00, 0xFF);
    case 0xC7: return lines(0x01, 0x01, 0xFF);
    case 0xC8: return withTop(lines(0, 0xD8, 0xD8), {0xFF, 0xC0, 0xDF});
    case 0xC9: return withTop(lines(0, 0x00, 0x00), {0xFF, 0x00, 0xFF});
    case 0xCA: return withTop(lines(0, 0x0D, 0x0D), {0xFF, 0x01, 0xFD});
    case 0xCB: return lines(0xD8, 0xD8, 0xD8);
    case 0xCC: return lines(0x0D, 0x0D, 0x0D);
    case 0xCD: return withBottom(lines(0xD8, 0xD8, 0), {0xDF, 0xC0, 0xFF});
    case 0xCE: return withBottom(lines(0, 0x00, 0), {0xFF, 0x00, 0xFF});
    case 0xCF: return withBottom(lines(0x0D, 0x0D, 0), {0xFD, 0x01, 0xFF});
  }
  // A code outside C0h-CFh gives an empty vector with no 16 lines to read, so callers must stay in
  // the range.
  return {};
}

TEST(GlyphShape, FrameGlyphsBecomeEdgeCharacters) {
  struct Case {
    uint8_t code;
    char32_t quadrants, eighths;
  } cases[] = {
      {0xC0, U'\u2598', U'\U0001FB7D'}, {0xC1, U'\u2594', U'\u2594'},
      {0xC2, U'\u259D', U'\U0001FB7E'}, {0xC3, U'\u258F', U'\u258F'},
      {0xC4, U'\u2595', U'\u2595'},     {0xC5, U'\u2596', U'\U0001FB7C'},
      {0xC6, U'\u2581', U'\u2581'},     {0xC7, U'\u2597', U'\U0001FB7F'},
      {0xC8, U'\u2554', U'\u2554'},     {0xC9, U'\u2550', U'\u2550'},
      {0xCA, U'\u2557', U'\u2557'},     {0xCB, U'\u2551', U'\u2551'},
      {0xCC, U'\u2551', U'\u2551'},     {0xCD, U'\u255A', U'\u255A'},
      {0xCE, U'\u2550', U'\u2550'},     {0xCF, U'\u255D', U'\u255D'},
  };
  // The two styles differ just at the single-line corners C0h, C2h, C5h and C7h. Straight edges
  // and double pieces have the same character in both.
  GlyphClassifier quadrants(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode,
                            CornerStyle::kQuadrants);
  GlyphClassifier eighths(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode,
                          CornerStyle::kEighths);
  for (const Case& c : cases) {
    std::vector<uint8_t> glyph = FrameGlyph(c.code);
    EXPECT_EQ(quadrants.CharacterFor(c.code, glyph.data()), c.quadrants) << std::hex << +c.code;
    EXPECT_EQ(eighths.CharacterFor(c.code, glyph.data()), c.eighths) << std::hex << +c.code;
  }
}

// The same pieces for an EGA's 14-line cells: the right-hand lines two dots wide.
std::vector<uint8_t> FrameGlyph14(uint8_t code) {
  // Indexed by code - C0h with no range check. Each row of eight holds the single pieces first,
  // then the double ones.
  static const uint8_t kFirst[16] = {0xFF, 0xFF, 0xFF, 0xC0, 0x03, 0xC0, 0x00, 0x03,
                                     0xFF, 0xFF, 0xFF, 0xD8, 0x1B, 0xD8, 0x00, 0x1B};
  static const uint8_t kMiddle[16] = {0xC0, 0x00, 0x03, 0xC0, 0x03, 0xC0, 0x00, 0x03,
                                      0xD8, 0x00, 0x1B, 0xD8, 0x1B, 0xD8, 0x00, 0x1B};
  static const uint8_t kLast[16] = {0xC0, 0x00, 0x03, 0xC0, 0x03, 0xFF, 0xFF, 0xFF,
                                    0xD8, 0x00, 0x1B, 0xD8, 0x1B, 0xFF, 0xFF, 0xFF};
  const int i = code - 0xC0;
  std::vector<uint8_t> g(14, kMiddle[i]);
  g[0] = kFirst[i];
  g[13] = kLast[i];
  // Inner lines sit at 1 and 2 from the top or 11 and 12 from the bottom. C9h and CEh need one
  // each, because the gap between their two bars is already the blank middle byte.
  switch (code) {  // the inner lines of the double pieces
    case 0xC8:
      g[1] = 0xC0;
      g[2] = 0xDF;
      break;
    case 0xC9: g[2] = 0xFF; break;
    case 0xCA:
      g[1] = 0x03;
      g[2] = 0xFB;
      break;
    case 0xCD:
      g[11] = 0xDF;
      g[12] = 0xC0;
      break;
    case 0xCE: g[11] = 0xFF; break;
    case 0xCF:
      g[11] = 0xFB;
      g[12] = 0x03;
      break;
  }
  return g;
}

TEST(GlyphShape, EgaFrameGlyphsBecomeTheSameCharactersAsTheVgaOnes) {
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode,
                         CornerStyle::kQuadrants);
  for (int code = 0xC0; code <= 0xCF; ++code) {
    const uint8_t c = static_cast<uint8_t>(code);
    // The height tells the classifier how many lines to read, so each must go with its own
    // builder: a 14-byte glyph read as 16 lines would run past its vector.
    EXPECT_EQ(glyphs.CharacterFor(c, FrameGlyph14(c).data(), kEgaCellHeight),
              glyphs.CharacterFor(c, FrameGlyph(c).data(), kVgaCellHeight))
        << std::hex << code;
  }
}

TEST(GlyphShape, EgaRomGlyphsKeepTheirCodePageCharacter) {
  // The EGA's mode set loads the 14-line set; every code of it is the ROM's own, so it shows as
  // its code page character, not as the 16-line glyph that looks most like it.
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  // The slot stride stays 32 bytes for either cell height; the lines beyond the glyph remain zero.
  std::vector<uint8_t> font(256 * 32, 0);
  for (int c = 0; c < 256; ++c) memcpy(&font[32 * c], vpc::kRomFont8x14 + 14 * c, 14);
  std::array<char32_t, 256> shown;
  glyphs.Classify(font.data(), kEgaCellHeight, shown);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(shown[c], glyphs.Standard(static_cast<uint8_t>(c))) << std::hex << c;
}

TEST(GlyphShape, EdgesOfFramePieces) {
  // The four counts are lines at the top, bottom, left and right. C0h has one at the top and one
  // at the left, giving 1, 0, 1, 0; CAh has two at the top and two at the right, giving 2, 0, 0,
  // 2.
  EXPECT_EQ(FindGlyphEdges(FrameGlyph(0xC0).data()), (GlyphEdges{1, 0, 1, 0}));
  EXPECT_EQ(FindGlyphEdges(FrameGlyph(0xC7).data()), (GlyphEdges{0, 1, 0, 1}));
  EXPECT_EQ(FindGlyphEdges(FrameGlyph(0xCA).data()), (GlyphEdges{2, 0, 0, 2}));
  EXPECT_EQ(FindGlyphEdges(FrameGlyph(0xCD).data()), (GlyphEdges{0, 2, 2, 0}));
  // A top line with a bar through the middle is not a frame piece.
  std::vector<uint8_t> tee = FrameGlyph(0xC1);
  // Starts at 1 to keep the full top line, so the bar alone is what disqualifies the glyph.
  for (int i = 1; i < 16; ++i) tee[i] = 0x18;
  EXPECT_FALSE(FindGlyphEdges(tee.data()).Any());
}

TEST(GlyphShape, RomGlyphsKeepTheirCodePageCharacter) {
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  struct Case {
    uint8_t code;
    char32_t expected;
  } cases[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x41, U'A'},      {0x7F, U'\u2302'},
               {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'},
               {0xE1, U'\u00DF'}, {0xFF, U' '}};
  // C4h and C9h are also frame codes, yet with the ROM's bitmap they stay box-drawing characters:
  // the dots decide, not the code.
  for (const Case& c : cases) {
    EXPECT_EQ(glyphs.CharacterFor(c.code, vpc::kRomFont8x16 + 16 * c.code), c.expected)
        << std::hex << +c.code;
    EXPECT_EQ(glyphs.Standard(c.code), c.expected);
  }
}

TEST(GlyphShape, OtherShapesTakeTheNearestCharacter) {
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  uint8_t full[16];
  memset(full, 0xFF, sizeof full);
  EXPECT_EQ(glyphs.CharacterFor(0xC0, full), U'\u2588');
  uint8_t blank[16] = {};
  EXPECT_EQ(glyphs.CharacterFor('A', blank), U' ');
  // The eight lines not listed are zero, which leaves the lower half blank.
  uint8_t upperHalf[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(glyphs.CharacterFor('A', upperHalf), U'\u2580');
  // The ROM's "A" loaded at another code reads as "A"; one dot off still does.
  uint8_t a[16];
  memcpy(a, vpc::kRomFont8x16 + 16 * 'A', 16);
  EXPECT_EQ(glyphs.CharacterFor(0xC5, a), U'A');
  a[3] ^= 0x01;
  EXPECT_EQ(glyphs.CharacterFor(0xC5, a), U'A');
}

TEST(GlyphShape, ClassifiesAWholeCharacterGenerator) {
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  std::vector<uint8_t> font(256 * 32, 0);
  for (int c = 0; c < 256; ++c) memcpy(&font[32 * c], vpc::kRomFont8x16 + 16 * c, 16);
  std::array<char32_t, 256> before, after;
  glyphs.Classify(font.data(), kVgaCellHeight, before);
  // Replaces just these sixteen slots, so a change at any other code would mean that one glyph's
  // result depends on its neighbours.
  for (int c = 0xC0; c <= 0xCF; ++c)
    memcpy(&font[32 * c], FrameGlyph(static_cast<uint8_t>(c)).data(), 16);
  glyphs.Classify(font.data(), kVgaCellHeight, after);
  for (int c = 0; c < 256; ++c) {
    if (c >= 0xC0 && c <= 0xCF) continue;
    EXPECT_EQ(after[c], before[c]) << c;
  }
  EXPECT_EQ(before[0xC1], U'\u2534');  // the ROM's own box piece
  // C1h is a lone top line, which gives the same character in either corner style, so the
  // classifier's default style does not matter here.
  EXPECT_EQ(after[0xC1], U'\u2594');
}

}  // namespace
}  // namespace host
