// The ROM character sets against DOSBox's own (the IBM VGA's and EGA's), read from DOSBox's
// screenshots of a page that shows all 256 codes (made by dosbox_charsets.sh beside this
// file), and the picture of that page drawn here against DOSBox's, dot for dot.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "glyph_hex.h"
#include "host/display/png_file.h"
#include "host/display/vga_picture.h"
#include "status_testing.h"
#include "vpc/font/rom_font.h"

namespace {

struct Reference {
  const char* file;
  bool ega;
  int width, height;  // of a cell
  const uint8_t* rom;
};

const Reference kSets[] = {
    {"dosbox_vga_charset.png", false, 9, 16, vpc::kRomFont8x16},
    {"dosbox_ega_charset.png", true, 8, 14, vpc::kRomFont8x14},
};

struct Picture {
  int width = 0, height = 0;
  std::vector<host::RgbDot> dots;
};

Picture Load(const Reference& set) {
  Picture p;
  const std::string path = std::string(QUARN_SOURCE_DIR) + "/tests/font/" + set.file;
  EXPECT_TRUE(Ok(host::ReadPng(path, &p.width, &p.height, &p.dots)));
  return p;
}

// The glyph lines of `code` in DOSBox's picture: code c is the c-th cell, 80 a row.
std::vector<uint8_t> DosboxGlyph(const Picture& p, const Reference& set, int code) {
  std::vector<uint8_t> lines(set.height);
  const int x0 = (code % 80) * set.width, y0 = (code / 80) * set.height;
  for (int line = 0; line < set.height; ++line) {
    for (int x = 0; x < 8; ++x) {
      if (p.dots[static_cast<size_t>(y0 + line) * p.width + x0 + x] != 0)
        lines[line] |= static_cast<uint8_t>(0x80 >> x);
    }
  }
  return lines;
}

TEST(DosboxCharset, EachOfThe256GlyphsIsDosboxsIbmGlyph) {
  for (const Reference& set : kSets) {
    const Picture p = Load(set);
    ASSERT_EQ(p.width, 80 * set.width) << set.file;
    ASSERT_EQ(p.height, 25 * set.height) << set.file;
    for (int code = 0; code < 256; ++code) {
      const std::vector<uint8_t> ours(set.rom + code * set.height,
                                      set.rom + (code + 1) * set.height);
      EXPECT_EQ(Hex(ours), Hex(DosboxGlyph(p, set, code)))
          << set.file << " code " << std::hex << code << "h";
    }
  }
}

TEST(DosboxCharset, OurPictureOfThePageIsDosboxsDotForDot) {
  for (const Reference& set : kSets) {
    const Picture p = Load(set);
    auto view = std::make_unique<host::VgaView>();
    view->ega = set.ega;
    view->maxScanLine = static_cast<uint8_t>(set.height - 1);
    view->modeControl = 0x0C;
    view->cursorStart = 0x20;
    for (int i = 0; i < 16; ++i) view->palette[i] = static_cast<uint8_t>(i < 8 ? i : i + 0x30);
    view->palette[6] = 0x14;
    for (int e = 0; e < 64; ++e) {
      for (int c = 0; c < 3; ++c) {
        view->dac[e][c] =
            static_cast<uint8_t>(((e >> (2 - c)) & 1) * 0x2A + ((e >> (5 - c)) & 1) * 0x15);
      }
    }
    for (int cell = 0; cell < 80 * 25; ++cell) {
      view->text[2 * cell] = cell < 256 ? static_cast<uint8_t>(cell) : ' ';
      view->text[2 * cell + 1] = cell < 256 ? 0x0F : 0x07;
    }
    for (int code = 0; code < 256; ++code) {
      for (int line = 0; line < set.height; ++line)
        view->font[code * 32 + line] = set.rom[code * set.height + line];
    }
    host::VgaPicture picture;
    picture.Update(*view);
    ASSERT_EQ(picture.Width(), p.width);
    ASSERT_EQ(picture.Height(), p.height);
    int differ = 0;
    for (size_t i = 0; i < p.dots.size(); ++i) differ += picture.Dots()[i] != p.dots[i];
    EXPECT_EQ(differ, 0) << set.file;
  }
}

}  // namespace
