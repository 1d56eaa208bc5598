#include "host/text/quoted.h"

#include <cstdint>

namespace host {
namespace {

// The length of the UTF-8 sequence of a printable character at the start of `s`, or 0 when
// the bytes there are a control (C0, DEL, C1) or no UTF-8.
size_t PrintableSequence(std::string_view s) {
  const uint8_t b = static_cast<uint8_t>(s[0]);
  if (b >= 0x20 && b < 0x7F) return 1;
  size_t length = 0;
  uint32_t code = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    code = b & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = code << 6 | (c & 0x3F);
  }
  // Overlong forms, surrogates, beyond Unicode, and the C1 controls (8-bit CSI and friends).
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string Quoted(std::string_view text, size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t shown = 0;
  while (!text.empty()) {
    if (shown == limit) {
      out += "…";
      break;
    }
    const size_t n = PrintableSequence(text);
    if (n > 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    } else {
      const uint8_t b = static_cast<uint8_t>(text[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      text.remove_prefix(1);
    }
    ++shown;
  }
  return out;
}

}  // namespace host
