// The EGA/VGA parts that text mode uses: the four display planes, the memory window
// A0000h-BFFFFh, sequencer, graphics controller, attribute controller (palette, blink),
// CRTC (cursor, start address), input status 1 with the vertical retrace, misc output.
//
// Memory routing follows the registers. Writes: the window is chosen by the graphics
// controller's Miscellaneous register (bits 3-2: 00 A0000h 128K, 01 A0000h 64K, 10 B0000h 32K,
// 11 B8000h 32K); the sequencer's Map Mask picks the planes; with the Memory Mode register's
// odd/even (bit 2 clear) even addresses reach planes 0/2 and odd ones planes 1/3. Reads: the
// Read Map Select plane, or with the Graphics Mode odd/even bit (bit 4) plane (map & 2) | A0.
// The plane offset is the address's offset within the window in either case, so in text mode
// the character of cell i is plane 0 byte 2i and its attribute plane 1 byte 2i + 1. Unmapped
// addresses read FFh and drop writes. Only write mode 0 without set/reset, rotate or bit mask,
// and read mode 0, are modelled; the latches are not.
//
// The display thread reads planes and registers while the program writes them: all of them
// are relaxed atomics; Generation() is bumped (release) after every change that shows.
//
// The frame: mode 3 draws 449 lines of 900 dots at 28.322 MHz, 70.087 Hz, 17024 timer
// clocks a frame. Bit 3 of input status 1 is the vertical sync pulse, lines 412-413 of the
// frame (76 clocks); bit 0 is set while the display is blanked (lines 400 and up, and the
// last 180 dots of every line). The frame starts at clock 0.
//
// Port calls (WritePort, ReadPort, memory writes) come from one thread at a time; the board
// serialises them. The display accessors may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/ports.h"
#include "vpc/chips/clock.h"

namespace vpc {

class Vga {
 public:
  static constexpr uint32_t kPlaneSize = 0x10000;
  static constexpr uint32_t kWindowStart = 0xA0000;
  static constexpr uint32_t kWindowEnd = 0xC0000;  // one past the last address
  static constexpr uint32_t kPageBytes = 4000;     // 80 x 25 cells of character + attribute

  static constexpr Clock kFrameClocks = 17024;
  static constexpr Clock kRetraceStart = 15622;  // offset of the sync pulse in the frame
  static constexpr Clock kRetraceClocks = 76;

  static constexpr int kSequencerRegisters = 5;
  static constexpr int kGraphicsRegisters = 9;
  static constexpr int kAttributeRegisters = 0x15;
  static constexpr int kCrtcRegisters = 0x19;

  // Powers on in mode 3 as the BIOS leaves it, with plane 2 all zero (no font).
  Vga();
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  // 3C0h-3CFh, and the CRTC and input status 1 at 3B4h/3B5h/3BAh or 3D4h/3D5h/3DAh as misc
  // output bit 0 selects (mono or colour addressing).
  static bool OwnsPort(uint16_t port);

  // 3C0h attribute index/data (flip-flop), 3C2h misc output, 3C4h/3C5h sequencer, 3C6h pixel
  // mask, 3C7h/3C8h DAC read/write index, 3C9h DAC data (red, green, blue, then the next
  // entry), 3CEh/3CFh graphics controller, 3x4h/3x5h CRTC.
  // A 16-bit OUT to an index port is two byte writes: index, then data at port + 1.
  // (Named ...Port beside ...Memory. No clock: nothing written depends on the moment, unlike
  // input status 1's retrace bits, which ReadPort reads at `now`.)
  void WritePort(uint16_t port, uint8_t value);
  // 3C0h attribute index, 3C1h attribute data, 3C2h input status 0, 3C4h-3CFh index and data
  // registers (3C7h: the DAC state, 3C9h: the next DAC component), 3CCh misc output, 3x5h CRTC
  // data, 3xAh input status 1 (resets the attribute flip-flop to index). Others read FFh.
  uint8_t ReadPort(uint16_t port, Clock now);

  uint8_t ReadMemory(uint32_t linear) const;
  void WriteMemory(uint32_t linear, uint8_t value);

  // What BIOS mode set 3 does to the chip: text-mode register values (map mask 03h, memory
  // mode 03h, GC mode 10h, misc 0Eh, read map 00h, blinking on, the default EGA palette,
  // cursor lines 13-14 at cell 0, the DAC's first 64 entries the EGA's colours), the 32 KiB text
  // area cleared to 20h/07h, the attribute flip-flop at index with the palette driving the display,
  // and, given a font (256 characters x 16 bytes), the font in plane 2 at 32 bytes a character, the
  // rest of each slot zero. Without a font plane 2 is left as it is.
  void ResetToMode3(const uint8_t* font8x16_or_null);

  // The retrace: bit 3 of input status 1 at `now`, and the first clock > now where it changes.
  bool InRetrace(Clock now) const;
  Clock NextRetraceEdge(Clock now) const;
  // Input status 1 at `now` without resetting the flip-flop.
  uint8_t InputStatus1(Clock now) const;

