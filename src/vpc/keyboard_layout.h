// The BIOS keyboard translation: scan code set 1 bytes, as the keyboard interrupt reads them at
// port 60h, to the (ASCII, scan) words of the type-ahead buffer, for a US 101/102-key keyboard
// as an enhanced (AT) BIOS handles it.
//
// The translation keeps its state in the three keyboard flag bytes of the BIOS data area, so
// that a DOS program reading 0040:0017h sees the shift keys as a PC BIOS keeps them.
#pragma once

#include <stdint.h>

#include <optional>

namespace vpc {

// The keyboard flag bytes of the BIOS data area.
struct KeyboardFlags {
  // 0040:0017h. Bit 0 right shift, 1 left shift, 2 either ctrl, 3 either alt, 4 scroll lock on,
  // 5 num lock on, 6 caps lock on, 7 insert on.
  uint8_t shift = 0;
  // 0040:0018h. Bit 0 left ctrl down, 1 left alt down, 4 scroll lock key down, 5 num lock key
  // down, 6 caps lock key down, 7 insert key down.
  uint8_t keys = 0;
  // 0040:0096h. Bit 0 last byte was E1h, 1 last byte was E0h, 2 right ctrl down, 3 right alt
  // down, 4 a 101/102-key keyboard is installed.
  uint8_t extended = kEnhancedKeyboard;

  static constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
  static constexpr uint8_t kScrollLock = 0x10, kNumLock = 0x20, kCapsLock = 0x40, kInsert = 0x80;
  static constexpr uint8_t kLeftCtrlDown = 0x01, kLeftAltDown = 0x02;
  static constexpr uint8_t kLastE1 = 0x01, kLastE0 = 0x02, kRightCtrlDown = 0x04,
                           kRightAltDown = 0x08, kEnhancedKeyboard = 0x10;
};

// Feeds one byte from port 60h through the translation. Returns the word that the BIOS puts
// into the type-ahead buffer (high byte the scan code, low byte the ASCII code), or nothing for
// prefixes, break codes, shift and lock keys and combinations that produce no keystroke (as
// Alt with a keypad digit, which this BIOS does not compose). Grey keys that share a scan code
// with a keypad key give E0h as their ASCII byte (grey Up: 48E0h), grey Enter and grey slash
// give scan code E0h (E00Dh, E02Fh), as the enhanced BIOS stores them.
std::optional<uint16_t> TranslateScanCode(KeyboardFlags& flags, uint8_t byte);

}  // namespace vpc
