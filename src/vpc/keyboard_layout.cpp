#include "vpc/keyboard_layout.h"

#include "machine/scan_codes.h"

namespace vpc {
namespace {

namespace scan = machine::scan;

// One row per make code 00h-58h: the word for the key alone, with shift, with ctrl and with
// alt. 0 means the combination gives no keystroke. Letters are listed in lower case; caps lock
// is applied to them separately. The keypad rows (47h-53h) give the cursor-pad words here;
// num lock (or shift) swaps in the digit words from kKeypadDigits.
struct KeyRow {
  uint16_t normal, shift, ctrl, alt;
};

constexpr KeyRow kKeys[scan::kF12 + 1] = {
    /* 00 */ {0, 0, 0, 0},
    /* 01 Esc */ {0x011B, 0x011B, 0x011B, 0x0100},
    /* 02 1 */ {0x0231, 0x0221, 0, 0x7800},
    /* 03 2 */ {0x0332, 0x0340, 0x0300, 0x7900},
    /* 04 3 */ {0x0433, 0x0423, 0, 0x7A00},
    /* 05 4 */ {0x0534, 0x0524, 0, 0x7B00},
    /* 06 5 */ {0x0635, 0x0625, 0, 0x7C00},
    /* 07 6 */ {0x0736, 0x075E, 0x071E, 0x7D00},
    /* 08 7 */ {0x0837, 0x0826, 0, 0x7E00},
    /* 09 8 */ {0x0938, 0x092A, 0, 0x7F00},
    /* 0A 9 */ {0x0A39, 0x0A28, 0, 0x8000},
    /* 0B 0 */ {0x0B30, 0x0B29, 0, 0x8100},
    /* 0C - */ {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    /* 0D = */ {0x0D3D, 0x0D2B, 0, 0x8300},
    /* 0E BS */ {0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    /* 0F Tab */ {0x0F09, 0x0F00, 0x9400, 0xA500},
    /* 10 q */ {0x1071, 0x1051, 0x1011, 0x1000},
    /* 11 w */ {0x1177, 0x1157, 0x1117, 0x1100},
    /* 12 e */ {0x1265, 0x1245, 0x1205, 0x1200},
    /* 13 r */ {0x1372, 0x1352, 0x1312, 0x1300},
    /* 14 t */ {0x1474, 0x1454, 0x1414, 0x1400},
    /* 15 y */ {0x1579, 0x1559, 0x1519, 0x1500},
    /* 16 u */ {0x1675, 0x1655, 0x1615, 0x1600},
    /* 17 i */ {0x1769, 0x1749, 0x1709, 0x1700},
    /* 18 o */ {0x186F, 0x184F, 0x180F, 0x1800},
    /* 19 p */ {0x1970, 0x1950, 0x1910, 0x1900},
    /* 1A [ */ {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
    /* 1B ] */ {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
    /* 1C Enter */ {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    /* 1D Ctrl */ {0, 0, 0, 0},
    /* 1E a */ {0x1E61, 0x1E41, 0x1E01, 0x1E00},
    /* 1F s */ {0x1F73, 0x1F53, 0x1F13, 0x1F00},
    /* 20 d */ {0x2064, 0x2044, 0x2004, 0x2000},
    /* 21 f */ {0x2166, 0x2146, 0x2106, 0x2100},
    /* 22 g */ {0x2267, 0x2247, 0x2207, 0x2200},
    /* 23 h */ {0x2368, 0x2348, 0x2308, 0x2300},
    /* 24 j */ {0x246A, 0x244A, 0x240A, 0x2400},
    /* 25 k */ {0x256B, 0x254B, 0x250B, 0x2500},
    /* 26 l */ {0x266C, 0x264C, 0x260C, 0x2600},
    /* 27 ; */ {0x273B, 0x273A, 0, 0x2700},
    /* 28 ' */ {0x2827, 0x2822, 0, 0x2800},
    /* 29 ` */ {0x2960, 0x297E, 0, 0x2900},
    /* 2A LShift */ {0, 0, 0, 0},
    /* 2B \ */ {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    /* 2C z */ {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
    /* 2D x */ {0x2D78, 0x2D58, 0x2D18, 0x2D00},
    /* 2E c */ {0x2E63, 0x2E43, 0x2E03, 0x2E00},
    /* 2F v */ {0x2F76, 0x2F56, 0x2F16, 0x2F00},
    /* 30 b */ {0x3062, 0x3042, 0x3002, 0x3000},
    /* 31 n */ {0x316E, 0x314E, 0x310E, 0x3100},
    /* 32 m */ {0x326D, 0x324D, 0x320D, 0x3200},
    /* 33 , */ {0x332C, 0x333C, 0, 0x3300},
    /* 34 . */ {0x342E, 0x343E, 0, 0x3400},
    /* 35 / */ {0x352F, 0x353F, 0, 0x3500},
    /* 36 RShift */ {0, 0, 0, 0},
    /* 37 KP * */ {0x372A, 0x372A, 0x9600, 0x3700},
    /* 38 Alt */ {0, 0, 0, 0},
    /* 39 Space */ {0x3920, 0x3920, 0x3920, 0x3920},
    /* 3A Caps */ {0, 0, 0, 0},
    /* 3B F1 */ {0x3B00, 0x5400, 0x5E00, 0x6800},
    /* 3C F2 */ {0x3C00, 0x5500, 0x5F00, 0x6900},
    /* 3D F3 */ {0x3D00, 0x5600, 0x6000, 0x6A00},
    /* 3E F4 */ {0x3E00, 0x5700, 0x6100, 0x6B00},
    /* 3F F5 */ {0x3F00, 0x5800, 0x6200, 0x6C00},
    /* 40 F6 */ {0x4000, 0x5900, 0x6300, 0x6D00},
    /* 41 F7 */ {0x4100, 0x5A00, 0x6400, 0x6E00},
    /* 42 F8 */ {0x4200, 0x5B00, 0x6500, 0x6F00},
    /* 43 F9 */ {0x4300, 0x5C00, 0x6600, 0x7000},
    /* 44 F10 */ {0x4400, 0x5D00, 0x6700, 0x7100},
    /* 45 NumLock */ {0, 0, 0, 0},
    /* 46 ScrollLock */ {0, 0, 0, 0},
    /* 47 KP7 Home */ {0x4700, 0x4737, 0x7700, 0},
    /* 48 KP8 Up */ {0x4800, 0x4838, 0x8D00, 0},
    /* 49 KP9 PgUp */ {0x4900, 0x4939, 0x8400, 0},
    /* 4A KP - */ {0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    /* 4B KP4 Left */ {0x4B00, 0x4B34, 0x7300, 0},
    /* 4C KP5 */ {0x4C00, 0x4C35, 0x8F00, 0},
    /* 4D KP6 Right */ {0x4D00, 0x4D36, 0x7400, 0},
    /* 4E KP + */ {0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    /* 4F KP1 End */ {0x4F00, 0x4F31, 0x7500, 0},
    /* 50 KP2 Down */ {0x5000, 0x5032, 0x9100, 0},
    /* 51 KP3 PgDn */ {0x5100, 0x5133, 0x7600, 0},
    /* 52 KP0 Ins */ {0x5200, 0x5230, 0x9200, 0},
    /* 53 KP. Del */ {0x5300, 0x532E, 0x9300, 0},
    /* 54 SysRq */ {0, 0, 0, 0},
    /* 55 */ {0, 0, 0, 0},
    /* 56 <> (102nd key) */ {0x565C, 0x567C, 0, 0},
    /* 57 F11 */ {0x8500, 0x8700, 0x8900, 0x8B00},
    /* 58 F12 */ {0x8600, 0x8800, 0x8A00, 0x8C00},
};

// Alt with a grey cursor key: scan code + 50h, ASCII 0.
constexpr uint16_t GreyAltWord(uint8_t make) { return static_cast<uint16_t>((make + 0x50) << 8); }

// The letter rows: Q ... P, A ... L, Z ... M.
bool IsLetter(uint8_t make) {
  return (make >= scan::kQ && make <= scan::kP) || (make >= scan::kA && make <= scan::kL) ||
         (make >= scan::kZ && make <= scan::kM);
}

bool IsKeypadDigitKey(uint8_t make) {
  return make >= scan::kKeypad7 && make <= scan::kKeypadPeriod && make != scan::kKeypadMinus &&
         make != scan::kKeypadPlus;
}

// Lock keys toggle once per press, not on every typematic repeat: the "key down" bit in the
// second flag byte tells a repeat from a new press.
void ToggleLock(KeyboardFlags& flags, uint8_t lockBit, bool isBreak) {
  if (isBreak) {
    flags.keys &= static_cast<uint8_t>(~lockBit);
  } else if (!(flags.keys & lockBit)) {
    flags.keys |= lockBit;
    flags.shift ^= lockBit;
  }
}

// Insert keeps its own "key down" bit too, but unlike the lock keys it also gives a keystroke.
void ToggleInsert(KeyboardFlags& flags) {
  if (!(flags.keys & KeyboardFlags::kInsert)) flags.shift ^= KeyboardFlags::kInsert;
  flags.keys |= KeyboardFlags::kInsert;
}

void UpdateCtrlAlt(KeyboardFlags& flags) {
  const bool ctrl = (flags.keys & KeyboardFlags::kLeftCtrlDown) ||
                    (flags.extended & KeyboardFlags::kRightCtrlDown);
  const bool alt =
      (flags.keys & KeyboardFlags::kLeftAltDown) || (flags.extended & KeyboardFlags::kRightAltDown);
  flags.shift =
      static_cast<uint8_t>((flags.shift & ~(KeyboardFlags::kCtrl | KeyboardFlags::kAlt)) |
                           (ctrl ? KeyboardFlags::kCtrl : 0) | (alt ? KeyboardFlags::kAlt : 0));
}

void SetBit(uint8_t& byte, uint8_t bit, bool on) {
  byte = static_cast<uint8_t>(on ? (byte | bit) : (byte & ~bit));
}

}  // namespace

std::optional<uint16_t> TranslateScanCode(KeyboardFlags& flags, uint8_t byte) {
  if (byte == scan::kExtendedPrefix || byte == scan::kPausePrefix) {
    SetBit(flags.extended, KeyboardFlags::kLastE0, byte == scan::kExtendedPrefix);
    SetBit(flags.extended, KeyboardFlags::kLastE1, byte == scan::kPausePrefix);
    return std::nullopt;
  }
  if (flags.extended & KeyboardFlags::kLastE1) {
    // Pause sends E1 1D 45 E1 9D C5: the E1 flag stays up over the ctrl byte so that the
    // 45h/C5h after it is not taken for num lock.
    if ((byte & ~scan::kBreakBit) != scan::kLeftCtrl)
      flags.extended &= static_cast<uint8_t>(~KeyboardFlags::kLastE1);
    return std::nullopt;
  }
  const bool grey = (flags.extended & KeyboardFlags::kLastE0) != 0;
  flags.extended &= static_cast<uint8_t>(~KeyboardFlags::kLastE0);
  // Keyboard controller replies (ACK, resend, overrun) carry no keystroke.
  if (byte == 0x00 || byte == 0xFA || byte == 0xFE || byte == 0xFF) return std::nullopt;

  const bool isBreak = scan::IsBreak(byte);
  const uint8_t make = byte & ~scan::kBreakBit;

  switch (make) {
    case scan::kLeftShift:  // E0 2A is the fake shift around grey keys and changes nothing
    case scan::kRightShift:
      if (!grey) {
        SetBit(flags.shift,
               make == scan::kLeftShift ? KeyboardFlags::kLeftShift : KeyboardFlags::kRightShift,
               !isBreak);
      }
      return std::nullopt;
    case scan::kLeftCtrl:  // and, after E0h, the right one
      if (grey) {
        SetBit(flags.extended, KeyboardFlags::kRightCtrlDown, !isBreak);
      } else {
        SetBit(flags.keys, KeyboardFlags::kLeftCtrlDown, !isBreak);
      }
      UpdateCtrlAlt(flags);
      return std::nullopt;
    case scan::kLeftAlt:  // and, after E0h, the right one
      if (grey) {
        SetBit(flags.extended, KeyboardFlags::kRightAltDown, !isBreak);
      } else {
        SetBit(flags.keys, KeyboardFlags::kLeftAltDown, !isBreak);
      }
      UpdateCtrlAlt(flags);
      return std::nullopt;
    case scan::kCapsLock: ToggleLock(flags, KeyboardFlags::kCapsLock, isBreak); return std::nullopt;
    case scan::kNumLock: ToggleLock(flags, KeyboardFlags::kNumLock, isBreak); return std::nullopt;
    case scan::kScrollLock:
      // E0 46 is Ctrl-Break; neither it nor scroll lock put anything into the buffer here.
      if (!grey) ToggleLock(flags, KeyboardFlags::kScrollLock, isBreak);
      return std::nullopt;
    default: break;
  }

  if (make == scan::kInsert && isBreak) flags.keys &= static_cast<uint8_t>(~KeyboardFlags::kInsert);
  if (isBreak || make >= sizeof(kKeys) / sizeof(kKeys[0])) return std::nullopt;

  const bool shift = (flags.shift & (KeyboardFlags::kLeftShift | KeyboardFlags::kRightShift)) != 0;
  const bool ctrl = (flags.shift & KeyboardFlags::kCtrl) != 0;
  const bool alt = (flags.shift & KeyboardFlags::kAlt) != 0;

  if (grey) {
    if (make == scan::kGreyEnter) return alt ? 0xA600 : ctrl ? 0xE00A : 0xE00D;
    if (make == scan::kGreySlash) return alt ? 0xA400 : ctrl ? 0x9500 : 0xE02F;
    if (make == scan::kKeypadStar) return std::nullopt;  // E0 37: Print Screen
    if (IsKeypadDigitKey(make)) {
      // The grey cursor pad never turns into digits; the E0h in the ASCII byte tells it from
      // the keypad's own cursor keys.
      if (alt) return GreyAltWord(make);
      const uint16_t base = ctrl ? kKeys[make].ctrl : kKeys[make].normal;
      if (make == scan::kInsert && !ctrl) ToggleInsert(flags);
      return static_cast<uint16_t>((base & 0xFF00) | 0xE0);
    }
    return std::nullopt;
  }

  const KeyRow& row = kKeys[make];
  uint16_t word;
  if (alt) {
    word = row.alt;
  } else if (ctrl) {
    word = row.ctrl;
  } else if (IsKeypadDigitKey(make)) {
    const bool digits = shift != ((flags.shift & KeyboardFlags::kNumLock) != 0);
    word = digits ? row.shift : row.normal;
    if (make == scan::kInsert && !digits) ToggleInsert(flags);
  } else {
    bool upper = shift;
    if (IsLetter(make) && (flags.shift & KeyboardFlags::kCapsLock)) upper = !upper;
    word = upper ? row.shift : row.normal;
  }
  if (word == 0) return std::nullopt;
  return word;
}

}  // namespace vpc
