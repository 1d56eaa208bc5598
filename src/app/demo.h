// The demo: lines of text revealed one at a time by a sweeping band of colours.
#pragma once

#include <stdint.h>

#include "app/text_pages.h"

namespace app {

// The band's colours from its trailing cell to its leading one, all on black. The first is
// black on black, so the band leaves the line invisible again behind it.
inline constexpr uint8_t SweepColours[16] = {0x00, 0x08, 0x04, 0x06, 0x05, 0x0C, 0x0D, 0x0E,
                                             0x0F, 0x0B, 0x0A, 0x07, 0x03, 0x02, 0x08, 0x01};

extern const TextPage DemoText;  // 19 lines

// Runs until Escape, then restores the screen.
void RunDemo();
// Attributes of columns j ... j + 15 of the row := SweepColours 0 ... 15; characters stay.
void ColourSweep(uint8_t column, uint8_t row);
// At least one and at most n vertical retraces; returns early when port 60h changes.
void SweepDelay(uint8_t n);

}  // namespace app
