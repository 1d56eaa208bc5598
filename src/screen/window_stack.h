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

// (x1, y1)-(x2, y2) inclusive; body attribute b * 16 + f, title bar f * 16 + t.
void OpenWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t background,
                uint8_t foreground, uint8_t titleColour, const PString& title,
                const FrameString& frame);
void CloseWindow();

void DrawStatusLine(const PString& leftText, const PString& rightText, uint8_t leftAttr,
                    uint8_t rightAttr);

}  // namespace screen