  // ---- For the display ----------------------------------------------------------------------
  uint8_t PlaneByte(int plane, uint16_t offset) const {
    return planes_[plane & 3][offset].load(std::memory_order_relaxed);
  }
  uint8_t PaletteRegister(int index) const { return AttributeRegister(index & 0x0F); }
  // Attribute mode control bit 3: 1 blinking, 0 bright backgrounds.
  bool Blinking() const { return (AttributeRegister(0x10) & 0x08) != 0; }
  // The DAC: 256 entries of 6-bit red, green, blue; and the pixel mask that indexes pass first.
  uint8_t DacComponent(int entry, int component) const {
    return dac_[entry & 0xFF][component % 3].load(std::memory_order_relaxed);
  }
  uint8_t DacMask() const { return dac_mask_.load(std::memory_order_relaxed); }
  // False between an attribute index write with bit 5 clear and one with bit 5 set.
  bool PaletteEnabled() const { return palette_enabled_.load(std::memory_order_relaxed); }
  // How many times the palette has been given the display back (an index write with bit 5 set
  // after one with it clear), whether or not a value changed: the moment a program has set its
  // palette, which it does when it paints its whole screen.
  uint32_t PaletteLoads() const { return palette_loads_.load(std::memory_order_relaxed); }
  // CRTC 0Ah (bit 5 = cursor off, bits 4-0 first line) and 0Bh (bits 4-0 last line).
  uint8_t CursorStart() const { return CrtcRegister(0x0A); }
  uint8_t CursorEnd() const { return CrtcRegister(0x0B); }
  // CRTC 0Eh/0Fh: the cursor's cell (row x 80 + column).
  uint16_t CursorLocation() const {
    return static_cast<uint16_t>((CrtcRegister(0x0E) << 8) | CrtcRegister(0x0F));
  }
  // CRTC 0Ch/0Dh: the cell shown at the top left.
  uint16_t StartAddress() const {
    return static_cast<uint16_t>((CrtcRegister(0x0C) << 8) | CrtcRegister(0x0D));
  }
  // Bumped on every change that can show: planes 0/1 within page 0, plane 2, palette and
  // attribute registers, palette enable, the DAC and its mask, cursor and start address
  // registers, the maximum scan line, mode sets.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // ---- Registers ------------------------------------------------------------------------------
  uint8_t SequencerRegister(int index) const;
  uint8_t GraphicsRegister(int index) const;
  uint8_t AttributeRegister(int index) const;
  uint8_t CrtcRegister(int index) const;
  uint8_t MiscOutput() const { return misc_output_.load(std::memory_order_relaxed); }

 private:
  using Byte = std::atomic<uint8_t>;

  bool MapAddress(uint32_t linear, uint32_t* offset) const;
  // The CRTC and input status 1 answer at their colour addresses while the miscellaneous
  // output's bit 0 is set, else at their mono ones.
  bool ColourAddresses() const { return (MiscOutput() & 1) != 0; }
  uint16_t CrtcIndexPort() const {
    return ColourAddresses() ? machine::port::kCrtcIndexColour : machine::port::kCrtcIndexMono;
  }
  uint16_t CrtcDataPort() const {
    return ColourAddresses() ? machine::port::kCrtcDataColour : machine::port::kCrtcDataMono;
  }
  uint16_t InputStatus1Port() const {
    return ColourAddresses() ? machine::port::kInputStatus1Colour
                             : machine::port::kInputStatus1Mono;
  }
  void Bump() { generation_.fetch_add(1, std::memory_order_release); }
  // Stores and bumps the generation if the value changed and `shows`.
  void Store(Byte& cell, uint8_t value, bool shows);
  void WriteAttribute(uint8_t value);

  Byte planes_[4][kPlaneSize];
  Byte sequencer_[kSequencerRegisters];
  Byte graphics_[kGraphicsRegisters];
  Byte attribute_[kAttributeRegisters];
  Byte crtc_[kCrtcRegisters];
  Byte misc_output_{0x67};
  std::atomic<bool> palette_enabled_{true};
  std::atomic<uint32_t> palette_loads_{0};
  std::atomic<uint64_t> generation_{0};

  uint8_t sequencer_index_ = 0;
  uint8_t graphics_index_ = 0;
  uint8_t crtc_index_ = 0;
  uint8_t attribute_index_ = 0;
  bool attribute_data_next_ = false;  // the flip-flop: false = next 3C0h write is an index
  Byte dac_[256][3];
  Byte dac_mask_{0xFF};
  uint8_t dac_write_index_ = 0;
  uint8_t dac_read_index_ = 0;
  uint8_t dac_component_ = 0;  // 0 red, 1 green, 2 blue: the next one 3C9h takes or gives
  uint8_t dac_write_latch_[3] = {};
  bool dac_reading_ = false;  // whether 3C7h or 3C8h was written last (3C7h reads it back)
};

}  // namespace vpc
