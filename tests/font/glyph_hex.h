// Glyph lines as hex text, so that a failing comparison shows both bitmaps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

inline std::string Hex(std::span<const uint8_t> bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}
