// What the loader shows: the main screen with the "Loading" window over it, one progress cell a
// block of the file.
#pragma once

#include <stdint.h>

#include "playback/sample_chain.h"

namespace app {

// The view LoadSampleFile draws through.
extern const playback::LoadView kLoadingWindow;

// Opens the Loading window for a file of `size` bytes with its empty progress row; returns the
// column offset a (half the number of full blocks).
uint8_t OpenLoadingWindow(int32_t size);

}  // namespace app
