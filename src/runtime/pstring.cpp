#include "runtime/pstring.h"

namespace runtime {

PString PStr(const char* text) {
  PString s;
  s.length = 0;
  while (s.length < 255 && text[s.length] != '\0') {
    s.text[s.length] = text[s.length];
    ++s.length;
  }
  return s;
}

PString PStr(const char* text, uint16_t length) {
  PString s;
  s.length = length > 255 ? 255 : static_cast<uint8_t>(length);
  for (uint16_t i = 0; i < s.length; ++i) s.text[i] = text[i];
  return s;
}

PString PChar(char c) {
  PString s;
  s.length = 1;
  s.text[0] = c;
  return s;
}

void Append(PString& string, const PString& tail) {
  for (uint16_t i = 0; i < tail.length && string.length < 255; ++i) {
    string.text[string.length++] = tail.text[i];
  }
}

bool Equal(const PString& a, const PString& b) {
  if (a.length != b.length) return false;
  for (uint16_t i = 0; i < a.length; ++i) {
    if (a.text[i] != b.text[i]) return false;
  }
  return true;
}

PString DecimalText(uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  PString s;
  s.length = 0;
  while (n > 0) s.text[s.length++] = digits[--n];
  return s;
}

}  // namespace runtime
