// Building a line of text in a buffer without a library, for the test build's files and the
// tests' PCSTATE.EXE: each appends at `out` and returns the new end.
#pragma once

#include <stdint.h>

namespace dos {

inline char* AppendText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

inline char* AppendDecimal(char* out, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// `digits` hexadecimal digits, capitals.
inline char* AppendHex(char* out, uint16_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *out++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
  return out;
}

}  // namespace dos
