// The virtual PC's screen, as its VGA shows it at this moment.
#pragma once

#include <string>

#include "host/display/vga_picture.h"
#include "host/status/status.h"
#include "vpc/virtual_pc.h"

namespace host {

// The view of the virtual PC's adapter now, blink phases from its own clock.
void CaptureScreen(const vpc::VirtualPc& pc, VgaView& view);

// Writes the screen as a PNG (`stopFd`: see WritePng).
Status WriteScreenshot(const vpc::VirtualPc& pc, const std::string& path, int stopFd = -1);

}  // namespace host
