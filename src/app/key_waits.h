// The application's two key waits. Keys are read from the keyboard port, never through the
// BIOS; the BIOS buffer is emptied before every wait so that it never fills up.
#pragma once

#include <stdint.h>

namespace app {

// Empties the BIOS buffer once, then polls port 60h until it reads `code`.
void WaitForScanCode(uint8_t code);
// Empties the BIOS buffer once, then polls port 60h until its byte differs from the one it
// showed at the start; returns the new byte.
uint8_t WaitForKeyChange();

}  // namespace app
