// Renders the CP437 character sets of two fonts-pc outline fonts into raw ROM bitmaps and
// writes them as C++ source (src/vpc/font/rom_font_data.cpp).
//
// The fonts are pixel fonts drawn as outlines on a grid of 100 font units per pixel, so
// rendering them in monochrome at (units per em / 100) pixels per em gives the original dots
// exactly; the converter refuses any font that does not fit that grid or whose glyphs spill
// out of the cell, rather than silently producing a resampled font.
//
// The fonts are the pack's extended-coverage versions: at eleven Greek codes of each set they
// carry newly drawn letters, not the IBM ROM's. The ROM's own shapes are still in the same
// files, under other code points; those codes are taken from there (kRomShapes).
//
// The VGA font is the 9-dot variant: a real VGA's ROM holds 8 columns and the hardware
// makes the ninth (blank, or a copy of the eighth for C0h-DFh so line drawing joins up).
// The converter checks that the ninth column really is that, then keeps the first eight.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpc/font/cp437.h"

namespace {

constexpr int kUnitsPerPixel = 100;

// Where the IBM ROM's glyph of a code is when the font's glyph for the code's Unicode
// character was redrawn.
struct RomShape {
  int code;
  char32_t codePoint;
};

constexpr RomShape kVgaRomShapes[] = {
    {0xE0, 0x0251}, {0xE2, 0x1D26}, {0xE3, 0x1D28}, {0xE4, 0x2211}, {0xE5, 0x01A1}, {0xE7, 0x1D1B},
    {0xE8, 0x0278}, {0xE9, 0x03F4}, {0xEA, 0x2126}, {0xED, 0x2205}, {0xEE, 0x2208},
};
// The EGA set's Theta is the ROM's; its beta (for the sharp s) is not.
constexpr RomShape kEgaRomShapes[] = {
    {0xE0, 0x0251}, {0xE1, 0x03D0}, {0xE2, 0x1D26}, {0xE3, 0x1D28}, {0xE4, 0x2211}, {0xE5, 0x01A1},
    {0xE7, 0x1D1B}, {0xE8, 0x0278}, {0xEA, 0x2126}, {0xED, 0x2205}, {0xEE, 0x2208},
};

char32_t CodePointOf(int code, const RomShape* shapes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (shapes[i].code == code) return shapes[i].codePoint;
  }
  return vpc::kCp437ToUnicode[code];
}

struct CellFont {
  int width = 0;   // dots a cell, as the font's advance
  int height = 0;  // lines a cell
  // 256 codes x height lines, each line width dots (bit 15 = leftmost).
  std::vector<uint16_t> lines;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", v);
  return buf;
}

template <size_t N>
CellFont Render(FT_Library library, const std::string& path, int want_width, int want_height,
                const RomShape (&shapes)[N]) {
  FT_Face face;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) Fail(path + ": cannot open");
  struct Closer {
    FT_Face f;
    ~Closer() { FT_Done_Face(f); }
  } closer{face};

  if (face->units_per_EM % kUnitsPerPixel != 0) Fail(path + ": units per em not on the grid");
  const int ppem = face->units_per_EM / kUnitsPerPixel;
  if (face->ascender % kUnitsPerPixel != 0 || face->descender % kUnitsPerPixel != 0)
    Fail(path + ": ascender/descender not on the pixel grid");
  const int ascent = face->ascender / kUnitsPerPixel;
  const int height = (face->ascender - face->descender) / kUnitsPerPixel;
  if (height != want_height)
    Fail(path + ": cell is " + std::to_string(height) + " lines, expected " +
         std::to_string(want_height));
  if (FT_Set_Pixel_Sizes(face, 0, ppem) != 0) Fail(path + ": cannot set the pixel size");

  CellFont font;
  font.width = want_width;
  font.height = height;
  font.lines.assign(256 * height, 0);
  for (int code = 0; code < 256; ++code) {
    const char32_t cp = CodePointOf(code, shapes, N);
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0) Fail(path + ": no glyph for code " + Hex2(code));
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) != 0)
      Fail(path + ": cannot render code " + Hex2(code));
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
      Fail(path + ": code " + Hex2(code) + " did not render as a monochrome bitmap");
    if (slot->advance.x != want_width * 64)
      Fail(path + ": code " + Hex2(code) + " advance is not " + std::to_string(want_width));
    const FT_Bitmap& bm = slot->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r) {
      for (unsigned x = 0; x < bm.width; ++x) {
        const uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        if (((row[x / 8] >> (7 - x % 8)) & 1) == 0) continue;
        const int line = ascent - slot->bitmap_top + static_cast<int>(r);
        const int dot = slot->bitmap_left + static_cast<int>(x);
        if (line < 0 || line >= height || dot < 0 || dot >= want_width)
          Fail(path + ": code " + Hex2(code) + " has a dot outside the cell");
        font.lines[code * height + line] |= static_cast<uint16_t>(0x8000u >> dot);
      }
    }
  }
  return font;
}

