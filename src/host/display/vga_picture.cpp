#include "host/display/vga_picture.h"

#include <algorithm>
#include <cstring>

#include "vpc/chips/vga.h"

namespace host {
namespace {

// An EGA has no DAC: the palette's rgbRGB bits drive the monitor, the capitals at 2/3 of full
// level and the small letters at 1/3, as the VGA's default DAC entries reproduce.
RgbDot EgaColour(uint8_t colour) {
  auto level = [colour](int component) {
    const int primary = (colour >> (2 - component)) & 1;
    const int secondary = (colour >> (5 - component)) & 1;
    return static_cast<uint8_t>(primary * 0x2A + secondary * 0x15);
  };
  return DacEntryColour(level(0), level(1), level(2));
}

}  // namespace

RgbDot DacEntryColour(uint8_t red, uint8_t green, uint8_t blue) {
  auto eight = [](uint8_t six) { return static_cast<RgbDot>(((six & 0x3F) * 255 + 31) / 63); };
  return (eight(red) << 16) | (eight(green) << 8) | eight(blue);
}

void CaptureVgaView(const vpc::Vga& vga, bool ega, uint64_t frame, VgaView& view) {
  view.ega = ega;
  // In text mode a cell's character is at plane 0 offset 2 x its address and its attribute at
  // the odd byte after it in plane 1 (the CRTC's word mode over odd/even memory).
  const uint16_t start = vga.StartAddress();
  for (int i = 0; i < kTextColumns * kMaxTextRows; ++i) {
    const uint16_t at = static_cast<uint16_t>(2 * (start + i));
    view.text[2 * i] = vga.PlaneByte(0, at);
    view.text[2 * i + 1] = vga.PlaneByte(1, static_cast<uint16_t>(at + 1));
  }
  for (int i = 0; i < 256 * 32; ++i) view.font[i] = vga.PlaneByte(2, static_cast<uint16_t>(i));
  for (int i = 0; i < 16; ++i) view.palette[i] = vga.PaletteRegister(i);
  view.modeControl = vga.AttributeRegister(0x10);
  view.overscan = vga.AttributeRegister(0x11);
  view.colourSelect = vga.AttributeRegister(0x14);
  for (int entry = 0; entry < 256; ++entry) {
    for (int c = 0; c < 3; ++c) view.dac[entry][c] = vga.DacComponent(entry, c);
  }
  view.dacMask = vga.DacMask();
  view.clockingMode = vga.SequencerRegister(1);
  view.maxScanLine = vga.CrtcRegister(0x09);
  view.cursorStart = vga.CursorStart();
  view.cursorEnd = vga.CursorEnd();
  // The cursor counts from the same start as the cells copied above.
  view.cursorLocation = static_cast<uint16_t>(vga.CursorLocation() - start);
  view.frame = frame;
}

bool VgaPicture::Update(const VgaView& view) {
  const int cellWidth = view.ega || (view.clockingMode & 1) ? 8 : 9;
  const int cellHeight = (view.maxScanLine & 0x1F) + 1;
  const int lines = view.ega ? 350 : 400;
  const int rows = std::min(kMaxTextRows, (lines + cellHeight - 1) / cellHeight);

  RgbDot colours[16];
  for (int n = 0; n < 16; ++n) {
    if (view.ega) {
      colours[n] = EgaColour(view.palette[n]);
      continue;
    }
    // The palette gives DAC index bits 5-0 (bits 5-4 from the colour select register when
    // the mode control's P5-P4 bit says so); bits 7-6 always come from colour select.
    uint8_t index = view.palette[n] & 0x3F;
    if (view.modeControl & 0x80)
      index = static_cast<uint8_t>((index & 0x0F) | ((view.colourSelect & 0x03) << 4));
    index = static_cast<uint8_t>((index | ((view.colourSelect & 0x0C) << 4)) & view.dacMask);
    colours[n] = DacEntryColour(view.dac[index][0], view.dac[index][1], view.dac[index][2]);
  }
  border_ = view.ega ? EgaColour(view.overscan)
                     : DacEntryColour(view.dac[view.overscan & view.dacMask][0],
                                      view.dac[view.overscan & view.dacMask][1],
                                      view.dac[view.overscan & view.dacMask][2]);

  bool all = !valid_ || cellWidth != cellWidth_ || cellHeight != cellHeight_ || rows != rows_ ||
             view.ega != last_.ega || std::memcmp(colours, colours_, sizeof colours) != 0 ||
             ((view.modeControl ^ last_.modeControl) & 0x0C) != 0;
  if (all) {
    cellWidth_ = cellWidth;
    cellHeight_ = cellHeight;
    rows_ = rows;
    width_ = kTextColumns * cellWidth;
    height_ = lines;
    std::memcpy(colours_, colours, sizeof colours);
    dots_.assign(static_cast<size_t>(width_) * height_, 0);
  }

  // The glyphs that changed since the last frame: every cell showing one of them is drawn anew.
  bool glyphChanged[256];
  for (int code = 0; code < 256; ++code) {
    glyphChanged[code] =
        all || std::memcmp(view.font + code * 32, last_.font + code * 32, cellHeight) != 0;
  }

  const bool blinking = (view.modeControl & 0x08) != 0;
  const bool blinkOn = (view.frame / kCharacterBlinkFrames) % 2 == 0;
  const bool cursorOn = (view.frame / kCursorBlinkFrames) % 2 == 0;
  const int first = view.cursorStart & 0x1F;
  const bool cursorShown = cursorOn && (view.cursorStart & 0x20) == 0 &&
                           first <= (view.cursorEnd & 0x1F) && first < cellHeight;
  const int cursorCell =
      cursorShown && view.cursorLocation < kTextColumns * rows ? view.cursorLocation : -1;
  const bool blinkFlipped = blinking && blinkOn != blinkOn_;
  const bool cursorMoved = cursorCell != cursorCell_ || view.cursorStart != last_.cursorStart ||
                           view.cursorEnd != last_.cursorEnd;

  changedTop_ = height_;
  changedBottom_ = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const int cell = row * kTextColumns + column;
      const uint8_t ch = view.text[2 * cell];
      const uint8_t attr = view.text[2 * cell + 1];
      bool dirty = all || glyphChanged[ch] || ch != last_.text[2 * cell] ||
                   attr != last_.text[2 * cell + 1] ||
                   (cursorMoved && (cell == cursorCell || cell == cursorCell_)) ||
                   (blinkFlipped && (attr & 0x80) != 0);
      if (!dirty) continue;
      DrawCell(view, row, column, cell == cursorCell);
      changedTop_ = std::min(changedTop_, row * cellHeight);
      changedBottom_ = std::max(changedBottom_, std::min(height_, (row + 1) * cellHeight));
    }
  }
  blinkOn_ = blinkOn;
  cursorCell_ = cursorCell;
  last_ = view;
  valid_ = true;
  return changedTop_ < changedBottom_;
}

