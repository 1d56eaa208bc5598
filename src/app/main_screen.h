// The background screen behind every window, and the two boxes of the "PlayMode" menu.
#pragma once

#include <stdint.h>

#include "runtime/pstring.h"

namespace app {

// The maker's notice on the status line (at most 58 characters, to end before the separator
// at column 59) and, after "Quarnelvox. ", on the usage line.
inline constexpr char kMakersNotice[] = "Copyright (C) The Quarnelvox Developers";
static_assert(sizeof(kMakersNotice) - 1 <= 58, "the notice must end before the status separator");

inline constexpr char kProductVersion[] = "Quarnelvoxette 2.0";

// Sets one palette register of the attribute controller.
void SetPaletteRegister(uint8_t index, uint8_t value);
// Desktop, top line with the file name, frame glyphs, status line.
void DrawMainScreen();
// Only the timer interrupt is served until Escape.
void RunHighQualityMode();
void ShowEqualizerBox();

}  // namespace app
