// The "Speed / Volume" dialog: two bars that show and change the tick divisor and the volume.
#pragma once

#include <stdint.h>

#include "runtime/pstring.h"

namespace app {

// Returns after Escape, with its window closed. Every new divisor goes to the timer at once.
void SpeedVolumeDialog(uint16_t left, uint16_t top, uint16_t& volume, uint16_t& tickDivisor);

}  // namespace app
