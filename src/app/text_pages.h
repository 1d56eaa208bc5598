// The Version and About pages: fixed blocks of lines, each centred on its own row. The line
// renderer and the block format serve the demo as well.
#pragma once

#include <stdint.h>

namespace app {

// A block of constant bytes holding lines, each ended by CR LF, at most 79 characters before
// the CR. A reader walks it with a position, a pointer into the block, one line at a time.
using TextPage = const char*;
using TextPosition = const char*;

// The only bytes a page draws: '!' to 'z'. Everything else (space, CR, control codes, '{' to
// '~', 7Fh and above) leaves the cell under it as it was, so the window's fill shows through.
struct CharRange {
  uint8_t first;
  uint8_t last;
  constexpr bool Contains(uint8_t c) const { return c >= first && c <= last; }
};
inline constexpr CharRange DrawableChars{0x21, 0x7A};

extern const TextPage VersionText;  // 13 lines
extern const TextPage AboutText;    // 10 lines

// The bytes before the first LF, at most 80; the CR counts.
uint8_t LineLength(TextPosition position);
// Draws the line at the position centred on column 40 - offset and moves the position past the
// line's LF. Spaces count in the centring but are not drawn.
void DrawCentredLine(uint8_t offset, uint8_t row, uint8_t attribute, TextPosition& position);

void ShowVersionPage();
void ShowAboutPage();

}  // namespace app