void VgaPicture::DrawCell(const VgaView& view, int row, int column, bool cursorHere) {
  const int cell = row * kTextColumns + column;
  const uint8_t ch = view.text[2 * cell];
  const uint8_t attr = view.text[2 * cell + 1];
  const bool blinking = (view.modeControl & 0x08) != 0;
  const int foreground = attr & 0x0F;
  // With blinking on, bit 7 blinks the character instead of brightening the background.
  const int background = blinking ? (attr >> 4) & 0x07 : attr >> 4;
  // In the blink's off phase a blinking character shows as its background.
  const bool shown =
      !(blinking && (attr & 0x80) != 0 && (view.frame / kCharacterBlinkFrames) % 2 != 0);
  const RgbDot fg = colours_[shown ? foreground : background];
  const RgbDot bg = colours_[background];
  // Line-graphics codes continue into the ninth column so that their lines join up.
  const bool lineGraphics = (view.modeControl & 0x04) != 0 && ch >= 0xC0 && ch <= 0xDF;
  const int cursorFirst = view.cursorStart & 0x1F;
  const int cursorLast = view.cursorEnd & 0x1F;
  for (int line = 0; line < cellHeight_; ++line) {
    const int y = row * cellHeight_ + line;
    if (y >= height_) break;
    RgbDot* out = &dots_[static_cast<size_t>(y) * width_ + column * cellWidth_];
    if (cursorHere && line >= cursorFirst && line <= cursorLast) {
      for (int x = 0; x < cellWidth_; ++x) out[x] = colours_[foreground];
      continue;
    }
    const uint8_t bits = view.font[ch * 32 + line];
    for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
    if (cellWidth_ == 9) out[8] = lineGraphics && (bits & 1) ? fg : bg;
  }
}

}  // namespace host
