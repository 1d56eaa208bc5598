// Pictures as PNG files (libpng), for screenshots and the tests that compare them.
#pragma once

#include <string>
#include <vector>

#include "host/display/vga_picture.h"
#include "host/status/status.h"

namespace host {

// Writes width x height dots (0xRRGGBB, top line first) as an 8-bit RGB PNG; a regular file
// that could not be written whole is removed. Into a FIFO once it has a reader; `stopFd`
// becoming readable ends that wait (see OpenForWriting).
Status WritePng(const std::string& path, int width, int height, const std::vector<RgbDot>& dots,
                int stopFd = -1);

// Reads any PNG as 8-bit RGB dots (alpha dropped, grey expanded).
Status ReadPng(const std::string& path, int* width, int* height, std::vector<RgbDot>* dots);

}  // namespace host
