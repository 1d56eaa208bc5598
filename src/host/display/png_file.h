// Pictures as PNG files (libpng), for screenshots and the tests that compare them.
#pragma once

#include <string>
#include <vector>

#include "host/display/vga_picture.h"

namespace host {

// Writes width x height dots (0xRRGGBB, top line first) as an 8-bit RGB PNG. On failure
// returns false with the reason (the file may be left incomplete).
bool WritePng(const std::string& path, int width, int height, const std::vector<RgbDot>& dots,
              std::string* error);

// Reads any PNG as 8-bit RGB dots (alpha dropped, grey expanded).
bool ReadPng(const std::string& path, int* width, int* height, std::vector<RgbDot>* dots,
             std::string* error);

}  // namespace host
