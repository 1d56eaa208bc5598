// The main screen (cells, palette, frame glyphs in the character generator) and the two
// PlayMode boxes.

#include "app/main_screen.h"
#include "program_fixture.h"
#include "runtime/system.h"
#include "screen/glyph_set.h"
#include "screen/screen_primitives.h"

namespace program_test {
namespace {

// Runs the main screen's start-up on a virtual PC and checks what it leaves in video memory and
// the palette registers. One test, run once per adapter, compares copies of the 256 × 32 bytes of
// glyph plane 2 taken before and after the run; the other compares all 80 × 25 text cells with a
// computed picture. Both call RuntimeStart, InitScreen and DrawMainScreen in that order inside
// RunAsProgram, and read the results after it returns.
std::vector<uint8_t> Plane2(vpc::VirtualPc& pc) {
  std::vector<uint8_t> plane(256 * 32);
  for (size_t i = 0; i < plane.size(); ++i)
    plane[i] = pc.vga.PlaneByte(2, static_cast<uint16_t>(i));
  return plane;
}

struct AdapterCase {
  bool vga;
  int height;
  // Each must hold exactly `height` bytes, because the test compares whole vectors.
  std::vector<uint8_t> c0, c4, cf;  // three glyphs as the adapter must hold them
};

// GoogleTest finds this by argument lookup and names the adapter in failure messages.
void PrintTo(const AdapterCase& c, std::ostream* out) { *out << (c.vga ? "VGA" : "EGA"); }

class GlyphLoad : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(GlyphLoad, WritesTheFirstLinesOfCodesC0ToCFAndNothingElse) {
  const AdapterCase& c = GetParam();
  vpc::VirtualPc pc(OptionsFor(" song.raw", c.vga));
  // Taken before start-up, so a stray plane write by RuntimeStart or InitScreen fails the test
  // too.
  const std::vector<uint8_t> before = Plane2(pc);
  pc.RunAsProgram([] {
    runtime::RuntimeStart();
    screen::InitScreen();
    app::DrawMainScreen();
    app::DrawMainScreen();  // a second load gives the same bytes
  });
  const std::vector<uint8_t> after = Plane2(pc);
  const auto glyph = [&](int code) {
    return std::vector<uint8_t>(after.begin() + 32 * code, after.begin() + 32 * code + c.height);
  };
  EXPECT_EQ(glyph(0xC0), c.c0);
  EXPECT_EQ(glyph(0xC4), c.c4);
  EXPECT_EQ(glyph(0xCF), c.cf);
  for (size_t i = 0; i < after.size(); ++i) {
    const size_t code = i / 32, line = i % 32;
    const bool written = code >= 0xC0 && code <= 0xCF && line < static_cast<size_t>(c.height);
    if (!written) {
      ASSERT_EQ(after[i], before[i]) << "code " << code << " line " << line;
    }
  }
  // Text addressing is back: what the main screen drew shows at B800h.
  EXPECT_EQ(RowText(pc, 0, 2, 7), "File:");
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, GlyphLoad,
    ::testing::Values(
        AdapterCase{true,
                    16,
                    {0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0,
                     0xC0, 0xC0, 0xC0},
                    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                     0x01, 0x01, 0x01},
                    {0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D,
                     0xFD, 0x01, 0xFF}},
        AdapterCase{
            false,
            14,
            {0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},
            {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03},
            {0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0xFB, 0x03, 0xFF}}),
    [](const auto& info) { return info.param.vga ? "Vga" : "Ega"; });

TEST(MainScreen, DesktopTopLineAndStatusLine) {
  vpc::VirtualPc pc(OptionsFor("  /tmp/My_Song-2.raw  other args"));
  pc.RunAsProgram([] {
    runtime::RuntimeStart();
    screen::InitScreen();
    app::DrawMainScreen();
  });
  // The tail's leading blanks are gone, its letters are upper case and the name ends at the next
  // blank.
  const std::string name = "/TMP/MY_SONG-2.RAW";
  const std::string notice = app::kMakersNotice;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      // Starts as a blank desktop cell; the branches below replace it, and where ranges overlap
      // the later `if` wins.
      Cell want{' ', 0x1F};
      if (r == 0) {
        want = {' ', 0xF0};
        if (c >= 2 && c < 7) want = {static_cast<uint8_t>("File:"[c - 2]), 0xF0};
        if (c >= 8 && c < 8 + static_cast<int>(name.size()))
          want = {static_cast<uint8_t>(name[c - 8]), 0xF9};
      } else if (r == 24) {
        want = {' ', 0xF0};
        if (c >= 1 && c < 1 + static_cast<int>(notice.size()))
          want = {static_cast<uint8_t>(notice[c - 1]), 0xF0};
        if (c == 59) want = {0xB3, 0xF0};
        // Columns 61 to 78 give indexes 0 to 17, exactly the text's 18 characters; a text of
        // another length needs new bounds.
        if (c >= 61 && c <= 78) want = {static_cast<uint8_t>("Quarnelvoxette 2.0"[c - 61]), 0xF4};
      }
      ASSERT_EQ(CellAt(pc, c, r), want) << "column " << c << ", row " << r;
    }
  }
  // The desktop's attribute 1Fh has background 1, so this register sets its colour.
  EXPECT_EQ(pc.vga.PaletteRegister(1), 0x08);
  // With the palette left disabled after loading, the adapter would show no picture.
  EXPECT_TRUE(pc.vga.PaletteEnabled());
}

}  // namespace
}  // namespace program_test
