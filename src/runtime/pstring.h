// Length-prefixed strings of up to 255 characters, passed by value like a DOS language's
// short strings: a length byte and 255 character bytes, nothing allocated.
#pragma once

#include <stdint.h>

namespace runtime {

struct PString {
  uint8_t length;
  char text[255];

  char operator[](uint8_t index) const { return text[index]; }  // zero-based
};
static_assert(sizeof(PString) == 256, "a short string is a length byte and 255 characters");

// The text of a terminated literal, cut at 255 characters.
PString PStr(const char* text);
// `length` bytes of `text`, cut at 255.
PString PStr(const char* text, uint16_t length);
// The string of one character.
PString PChar(char c);

// Appends as much of `tail` as fits in 255 characters.
void Append(PString& string, const PString& tail);
bool Equal(const PString& a, const PString& b);
// The unsigned decimal digits of a number, with no leading zeros.
PString DecimalText(uint32_t value);

}  // namespace runtime
