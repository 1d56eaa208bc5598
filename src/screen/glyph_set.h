// The sixteen frame glyphs that replace character codes C0h-CFh in the EGA/VGA character
// generator (plane 2), and the routines that open and close that plane.
#pragma once

#include <stdint.h>

namespace screen {

// C0h-CFh in code order: 16 lines a glyph on a VGA, 14 on an EGA.
extern const uint8_t GlyphTable16[256];
extern const uint8_t GlyphTable14[224];

inline constexpr uint16_t kFontSegment = 0xA000;
inline constexpr uint8_t kFirstGlyphCode = 0xC0;
inline constexpr uint8_t kGlyphCount = 16;

void OpenFontPlane();
void CloseFontPlane();
// Copies `count` glyphs of `height` bytes from `table` into the slots of codes first, first + 1...
void LoadGlyphs(const uint8_t* table, uint8_t height, uint8_t firstCode, uint8_t count);

}  // namespace screen
