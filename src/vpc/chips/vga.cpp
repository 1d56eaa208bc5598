/*
 * Emulates the text-mode side of the display adapter: port writes load indexed registers, those
 * registers route memory accesses to the four planes, and the retrace and blanking bits are
 * computed from the clock alone. Port and memory writes are plain stores by one writer, while a
 * display thread may read the same atomics. Changes that can show raise a generation counter after
 * the new value is stored, so a reader that sees the new count also sees the value. The attribute
 * flip-flop and the DAC component counter carry state between port calls, so the order of those
 * calls matters.
 */
#include "vpc/chips/vga.h"

#include "machine/ports.h"

namespace vpc {
namespace {

namespace port = machine::port;

constexpr uint8_t kMode3Sequencer[Vga::kSequencerRegisters] = {0x03, 0x00, 0x03, 0x00, 0x03};
constexpr uint8_t kMode3Graphics[Vga::kGraphicsRegisters] = {0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x10, 0x0E, 0x00, 0xFF};
constexpr uint8_t kMode3Attribute[Vga::kAttributeRegisters] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
constexpr uint8_t kMode3Crtc[Vga::kCrtcRegisters] = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kMode3MiscOutput = 0x67;

// The frame in dots: 900 dots a line, 449 lines; 720 dots and 400 lines shown.
constexpr uint64_t kDotsPerLine = 900;
// 404,100 dots, which InputStatus1 spreads over the clocks of a frame.
constexpr uint64_t kDotsPerFrame = kDotsPerLine * 449;
constexpr uint64_t kShownDots = 720;
constexpr uint64_t kShownLines = 400;

// The cursor lines, start address and cursor location change the picture; so does the maximum
// scan line (the cell height).
constexpr bool CrtcShows(int index) { return index == 0x09 || (index >= 0x0A && index <= 0x0F); }

// The EGA's 64 colours, which the BIOS loads into the DAC's first entries for the text modes:
// bits 2-0 (RGB) add 2/3 of full level, bits 5-3 (rgb) 1/3, in 6-bit DAC steps.
constexpr uint8_t EgaLevel(int colour, int component) {
  // Component 0 is red, 1 green, 2 blue, so the shifts run from the high bit of each group down.
  // Colour 14h (010 100) has primary red and secondary green: red 2Ah, green 15h, blue 0, which is
  // brown. With both bits set a component reaches 3Fh, the 6-bit maximum.
  const int primary = (colour >> (2 - component)) & 1;
  const int secondary = (colour >> (5 - component)) & 1;
  return static_cast<uint8_t>(primary * 0x2A + secondary * 0x15);
}

}  // namespace

Vga::Vga() {
  // The reset below fills only the first 32 KiB of planes 0 and 1 and, without a font, leaves
  // plane 2 alone, so all four planes are zeroed first.
  for (auto& plane : planes_) {
    for (auto& b : plane) b.store(0, std::memory_order_relaxed);
  }
  ResetToMode3(nullptr);
}

// Both CRTC address sets are claimed whatever the miscellaneous output selects. The set not
// selected falls to the default cases of ReadPort and WritePort: reads give FFh and writes are
// dropped.
bool Vga::OwnsPort(uint16_t port) {
  if (port >= port::kAttributeController && port <= port::kGraphicsData) return true;
  return port == port::kCrtcIndexMono || port == port::kCrtcDataMono ||
         port == port::kInputStatus1Mono || port == port::kCrtcIndexColour ||
         port == port::kCrtcDataColour || port == port::kInputStatus1Colour;
}

// The load and the store are separate steps, which is enough only because there is a single writer
// at a time. The bump comes after the store so that its release publishes the new value.
void Vga::Store(Byte& cell, uint8_t value, bool shows) {
  const uint8_t old = cell.load(std::memory_order_relaxed);
  cell.store(value, std::memory_order_relaxed);
  if (shows && old != value) Bump();
}

// The index ports keep any byte written to them, so an index past the last register can arrive
// here and reads as FFh, as in the three getters below.
uint8_t Vga::SequencerRegister(int index) const {
  return index >= 0 && index < kSequencerRegisters
             ? sequencer_[index].load(std::memory_order_relaxed)
             : 0xFF;
}
uint8_t Vga::GraphicsRegister(int index) const {
  return index >= 0 && index < kGraphicsRegisters ? graphics_[index].load(std::memory_order_relaxed)
                                                  : 0xFF;
}
uint8_t Vga::AttributeRegister(int index) const {
  return index >= 0 && index < kAttributeRegisters
             ? attribute_[index].load(std::memory_order_relaxed)
             : 0xFF;
}
uint8_t Vga::CrtcRegister(int index) const {
  return index >= 0 && index < kCrtcRegisters ? crtc_[index].load(std::memory_order_relaxed) : 0xFF;
}

void Vga::ResetToMode3(const uint8_t* font) {
  for (int i = 0; i < kSequencerRegisters; ++i) sequencer_[i].store(kMode3Sequencer[i]);
  for (int i = 0; i < kGraphicsRegisters; ++i) graphics_[i].store(kMode3Graphics[i]);
  for (int i = 0; i < kAttributeRegisters; ++i) attribute_[i].store(kMode3Attribute[i]);
  for (int i = 0; i < kCrtcRegisters; ++i) crtc_[i].store(kMode3Crtc[i]);
  misc_output_.store(kMode3MiscOutput, std::memory_order_relaxed);
  palette_enabled_.store(true, std::memory_order_relaxed);
  attribute_data_next_ = false;
  attribute_index_ = 0x20;
  sequencer_index_ = graphics_index_ = crtc_index_ = 0;
  dac_mask_.store(0xFF, std::memory_order_relaxed);
  dac_write_index_ = dac_read_index_ = dac_component_ = 0;
  dac_reading_ = false;
  for (int entry = 0; entry < 256; ++entry) {
    for (int component = 0; component < 3; ++component) {
      dac_[entry][component].store(entry < 64 ? EgaLevel(entry, component) : 0,
                                   std::memory_order_relaxed);
    }
  }
  // Every offset is filled, though odd/even addressing uses only the even bytes of plane 0 and the
  // odd ones of plane 1.
  for (uint32_t i = 0; i < 0x8000; ++i) {
    planes_[0][i].store(0x20, std::memory_order_relaxed);
    planes_[1][i].store(0x07, std::memory_order_relaxed);
  }
  if (font != nullptr) {
    for (uint32_t c = 0; c < 256; ++c) {
      for (uint32_t line = 0; line < 32; ++line) {
        // Glyphs are packed at 16 bytes in the source but sit 32 apart in the plane: character 41h
        // is read from font offset 1040 and stored from plane offset 2080.
        planes_[2][c * 32 + line].store(line < 16 ? font[c * 16 + line] : 0,
                                        std::memory_order_relaxed);
      }
    }
  }
  // One bump covers the whole reset, and it happens even when no value changed.
  Bump();
}

bool Vga::MapAddress(uint32_t linear, uint32_t* offset) const {
  uint32_t base = 0;
  uint32_t size = 0;
  // Mode 3 loads 0Eh here, whose bits 3-2 are 11, the B8000h window.
  switch ((GraphicsRegister(6) >> 2) & 3) {
    case 0:
      base = 0xA0000;
      size = 0x20000;
      break;
    case 1:
      base = 0xA0000;
      size = 0x10000;
      break;
    case 2:
      base = 0xB0000;
      size = 0x8000;
      break;
    default:
      base = 0xB8000;
      size = 0x8000;
      break;
  }
  // The first test keeps the unsigned subtraction from wrapping. In the 128K window the offset can
  // pass the plane's end and is folded back: B8000h is 18000h into it and lands on plane offset
  // 8000h.
  if (linear < base || linear - base >= size) return false;
  *offset = (linear - base) & (kPlaneSize - 1);
  return true;
}

uint8_t Vga::ReadMemory(uint32_t linear) const {
  uint32_t offset = 0;
  if (!MapAddress(linear, &offset)) return 0xFF;
  const uint8_t map = GraphicsRegister(4) & 3;
  // In mode 3 the map is 0 and odd/even is on, so B8000h reads plane 0 (a character) and B8001h
  // plane 1 (its attribute).
  const int plane = (GraphicsRegister(5) & 0x10) ? ((map & 2) | (offset & 1)) : map;
  return planes_[plane][offset].load(std::memory_order_relaxed);
}

void Vga::WriteMemory(uint32_t linear, uint8_t value) {
  uint32_t offset = 0;
  if (!MapAddress(linear, &offset)) return;
  uint8_t mask = SequencerRegister(2) & 0x0F;
  // With mode 3's map mask 03h an even offset leaves 01h, plane 0, and an odd one 02h, plane 1.
  if ((SequencerRegister(4) & 0x04) == 0) mask &= (offset & 1) ? 0x0A : 0x05;  // odd/even
  const bool in_page0 = offset < kPageBytes;
  for (int p = 0; p < 4; ++p) {
    // Plane 2 holds the font, so a change anywhere in it counts as visible. Plane 3 and the bytes
    // of planes 0 and 1 from offset 4000 on are stored without a bump.
    if (mask & (1u << p)) Store(planes_[p][offset], value, p == 2 || (p < 2 && in_page0));
  }
}

void Vga::WriteAttribute(uint8_t value) {
  if (!attribute_data_next_) {
    attribute_index_ = value & 0x3F;
    const bool enabled = (value & 0x20) != 0;
    // The exchange returns the previous state, so repeated index writes with the same bit 5
    // neither count as a load nor bump. The load is counted before the bump, so a reader that sees
    // the new generation sees the count too.
    if (palette_enabled_.exchange(enabled, std::memory_order_relaxed) != enabled) {
      if (enabled) palette_loads_.fetch_add(1, std::memory_order_relaxed);
      Bump();
    }
    attribute_data_next_ = true;
    return;
  }
  attribute_data_next_ = false;
  const int index = attribute_index_ & 0x1F;
  // Five index bits reach 31 but the registers end at 14h. Data for the rest is dropped, and the
  // flip-flop has already gone back to index.
  if (index >= kAttributeRegisters) return;
  // The palette holds 6-bit colours (rgbRGB).
  Store(attribute_[index], index < 0x10 ? (value & 0x3F) : value, true);
}

void Vga::WritePort(uint16_t port, uint8_t value) {
  // The CRTC answers at its mono or colour addresses, as the miscellaneous output selects; a
  // write to input status 1's address (the feature control) does nothing.
  if (port == CrtcIndexPort()) {
    crtc_index_ = value;
    return;
  }
  if (port == CrtcDataPort()) {
    // The index is kept whole, not masked, so data sent to an index past the table is dropped
    // instead of wrapping onto a real register.
    if (crtc_index_ < kCrtcRegisters) Store(crtc_[crtc_index_], value, CrtcShows(crtc_index_));
    return;
  }
  switch (port) {
    case port::kAttributeController: WriteAttribute(value); return;
    case port::kMiscOutputWrite: misc_output_.store(value, std::memory_order_relaxed); return;
    case port::kSequencerIndex: sequencer_index_ = value; return;
    case port::kSequencerData:
      if (sequencer_index_ < kSequencerRegisters) {
        sequencer_[sequencer_index_].store(value, std::memory_order_relaxed);
      }
      return;
    case port::kDacMask: Store(dac_mask_, value, true); return;
    case port::kDacReadIndex:
      dac_read_index_ = value;
      // Reads and writes share this counter, so choosing either index restarts at red and abandons
      // a half-written entry.
      dac_component_ = 0;
      dac_reading_ = true;
      return;
    case port::kDacWriteIndex:
      dac_write_index_ = value;
      dac_component_ = 0;
      dac_reading_ = false;
      return;
    case port::kDacData:
      // A whole entry changes at once, when its blue arrives.
      dac_write_latch_[dac_component_] = value & 0x3F;
      if (++dac_component_ == 3) {
        bool changed = false;
        for (int c = 0; c < 3; ++c) {
          changed = changed || dac_[dac_write_index_][c].load(std::memory_order_relaxed) !=
                                   dac_write_latch_[c];
          // The store is outside the comparison: once a difference is found the remaining loads
          // are skipped, but all three components are still written.
          dac_[dac_write_index_][c].store(dac_write_latch_[c], std::memory_order_relaxed);
        }
        if (changed) Bump();
        dac_component_ = 0;
        // The 8-bit index wraps from 255 to 0, so a long run of data continues at the first entry.
        ++dac_write_index_;
      }
      return;
    case port::kGraphicsIndex: graphics_index_ = value; return;
    case port::kGraphicsData:
      if (graphics_index_ < kGraphicsRegisters) {
        graphics_[graphics_index_].store(value, std::memory_order_relaxed);
      }
      return;
    default: return;
  }
}

uint8_t Vga::ReadPort(uint16_t port, Clock now) {
  if (port == CrtcIndexPort()) return crtc_index_;
  if (port == CrtcDataPort()) return CrtcRegister(crtc_index_);
  if (port == InputStatus1Port()) {
    // A program reads this port to be sure that its next attribute write is taken as an index.
    attribute_data_next_ = false;
    return InputStatus1(now);
  }
  switch (port) {
    case port::kAttributeController:
      return static_cast<uint8_t>(attribute_index_ | (PaletteEnabled() ? 0x20 : 0));
    case port::kAttributeRead: return AttributeRegister(attribute_index_ & 0x1F);
    case port::kMiscOutputWrite:
      return 0x10;  // input status 0: switch sense, no CRT interrupt pending
    case port::kSequencerIndex: return sequencer_index_;
    case port::kSequencerData: return SequencerRegister(sequencer_index_);
    case port::kDacMask: return DacMask();
    case port::kDacReadIndex: return dac_reading_ ? 0x03 : 0x00;
    case port::kDacWriteIndex: return dac_write_index_;
    case port::kDacData: {
      const uint8_t v = DacComponent(dac_read_index_, dac_component_);
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_read_index_;
      }
      return v;
    }
    case port::kMiscOutputRead: return MiscOutput();
    case port::kGraphicsIndex: return graphics_index_;
    case port::kGraphicsData: return GraphicsRegister(graphics_index_);
    default: return 0xFF;
  }
}

bool Vga::InRetrace(Clock now) const {
  const Clock p = now % kFrameClocks;
  return p >= kRetraceStart && p < kRetraceStart + kRetraceClocks;
}

// The result is strictly later than now: 15621 gives 15622, 15622 gives the pulse's end at 15698,
// and 15698 gives 32646, the start of the next frame's pulse.
Clock Vga::NextRetraceEdge(Clock now) const {
  const Clock p = now % kFrameClocks;
  const Clock frame = now - p;
  if (p < kRetraceStart) return frame + kRetraceStart;
  if (p < kRetraceStart + kRetraceClocks) return frame + kRetraceStart + kRetraceClocks;
  return frame + kFrameClocks + kRetraceStart;
}

uint8_t Vga::InputStatus1(Clock now) const {
  const uint64_t dot = (now % kFrameClocks) * kDotsPerFrame / kFrameClocks;
  const bool blank = dot / kDotsPerLine >= kShownLines || dot % kDotsPerLine >= kShownDots;
  return static_cast<uint8_t>((InRetrace(now) ? 0x08 : 0) | (blank ? 0x01 : 0));
}

}  // namespace vpc
