// The "Speed / Volume" dialog: two bars that show and change the tick divisor and the volume.
#pragma once

#include <stdint.h>

#include "runtime/pstring.h"

namespace app {

// The divisors the dialog offers: its bar is full at the slowest.
inline constexpr uint16_t kSpeedLowest = 38;
inline constexpr uint16_t kSpeedFull = 165;

// Returns after Escape, with its window closed. Every new divisor goes to the timer at once.
void SpeedVolumeDialog(uint16_t left, uint16_t top, uint16_t& volume, uint16_t& tickDivisor);

// The decimal digits of value * 100 div full, in 16-bit unsigned arithmetic: no blanks, no
// leading zeros. The dialog's limits keep the product below 65536.
runtime::PString PercentText(uint16_t value, uint16_t full);

}  // namespace app
