// The text screen as a VGA (or an EGA) puts it on the monitor: every dot of every cell from
// the character generator in plane 2, coloured through the attribute controller's palette and
// the DAC, with the ninth column, blinking and the cursor as the hardware makes them.
//
// The picture is made from a copy of the chip's state (VgaView), so the window and the
// screenshots draw the same dots; a frame re-draws only the cells that changed.
#pragma once

#include <stdint.h>

#include <vector>

namespace vpc {
class Vga;
}

namespace host {

constexpr int kTextColumns = 80;
constexpr int kMaxTextRows = 50;

// What the display needs of the VGA at one moment.
struct VgaView {
  bool ega = false;  // an EGA: 8-dot cells, 350 lines, the palette drives the monitor directly
  // The cells from the start address on: character, attribute, ... (80 columns a row).
  uint8_t text[2 * kTextColumns * kMaxTextRows] = {};
  uint8_t font[256 * 32] = {};  // plane 2: 32 bytes a code, top line first, bit 7 leftmost
  uint8_t palette[16] = {};     // attribute controller 00h-0Fh (6 bits)
  uint8_t modeControl = 0;      // attribute controller 10h: bit 2 line graphics, 3 blink, 7 P5-P4
  uint8_t overscan = 0;         // attribute controller 11h
  uint8_t colourSelect = 0;     // attribute controller 14h
  uint8_t dac[256][3] = {};     // 6-bit red, green, blue
  uint8_t dacMask = 0xFF;
  uint8_t clockingMode = 0;     // sequencer 01h: bit 0 set = 8-dot cells
  uint8_t maxScanLine = 0x0F;   // CRTC 09h: bits 4-0 = lines a cell - 1
  uint8_t cursorStart = 0x20;   // CRTC 0Ah: bit 5 = off, bits 4-0 first line
  uint8_t cursorEnd = 0;        // CRTC 0Bh: bits 4-0 last line
  uint16_t cursorLocation = 0;  // CRTC 0Eh/0Fh, counted from the start address
  uint64_t frame = 0;           // frames shown since power-on: the blink phases
};

// Copies what the display shows out of the chip. `frame` is the frame count at this moment.
void CaptureVgaView(const vpc::Vga& vga, bool ega, uint64_t frame, VgaView& view);

// 0xRRGGBB.
using RgbDot = uint32_t;

// The colour a 6-bit DAC entry gives, 8 bits a component.
RgbDot DacEntryColour(uint8_t red, uint8_t green, uint8_t blue);

// The frames of a blink phase: the cursor toggles every 8 frames, blinking characters every 16.
constexpr uint64_t kCursorBlinkFrames = 8;
constexpr uint64_t kCharacterBlinkFrames = 16;

class VgaPicture {
 public:
  // Brings the picture up to `view`. Returns whether any dot changed; the rows of cells that
  // did are ChangedTop() ... ChangedBottom() - 1 (in lines).
  bool Update(const VgaView& view);
  // The next Update draws everything.
  void Invalidate() { valid_ = false; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Width() x Height() dots, 0xRRGGBB, top line first.
  const std::vector<RgbDot>& Dots() const { return dots_; }
  RgbDot Border() const { return border_; }
  int ChangedTop() const { return changedTop_; }
  int ChangedBottom() const { return changedBottom_; }

 private:
  void DrawCell(const VgaView& view, int row, int column, bool cursorHere);

  bool valid_ = false;
  VgaView last_;
  int width_ = 0, height_ = 0;
  int cellWidth_ = 9, cellHeight_ = 16, rows_ = 25;
  RgbDot colours_[16] = {};
  RgbDot border_ = 0;
  bool blinkOn_ = true;
  int cursorCell_ = -1;
  std::vector<RgbDot> dots_;
  int changedTop_ = 0, changedBottom_ = 0;
};

}  // namespace host
