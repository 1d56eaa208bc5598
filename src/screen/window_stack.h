// Windows that save the whole screen in a spare video page (pages 1-7, the window stack), with
// an optional frame of the program's own glyphs, a drop shadow and a centred title; and the
// status line on the bottom row.
#pragma once

#include <stdint.h>

#include "runtime/pstring.h"

namespace screen {

using runtime::PString;

// The eight frame pieces: top-left, top, top-right, left, right, bottom-left, bottom,
// bottom-right. Eight spaces make a plain window (no frame, shadow or title).
using FrameString = PString;
inline constexpr FrameString kStandardFrame{
    8, {'\xC0', '\xC1', '\xC2', '\xC3', '\xC4', '\xC5', '\xC6', '\xC7'}};
inline constexpr FrameString kPlainFrame{8, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

inline constexpr uint8_t kShadowAttr = 0x07;
inline constexpr uint8_t kMaxSavedScreens = 7;

// A window's colours, as colour numbers 0-15. The body attribute is background * 16 +
// foreground (the fill and every frame piece); the title bar takes the body's foreground as
// its background: foreground * 16 + title.
struct WindowColours {
  uint8_t background;
  uint8_t foreground;
  uint8_t title;
};
// Most windows: body 9Fh (bright white on bright blue), title bar F1h (blue on bright white).
inline constexpr WindowColours kUsualWindow{9, 15, 1};

// (x1, y1)-(x2, y2) inclusive.
void OpenWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, WindowColours colours,
                const PString& title, const FrameString& frame);
void CloseWindow();

void DrawStatusLine(const PString& leftText, const PString& rightText, uint8_t leftAttr,
                    uint8_t rightAttr);

}  // namespace screen
