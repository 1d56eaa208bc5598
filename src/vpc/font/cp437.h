// Code page 437, the character set of the PC's ROM font, as Unicode code points.
//
// 01h-1Fh and 7Fh are the symbols the ROM draws for those codes (smileys, card suits, arrows,
// the house), not control characters, because text memory shows them that way. 00h is a space:
// the ROM glyph for it is blank and a terminal must not be sent a NUL.
#pragma once

namespace vpc {

extern const char32_t kCp437ToUnicode[256];

}  // namespace vpc
