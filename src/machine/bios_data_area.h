// The BIOS data area at segment 0040h: where the firmware keeps the keyboard's type-ahead
// buffer, the video state and the tick count. The program reads a few of these words; the
// virtual PC's BIOS keeps them all.
//
// Freestanding, like the rest of machine/: fixed-width integers only.
#pragma once

#include <stdint.h>

namespace machine::bda {

inline constexpr uint16_t kSegment = 0x0040;

inline constexpr uint16_t kEquipment = 0x10;
inline constexpr uint16_t kMemorySizeKb = 0x13;
inline constexpr uint16_t kKeyboardFlags1 = 0x17;
inline constexpr uint16_t kKeyboardFlags2 = 0x18;
inline constexpr uint16_t kKeyboardHead = 0x1A;
inline constexpr uint16_t kKeyboardTail = 0x1C;
inline constexpr uint16_t kKeyboardBuffer = 0x1E;     // 16 words, 001Eh-003Dh
inline constexpr uint16_t kKeyboardBufferEnd = 0x3E;  // one past the last word
inline constexpr uint16_t kVideoMode = 0x49;
inline constexpr uint16_t kColumns = 0x4A;
inline constexpr uint16_t kPageSize = 0x4C;
inline constexpr uint16_t kPageStart = 0x4E;
inline constexpr uint16_t kCursorPositions = 0x50;  // 8 words: low byte column, high byte row
inline constexpr uint16_t kCursorShape = 0x60;      // high byte first line, low byte last line
inline constexpr uint16_t kActivePage = 0x62;
inline constexpr uint16_t kCrtcBase = 0x63;
inline constexpr uint16_t kModeControl = 0x65;
inline constexpr uint16_t kPaletteControl = 0x66;
inline constexpr uint16_t kTickCount = 0x6C;  // dword
inline constexpr uint16_t kMidnight = 0x70;
inline constexpr uint16_t kKeyboardStart = 0x80;
inline constexpr uint16_t kKeyboardEnd = 0x82;
inline constexpr uint16_t kRowsMinusOne = 0x84;
inline constexpr uint16_t kCharacterHeight = 0x85;  // word
inline constexpr uint16_t kEgaInfo = 0x87;
inline constexpr uint16_t kEgaSwitches = 0x88;
inline constexpr uint16_t kVgaFlags = 0x89;
inline constexpr uint16_t kKeyboardFlags3 = 0x96;

}  // namespace machine::bda
