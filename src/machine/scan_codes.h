// The PC keyboard's scan codes, set 1, as port 60h shows them: a key's make code when it goes
// down and, when it comes up, its break code, the make code + 80h. The grey keys of the
// enhanced keyboard (arrows, the cursor block, the grey / and Enter, the right Ctrl and Alt)
// send E0h first and then the code of the key they double on the keypad or the main block, so
// a reader that ignores E0h sees them as those keys. Each code stands here once.
//
// Freestanding, like the rest of machine/: fixed-width integers only.
#pragma once

#include <stdint.h>

namespace machine::scan {

inline constexpr uint8_t kBreakBit = 0x80;        // break code = make code | 80h
inline constexpr uint8_t kExtendedPrefix = 0xE0;  // sent before a grey key's code
inline constexpr uint8_t kPausePrefix = 0xE1;     // Pause: E1 1D 45 E1 9D C5

// The main block, row by row.
inline constexpr uint8_t kEscape = 0x01;
inline constexpr uint8_t k1 = 0x02, k2 = 0x03, k3 = 0x04, k4 = 0x05, k5 = 0x06, k6 = 0x07,
                         k7 = 0x08, k8 = 0x09, k9 = 0x0A, k0 = 0x0B;
inline constexpr uint8_t kMinus = 0x0C, kEquals = 0x0D, kBackspace = 0x0E;
inline constexpr uint8_t kTab = 0x0F;
inline constexpr uint8_t kQ = 0x10, kW = 0x11, kE = 0x12, kR = 0x13, kT = 0x14, kY = 0x15,
                         kU = 0x16, kI = 0x17, kO = 0x18, kP = 0x19;
inline constexpr uint8_t kLeftBracket = 0x1A, kRightBracket = 0x1B, kEnter = 0x1C;
inline constexpr uint8_t kLeftCtrl = 0x1D;
inline constexpr uint8_t kA = 0x1E, kS = 0x1F, kD = 0x20, kF = 0x21, kG = 0x22, kH = 0x23,
                         kJ = 0x24, kK = 0x25, kL = 0x26;
inline constexpr uint8_t kSemicolon = 0x27, kApostrophe = 0x28, kBackquote = 0x29;
inline constexpr uint8_t kLeftShift = 0x2A, kBackslash = 0x2B;
inline constexpr uint8_t kZ = 0x2C, kX = 0x2D, kC = 0x2E, kV = 0x2F, kB = 0x30, kN = 0x31,
                         kM = 0x32;
inline constexpr uint8_t kComma = 0x33, kPeriod = 0x34, kSlash = 0x35, kRightShift = 0x36;
inline constexpr uint8_t kLeftAlt = 0x38, kSpace = 0x39, kCapsLock = 0x3A;
// The 102nd key of international keyboards, between Left Shift and Z.
inline constexpr uint8_t kNonUsBackslash = 0x56;

// Function keys: F1-F10 in a row, F11 and F12 after the keypad.
inline constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40,
                         kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
inline constexpr uint8_t kF11 = 0x57, kF12 = 0x58;

// The keypad, with Num Lock's digits and the cursor keys the digits double as.
inline constexpr uint8_t kNumLock = 0x45, kScrollLock = 0x46;
inline constexpr uint8_t kKeypad7 = 0x47, kKeypad8 = 0x48, kKeypad9 = 0x49, kKeypadMinus = 0x4A,
                         kKeypad4 = 0x4B, kKeypad5 = 0x4C, kKeypad6 = 0x4D, kKeypadPlus = 0x4E,
                         kKeypad1 = 0x4F, kKeypad2 = 0x50, kKeypad3 = 0x51, kKeypad0 = 0x52,
                         kKeypadPeriod = 0x53;
inline constexpr uint8_t kKeypadStar = 0x37;
inline constexpr uint8_t kSysRq = 0x54;

// The grey keys (sent after E0h) and what the keypad sends with Num Lock off: the same codes.
inline constexpr uint8_t kHome = kKeypad7, kUp = kKeypad8, kPageUp = kKeypad9, kLeft = kKeypad4,
                         kRight = kKeypad6, kEnd = kKeypad1, kDown = kKeypad2, kPageDown = kKeypad3,
                         kInsert = kKeypad0, kDelete = kKeypadPeriod;
inline constexpr uint8_t kGreySlash = kSlash, kGreyEnter = kEnter, kRightCtrl = kLeftCtrl,
                         kRightAlt = kLeftAlt;
// Only after E0h: the keys of later keyboards.
inline constexpr uint8_t kLeftWindows = 0x5B, kRightWindows = 0x5C, kMenu = 0x5D;

inline constexpr uint8_t BreakCode(uint8_t make) { return static_cast<uint8_t>(make | kBreakBit); }
inline constexpr bool IsBreak(uint8_t code) { return (code & kBreakBit) != 0; }

}  // namespace machine::scan