// The 8-dot ROM bytes of a cell font; for a 9-dot font, after checking the ninth column is
// what the VGA would have made from those 8 dots.
std::vector<uint8_t> ToRomBytes(const CellFont& font, const std::string& name) {
  std::vector<uint8_t> out(font.lines.size());
  for (int code = 0; code < 256; ++code) {
    for (int line = 0; line < font.height; ++line) {
      const uint16_t dots = font.lines[code * font.height + line];
      const uint8_t rom = static_cast<uint8_t>(dots >> 8);
      if (font.width == 9) {
        const bool ninth = (dots & 0x0080) != 0;
        const bool expect = code >= 0xC0 && code <= 0xDF && (rom & 1) != 0;
        if (ninth != expect)
          Fail(name + ": code " + Hex2(code) + " line " + std::to_string(line) +
               ": ninth column is not what the VGA would draw");
      }
      out[code * font.height + line] = rom;
    }
  }
  return out;
}

void WriteArray(std::ostream& os, const char* name, const std::vector<uint8_t>& bytes, int height) {
  os << "const uint8_t " << name << "[256 * " << height << "] = {\n";
  char buf[8];
  for (int code = 0; code < 256; ++code) {
    os << "   ";
    for (int line = 0; line < height; ++line) {
      std::snprintf(buf, sizeof buf, " 0x%02X,", bytes[code * height + line]);
      os << buf;
    }
    os << "  // " << Hex2(code) << "\n";
  }
  os << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string vga9 = "/usr/share/fonts/pc/Px_IBM_VGA9.ttf";
  std::string ega8 = "/usr/share/fonts/pc/Px_IBM_EGA8.ttf";
  std::string out_path;
  if (argc == 2) {
    out_path = argv[1];
  } else if (argc == 4) {
    vga9 = argv[1];
    ega8 = argv[2];
    out_path = argv[3];
  } else {
    std::cerr << "usage: fontconv [Px_IBM_VGA9.ttf Px_IBM_EGA8.ttf] rom_font_data.cpp\n";
    return 2;
  }

  try {
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) Fail("cannot start FreeType");
    const std::vector<uint8_t> rom16 =
        ToRomBytes(Render(library, vga9, 9, 16, kVgaRomShapes), vga9);
    const std::vector<uint8_t> rom14 =
        ToRomBytes(Render(library, ega8, 8, 14, kEgaRomShapes), ega8);
    FT_Done_FreeType(library);

    std::ostringstream os;
    os << "// Generated by tools/fontconv from Px_IBM_VGA9.ttf (first 8 of its 9 columns) and\n"
          "// Px_IBM_EGA8.ttf of Debian's fonts-pc: \"The Ultimate Oldschool PC Font Pack\" by\n"
          "// VileR, licensed under CC BY-SA 4.0 (see FONT-LICENSE.md); the eleven Greek codes "
          "that\n"
          "// the pack redrew are taken from where it keeps the ROM's shapes. Do not edit; re-run\n"
          "// the converter instead.\n"
          "// clang-format off\n"
          "#include \"vpc/font/rom_font.h\"\n\n"
          "namespace vpc {\n\n";
    WriteArray(os, "kRomFont8x16", rom16, 16);
    os << "\n";
    WriteArray(os, "kRomFont8x14", rom14, 14);
    os << "\n}  // namespace vpc\n";

    std::ofstream file(out_path, std::ios::binary);
    file << os.str();
    if (!file.flush()) Fail(out_path + ": cannot write");
  } catch (const std::exception& e) {
    std::cerr << "fontconv: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
