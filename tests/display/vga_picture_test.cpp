// The picture of the text screen, dot by dot, against cells computed here from the ROM font,
// the program's glyph table and the VGA's standard colours.
#include "host/display/vga_picture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "app/main_screen.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "runtime/system.h"
#include "screen/glyph_set.h"
#include "screen/screen_primitives.h"
#include "vpc/font/rom_font.h"
#include "vpc/virtual_pc.h"

namespace host {

namespace port = machine::port;
namespace {

// The sixteen colours of the VGA's default palette and DAC, and the main screen's blue.
constexpr RgbDot kStandard[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                  0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                  0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr RgbDot kDarkerBlue = 0x000055;

struct Machine {
  explicit Machine(bool vga = true) {
    vpc::Options options;
    options.mode = vpc::TimeMode::kVirtual;
    options.commandTail = " song.raw";
    options.vga = vga;
    pc = std::make_unique<vpc::VirtualPc>(options);
  }
  void Run(const std::function<void()>& body) { pc->RunAsProgram(body); }
  // A mode set, and the cursor it leaves at the top left hidden again.
  void ModeSet() {
    Run([] {
      screen::SetVideoMode(3);
      screen::SetCursorShape(screen::kCursorHidden);
    });
  }
  // The picture at a given frame (the blink phases).
  VgaPicture& Picture(uint64_t frame = 0) {
    CaptureVgaView(pc->vga, !pc->options().vga, frame, *view);
    picture.Update(*view);
    return picture;
  }
  void Poke(int column, int row, uint8_t ch, uint8_t attr) {
    Run([&] {
      const uint16_t at = static_cast<uint16_t>(2 * (80 * row + column));
      machine::PokeByte(0xB800, at, ch);
      machine::PokeByte(0xB800, static_cast<uint16_t>(at + 1), attr);
    });
  }
  void AttributeRegister(uint8_t index, uint8_t value) {
    Run([&] {
      machine::InPort(port::kInputStatus1Colour);
      machine::OutPort(port::kAttributeController, static_cast<uint8_t>(index | 0x20));
      machine::OutPort(port::kAttributeController, value);
    });
  }
  std::unique_ptr<vpc::VirtualPc> pc;
  std::unique_ptr<VgaView> view = std::make_unique<VgaView>();
  VgaPicture picture;
};

// One cell as it must look: glyph lines (bit 7 leftmost), the colours, and what the ninth
// column does.
struct ExpectedCell {
  const uint8_t* glyph;
  int width, height;
  RgbDot foreground, background;
  bool ninthRepeatsEighth;
};

// The first dot of the cell that differs, as text; "" when all match.
std::string CompareCell(const VgaPicture& picture, int column, int row, const ExpectedCell& e) {
  for (int line = 0; line < e.height; ++line) {
    for (int x = 0; x < e.width; ++x) {
      const bool on = x < 8 ? (e.glyph[line] & (0x80 >> x)) != 0
                            : e.ninthRepeatsEighth && (e.glyph[line] & 1) != 0;
      const RgbDot want = on ? e.foreground : e.background;
      const int px = column * e.width + x, py = row * e.height + line;
      const RgbDot got = picture.Dots()[static_cast<size_t>(py) * picture.Width() + px];
      if (got != want) {
        std::ostringstream out;
        out << std::hex << "dot " << x << " of line " << std::dec << line << ": got " << std::hex
            << got << ", want " << want;
        return out.str();
      }
    }
  }
  return "";
}

const uint8_t* Rom16(int code) { return vpc::kRomFont8x16 + code * 16; }

TEST(VgaPictureTest, ModeThreeIs720By400AndALetterIsItsRomGlyph) {
  Machine m;
  m.ModeSet();
  m.Poke(5, 3, 'A', 0x1F);
  m.Poke(6, 3, 'g', 0x4E);
  const VgaPicture& p = m.Picture();
  EXPECT_EQ(p.Width(), 720);
  EXPECT_EQ(p.Height(), 400);
  EXPECT_EQ(CompareCell(p, 5, 3, {Rom16('A'), 9, 16, kStandard[15], kStandard[1], false}), "");
  EXPECT_EQ(CompareCell(p, 6, 3, {Rom16('g'), 9, 16, kStandard[14], kStandard[4], false}), "");
  // The rest of the screen is what the mode set cleared it to: spaces in 07h.
  EXPECT_EQ(CompareCell(p, 0, 0, {Rom16(' '), 9, 16, kStandard[7], kStandard[0], false}), "");
}

TEST(VgaPictureTest, TheNinthColumnRepeatsTheEighthOnlyForLineGraphicsWhenTheBitSaysSo) {
  Machine m;
  m.ModeSet();
  m.Poke(0, 0, 0xC4, 0x07);  // ─, a line-graphics code
  m.Poke(1, 0, 0xDB, 0x07);  // █
  m.Poke(2, 0, 0xB1, 0x07);  // ▒ has dots in its eighth column but is not a line-graphics code
  m.Poke(3, 0, 0xDF, 0x07);  // ▀, the last line-graphics code
  m.Poke(4, 0, 0xE0, 0x07);  // α, the first code after them
  const VgaPicture& on = m.Picture();
  EXPECT_EQ(CompareCell(on, 0, 0, {Rom16(0xC4), 9, 16, kStandard[7], 0, true}), "");
  EXPECT_EQ(CompareCell(on, 1, 0, {Rom16(0xDB), 9, 16, kStandard[7], 0, true}), "");
  EXPECT_EQ(CompareCell(on, 2, 0, {Rom16(0xB1), 9, 16, kStandard[7], 0, false}), "");
  EXPECT_EQ(CompareCell(on, 3, 0, {Rom16(0xDF), 9, 16, kStandard[7], 0, true}), "");
  EXPECT_EQ(CompareCell(on, 4, 0, {Rom16(0xE0), 9, 16, kStandard[7], 0, false}), "");

  // Line graphics off (attribute mode control bit 2): every ninth column is background.
  m.AttributeRegister(0x10, 0x08);
  const VgaPicture& off = m.Picture();
  EXPECT_EQ(CompareCell(off, 0, 0, {Rom16(0xC4), 9, 16, kStandard[7], 0, false}), "");
  EXPECT_EQ(CompareCell(off, 1, 0, {Rom16(0xDB), 9, 16, kStandard[7], 0, false}), "");
}

TEST(VgaPictureTest, TheMainScreenShowsItsDarkerBlueAndLoadedGlyphsUntilAModeSet) {
  Machine m;
  m.Run([] {
    runtime::RuntimeStart();
    screen::InitScreen();
    app::DrawMainScreen();
  });
  m.Poke(10, 10, 0xC0, 0x1F);  // the first of the loaded frame glyphs
  const VgaPicture& main = m.Picture();
  // The desktop: spaces in 1Fh, blue = palette register 1 = 08h, the darker blue.
  EXPECT_EQ(CompareCell(main, 40, 12, {Rom16(' '), 9, 16, kStandard[15], kDarkerBlue, false}), "");
  EXPECT_EQ(
      CompareCell(main, 10, 10, {screen::GlyphTable16, 9, 16, kStandard[15], kDarkerBlue, true}),
      "");

  m.ModeSet();
  m.Poke(10, 10, 0xC0, 0x1F);
  const VgaPicture& after = m.Picture();
  EXPECT_EQ(CompareCell(after, 10, 10, {Rom16(0xC0), 9, 16, kStandard[15], kStandard[1], true}),
            "");
}

TEST(VgaPictureTest, BrightBackgroundsOrBlinkingAtTheVgasRate) {
  Machine m;
  m.ModeSet();
  m.Poke(0, 0, 'X', 0xF1);
  m.Run([] { screen::SetBlinking(false); });
  for (uint64_t frame : {0, 16}) {
    EXPECT_EQ(CompareCell(m.Picture(frame), 0, 0,
                          {Rom16('X'), 9, 16, kStandard[1], kStandard[15], false}),
              "")
        << "frame " << frame;
  }
  m.Run([] { screen::SetBlinking(true); });
  // Background 7 (bit 7 now blinks); the letter shows for 16 frames, then not for 16.
  const struct {
    uint64_t frame;
    bool shown;
  } phases[] = {{0, true}, {15, true}, {16, false}, {31, false}, {32, true}};
  for (const auto& phase : phases) {
    const RgbDot fg = phase.shown ? kStandard[1] : kStandard[7];
    EXPECT_EQ(
        CompareCell(m.Picture(phase.frame), 0, 0, {Rom16('X'), 9, 16, fg, kStandard[7], false}), "")
        << "frame " << phase.frame;
  }
}

TEST(VgaPictureTest, TheCursorIsItsLinesInTheForegroundAndBlinks) {
  Machine m;
  m.Run([] {
    screen::SetVideoMode(3);
    machine::Registers r{};
    r.ax = 0x0200;  // cursor to row 2, column 7
    r.dx = 0x0207;
    machine::VideoBios(r);
    screen::SetCursorShape(0x0D0E);
  });
  m.Poke(7, 2, ' ', 0x1E);
  // Lines 13 and 14 all in the foreground, the ninth column too (space is no line graphics).
  uint8_t withCursor[16] = {};
  withCursor[13] = withCursor[14] = 0xFF;
  EXPECT_EQ(CompareCell(m.Picture(0), 7, 2, {withCursor, 9, 16, kStandard[14], kStandard[1], true}),
            "");
  // Off for the next 8 frames.
  EXPECT_EQ(
      CompareCell(m.Picture(8), 7, 2, {Rom16(' '), 9, 16, kStandard[14], kStandard[1], false}), "");
  // Hidden by the program's shape 2000h.
  m.Run([] { screen::SetCursorShape(screen::kCursorHidden); });
  EXPECT_EQ(
      CompareCell(m.Picture(0), 7, 2, {Rom16(' '), 9, 16, kStandard[14], kStandard[1], false}), "");
}

TEST(VgaPictureTest, AnEgaCellIs8By14FromItsOwnRomSet) {
  Machine m(/*vga=*/false);
  m.ModeSet();
  m.Poke(79, 24, 'W', 0x2F);
  m.Poke(0, 0, 0xC4, 0x07);
  const VgaPicture& p = m.Picture();
  EXPECT_EQ(p.Width(), 640);
  EXPECT_EQ(p.Height(), 350);
  EXPECT_EQ(CompareCell(p, 79, 24,
                        {vpc::kRomFont8x14 + 'W' * 14, 8, 14, kStandard[15], kStandard[2], false}),
            "");
  EXPECT_EQ(CompareCell(p, 0, 0, {vpc::kRomFont8x14 + 0xC4 * 14, 8, 14, kStandard[7], 0, false}),
            "");
}

TEST(VgaPictureTest, ColoursGoThroughTheDacAndTheBorderIsTheOverscanRegister) {
  Machine m;
  m.Run([] {
    screen::SetVideoMode(3);
    // DAC entry 1 (palette register 1's default) to a colour of its own: 6-bit 3Fh, 20h, 01h.
    machine::OutPort(port::kDacWriteIndex, 0x01);
    machine::OutPort(port::kDacData, 0x3F);
    machine::OutPort(port::kDacData, 0x20);
    machine::OutPort(port::kDacData, 0x01);
  });
  m.Poke(0, 0, ' ', 0x10);
  EXPECT_EQ(m.Picture().Dots()[0], 0xFF8204u);
  EXPECT_EQ(m.Picture().Border(), kStandard[0]);
  m.AttributeRegister(0x11, 0x04);  // overscan: palette value 04h, red
  EXPECT_EQ(m.Picture().Border(), kStandard[4]);
}

TEST(VgaPictureTest, AFrameDrawsOnlyTheRowsOfCellsThatChanged) {
  Machine m;
  m.ModeSet();
  VgaPicture& first = m.Picture();
  EXPECT_EQ(first.ChangedTop(), 0);
  EXPECT_EQ(first.ChangedBottom(), 400);
  EXPECT_FALSE(m.picture.Update(*m.view)) << "nothing changed";
  m.Poke(3, 7, 'Q', 0x07);
  VgaPicture& next = m.Picture();
  EXPECT_EQ(next.ChangedTop(), 7 * 16);
  EXPECT_EQ(next.ChangedBottom(), 8 * 16);
  EXPECT_EQ(CompareCell(next, 3, 7, {Rom16('Q'), 9, 16, kStandard[7], 0, false}), "");
  // A glyph loaded into the character generator redraws the cells that show it.
  m.Poke(0, 20, 'Z', 0x07);
  m.Picture();
  m.Run([] {
    screen::OpenFontPlane();
    machine::PokeByte(0xA000, 'Z' * 32 + 3, 0x81);
    screen::CloseFontPlane();
  });
  VgaPicture& loaded = m.Picture();
  EXPECT_EQ(loaded.ChangedTop(), 20 * 16);
  EXPECT_EQ(loaded.ChangedBottom(), 21 * 16);
  uint8_t z[16];
  std::copy(Rom16('Z'), Rom16('Z') + 16, z);
  z[3] = 0x81;
  EXPECT_EQ(CompareCell(loaded, 0, 20, {z, 9, 16, kStandard[7], 0, false}), "");
}

}  // namespace
}  // namespace host
