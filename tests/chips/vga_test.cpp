/*
 * Drives a Vga through its I/O ports and the A0000h-BFFFFh window, then checks the result through
 * accessors that look straight at planes, registers and the DAC. Small helpers replay the register
 * sequences a program would send, so the order of their writes is itself part of what is
 * exercised. Most tests start from the mode 3 text state and move the window or the palette from
 * there. Moments in the retrace tests are PIT clocks. The generation counter ties the tests
 * together: it is how a display learns that something visible changed, and the last test polls it
 * from a second thread.
 */
#include "vpc/chips/vga.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vpc {
namespace {

// One 16-bit OUT of index and value, as the board splits it.
void OutWord(Vga& vga, uint16_t port, uint8_t index, uint8_t value) {
  // The index has to land first, because the data port at port + 1 writes whichever register was
  // selected last. For port 3C4h, index 02h and value 04h become 02h to 3C4h and then 04h to 3C5h.
  vga.WritePort(port, index);
  vga.WritePort(static_cast<uint16_t>(port + 1), value);
}

// Makes plane 2 plain linear memory at A0000h. The map mask 04h sends writes to plane 2 alone,
// memory mode 07h and graphics mode 00h end odd/even addressing, miscellaneous 04h selects the 64K
// window at A0000h, and read map 02h makes reads come from plane 2 as well. The text at B8000h is
// out of reach until CloseFontPlane.
void OpenFontPlane(Vga& vga) {
  OutWord(vga, 0x3C4, 0x02, 0x04);
  OutWord(vga, 0x3C4, 0x04, 0x07);
  OutWord(vga, 0x3CE, 0x05, 0x00);
  OutWord(vga, 0x3CE, 0x06, 0x04);
  OutWord(vga, 0x3CE, 0x04, 0x02);
}

// Undoes the five writes of OpenFontPlane with the values that mode 3 uses: planes 0 and 1
// writable, odd/even addressing on, and the 32K window at B8000h. Reads start from plane 0 again.
// Plane contents are left alone.
void CloseFontPlane(Vga& vga) {
  OutWord(vga, 0x3C4, 0x02, 0x03);
  OutWord(vga, 0x3C4, 0x04, 0x03);
  OutWord(vga, 0x3CE, 0x05, 0x10);
  OutWord(vga, 0x3CE, 0x06, 0x0E);
  OutWord(vga, 0x3CE, 0x04, 0x00);
}

// Port 3C0h takes index and data in turn, so the 3DAh read comes first to make the next write an
// index. An index below 20h has bit 5 clear and disconnects the palette, and the closing 20h
// connects it again. Without that last write PaletteEnabled() would stay false.
void SetPaletteRegister(Vga& vga, uint8_t index, uint8_t value, Clock now) {
  vga.ReadPort(0x3DA, now);
  vga.WritePort(0x3C0, index);
  vga.WritePort(0x3C0, value);
  vga.WritePort(0x3C0, 0x20);
}

// Gives each test a new Vga on the heap. The reference is initialised from the pointer, so owner
// must stay declared before vga.
class VgaTest : public ::testing::Test {
 protected:
  std::unique_ptr<Vga> owner = std::make_unique<Vga>();
  Vga& vga = *owner;
};

TEST_F(VgaTest, Mode3TextIsOddEvenAtB800) {
  struct Case {
    uint32_t linear;
    int plane;
    uint16_t offset;
  };
  // Bit 0 of the address picks the plane, yet the offset keeps that bit: B8001h is offset 1 of
  // plane 1, not offset 0. The last two cases lie past the 4000 bytes of the first page, up to the
  // end of the 32K window.
  const Case cases[] = {{0xB8000, 0, 0},           {0xB8001, 1, 1},
                        {0xB8000 + 3998, 0, 3998}, {0xB8000 + 3999, 1, 3999},
                        {0xB8000 + 4000, 0, 4000}, {0xBFFFF, 1, 0x7FFF}};
  // The value changes with each case, so a byte left by an earlier case cannot pass for the
  // current one.
  uint8_t value = 0x41;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linear);
    vga.WriteMemory(c.linear, value);
    EXPECT_EQ(vga.PlaneByte(c.plane, c.offset), value);
    EXPECT_NE(vga.PlaneByte(c.plane ^ 1, c.offset), value);
    EXPECT_EQ(vga.ReadMemory(c.linear), value);
    ++value;
  }
  // Nothing else answers in the window.
  const uint32_t unmapped[] = {0xA0000, 0xAFFFF, 0xB0000, 0xB7FFF};
  for (uint32_t a : unmapped) {
    SCOPED_TRACE(a);
    vga.WriteMemory(a, 0x55);
    EXPECT_EQ(vga.ReadMemory(a), 0xFF);
  }
  // Text writes went to offset 0 too, and must not have leaked into the font plane.
  EXPECT_EQ(vga.PlaneByte(2, 0), 0x00);
}

TEST_F(VgaTest, ResetToMode3ClearsTextAndLoadsTheFont) {
  std::vector<uint8_t> font(256 * 16);
  // Since 7 is odd, 256 consecutive bytes all differ, so a glyph copied from the wrong line or a
  // neighbouring character shows up.
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7 + 1);
  OpenFontPlane(vga);
  for (uint32_t i = 0; i < 0x2000; ++i) vga.WriteMemory(0xA0000 + i, 0xEE);
  CloseFontPlane(vga);
  vga.WriteMemory(0xB8000, 'X');
  SetPaletteRegister(vga, 1, 0x08, 0);
  vga.ResetToMode3(font.data());
  for (uint16_t cell = 0; cell < 2000; ++cell) {
    ASSERT_EQ(vga.PlaneByte(0, static_cast<uint16_t>(2 * cell)), 0x20);
    ASSERT_EQ(vga.PlaneByte(1, static_cast<uint16_t>(2 * cell + 1)), 0x07);
  }
  for (int c = 0; c < 256; ++c) {
    for (int line = 0; line < 32; ++line) {
      ASSERT_EQ(vga.PlaneByte(2, static_cast<uint16_t>(32 * c + line)),
                line < 16 ? font[16 * c + line] : 0)
          << c << " " << line;
    }
  }
  const uint8_t palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vga.PaletteRegister(i), palette[i]) << i;
  EXPECT_TRUE(vga.Blinking());
  EXPECT_TRUE(vga.PaletteEnabled());
  EXPECT_EQ(vga.SequencerRegister(2), 0x03);
  EXPECT_EQ(vga.SequencerRegister(4), 0x03);
  EXPECT_EQ(vga.GraphicsRegister(4), 0x00);
  EXPECT_EQ(vga.GraphicsRegister(5), 0x10);
  EXPECT_EQ(vga.GraphicsRegister(6), 0x0E);
  EXPECT_EQ(vga.CursorStart(), 0x0D);
  EXPECT_EQ(vga.CursorEnd(), 0x0E);
  EXPECT_EQ(vga.CursorLocation(), 0);
  EXPECT_EQ(vga.ReadMemory(0xB8000), 0x20);
  EXPECT_EQ(vga.ReadMemory(0xB8001), 0x07);
}

TEST_F(VgaTest, FontPlaneOpenMapsPlane2AtA000AndNothingAtB800) {
  vga.WriteMemory(0xB8000, 'H');
  vga.WriteMemory(0xB8001, 0x1F);
  vga.WriteMemory(0xB8000 + 3998, 'i');
  OpenFontPlane(vga);
  // Plane 2 sequentially at A000h, 32 bytes a character.
  const uint8_t glyph[16] = {0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0,
                             0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0};
  for (int line = 0; line < 16; ++line) vga.WriteMemory(0xA0000 + 32 * 0xC0 + line, glyph[line]);
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(vga.PlaneByte(2, static_cast<uint16_t>(32 * 0xC0 + line)), glyph[line]);
    EXPECT_EQ(vga.ReadMemory(0xA0000 + 32 * 0xC0 + line), glyph[line]);
  }
  // This offset is past the first page, and odd as well, so the blanks 20h and 07h found here show
  // that the power-on fill covers more than the visible cells.
  EXPECT_EQ(vga.PlaneByte(0, 32 * 0xC0 + 1), 0x20);  // odd and even both went to plane 2 only
  EXPECT_EQ(vga.PlaneByte(1, 32 * 0xC0 + 1), 0x07);
  // B800h: reads FFh, writes dropped.
  const uint32_t text[] = {0xB8000, 0xB8001, 0xB8000 + 3998, 0xBFFFF};
  for (uint32_t a : text) {
    SCOPED_TRACE(a);
    EXPECT_EQ(vga.ReadMemory(a), 0xFF);
    // These zeros must vanish: after CloseFontPlane the text has to read back as it was before the
    // font plane was opened.
    vga.WriteMemory(a, 0x00);
  }
  EXPECT_EQ(vga.ReadMemory(0xB0000), 0xFF);  // past the 64K window
  CloseFontPlane(vga);
  EXPECT_EQ(vga.ReadMemory(0xB8000), 'H');
  EXPECT_EQ(vga.ReadMemory(0xB8001), 0x1F);
  EXPECT_EQ(vga.ReadMemory(0xB8000 + 3998), 'i');
  EXPECT_EQ(vga.ReadMemory(0xA0000), 0xFF);
  EXPECT_EQ(vga.PlaneByte(2, 32 * 0xC0), 0xFF);
}

TEST_F(VgaTest, MemoryMapSelectRoutesTheWindow) {
  struct Case {
    uint8_t misc;
    uint32_t first, last;  // mapped range, inclusive
  };
  const Case cases[] = {{0x00, 0xA0000, 0xBFFFF},
                        {0x04, 0xA0000, 0xAFFFF},
                        {0x08, 0xB0000, 0xB7FFF},
                        {0x0C, 0xB8000, 0xBFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.misc));
    Vga& v = vga;
    v.ResetToMode3(nullptr);
    OutWord(v, 0x3C4, 0x02, 0x04);
    OutWord(v, 0x3C4, 0x04, 0x07);
    OutWord(v, 0x3CE, 0x05, 0x00);
    OutWord(v, 0x3CE, 0x04, 0x02);
    OutWord(v, 0x3CE, 0x06, c.misc);
    // Steps of 16K give eight probes, so even the 32K windows are hit twice and both of their
    // neighbours are tried.
    for (uint32_t a = 0xA0000; a < 0xC0000; a += 0x4000) {
      const bool mapped = a >= c.first && a <= c.last;
      v.WriteMemory(a + 5, 0x5A);
      EXPECT_EQ(v.ReadMemory(a + 5), mapped ? 0x5A : 0xFF) << a;
      if (mapped) {
        // A plane holds 64K, so the 128K window wraps: B0005h is 10005h from its start and falls
        // on offset 5, as A0005h does.
        EXPECT_EQ(v.PlaneByte(2, static_cast<uint16_t>((a + 5 - c.first) & 0xFFFF)), 0x5A);
      }
    }
  }
}

TEST_F(VgaTest, PaletteFlipFlop) {
  const uint64_t g0 = vga.Generation();
  vga.ReadPort(0x3DA, 0);
  vga.WritePort(0x3C0, 0x01);
  EXPECT_FALSE(vga.PaletteEnabled());  // index with bit 5 clear disconnects the palette
  vga.WritePort(0x3C0, 0x08);
  EXPECT_EQ(vga.PaletteRegister(1), 0x08);
  EXPECT_FALSE(vga.PaletteEnabled());
  vga.WritePort(0x3C0, 0x20);
  EXPECT_TRUE(vga.PaletteEnabled());
  EXPECT_EQ(vga.ReadPort(0x3C0, 0), 0x20);
  EXPECT_GT(vga.Generation(), g0);
  EXPECT_EQ(vga.PaletteLoads(), 1u);
  // Set again to the value it has: still a load (the program is painting its screen), and an
  // index written with the palette left on is none.
  SetPaletteRegister(vga, 1, 0x08, 0);
  EXPECT_EQ(vga.PaletteLoads(), 2u);
  vga.ReadPort(0x3DA, 0);
  vga.WritePort(0x3C0, 0x21);
  vga.WritePort(0x3C0, 0x08);
  EXPECT_EQ(vga.PaletteLoads(), 2u);

  // Left in the data state, a 3DAh read puts it back to index.
  vga.WritePort(0x3C0, 0x02);  // index 2, palette off; now expecting data
  vga.ReadPort(0x3DA, 0);
  vga.WritePort(0x3C0, 0x03);  // taken as an index
  vga.WritePort(0x3C0, 0x3F);  // data for register 3
  // Had the flip-flop not been put back, 03h would have been stored here as the data for index 2.
  EXPECT_EQ(vga.PaletteRegister(2), 0x02);
  EXPECT_EQ(vga.PaletteRegister(3), 0x3F);
  vga.WritePort(0x3C0, 0x20);

  // Palette registers are 6 bits wide; 3C1h reads back.
  SetPaletteRegister(vga, 4, 0xFF, 0);
  EXPECT_EQ(vga.PaletteRegister(4), 0x3F);
  vga.ReadPort(0x3DA, 0);
  // Index 4 with bit 5 set, so the register can be read back without disconnecting the palette.
  vga.WritePort(0x3C0, 0x24);
  EXPECT_EQ(vga.ReadPort(0x3C1, 0), 0x3F);
}

TEST_F(VgaTest, TheDacHoldsTheEgaColoursAndTakesEntriesThroughItsPorts) {
  // Mode 3's entries 0-63 are the EGA's rgbRGB colours in 6-bit steps: 14h (brown's rgbRGB
  // 010100) is 2Ah, 15h, 00h; 08h (the main screen's blue, 001000) is 00h, 00h, 15h.
  EXPECT_EQ(vga.DacComponent(0x14, 0), 0x2A);
  EXPECT_EQ(vga.DacComponent(0x14, 1), 0x15);
  EXPECT_EQ(vga.DacComponent(0x14, 2), 0x00);
  // Both green bits are set in 3Fh, and their weights add up: 2Ah + 15h = 3Fh.
  EXPECT_EQ(vga.DacComponent(0x3F, 1), 0x3F);
  EXPECT_EQ(vga.DacComponent(0x08, 0), 0x00);
  EXPECT_EQ(vga.DacComponent(0x08, 2), 0x15);

  // Two entries in one go from 3C8h; the generation moves once an entry's blue is in.
  const uint64_t g = vga.Generation();
  vga.WritePort(0x3C8, 0x07);
  // Every third byte completes an entry and moves the index on: 01h, 02h, FFh fill entry 7 and
  // 04h, 05h, 06h fill entry 8, which leaves the index at 9.
  for (uint8_t v : {0x01, 0x02, 0xFF, 0x04, 0x05, 0x06}) vga.WritePort(0x3C9, v);
  EXPECT_GT(vga.Generation(), g);
  EXPECT_EQ(vga.DacComponent(0x07, 2), 0x3F);  // six bits kept
  EXPECT_EQ(vga.DacComponent(0x08, 0), 0x04);
  EXPECT_EQ(vga.ReadPort(0x3C8, 0), 0x09);
  vga.WritePort(0x3C7, 0x07);
  // Reading 3C7h gives the DAC state, not the index: 03h means that it was last set up for
  // reading.
  EXPECT_EQ(vga.ReadPort(0x3C7, 0), 0x03);
  std::vector<uint8_t> back;
  // The fourth read crosses into entry 8 and returns its red.
  for (int i = 0; i < 4; ++i) back.push_back(vga.ReadPort(0x3C9, 0));
  EXPECT_EQ(back, (std::vector<uint8_t>{0x01, 0x02, 0x3F, 0x04}));
  vga.WritePort(0x3C6, 0x0F);
  EXPECT_EQ(vga.DacMask(), 0x0F);

  vga.ResetToMode3(nullptr);
  EXPECT_EQ(vga.DacComponent(0x07, 2), 0x2A);
  EXPECT_EQ(vga.DacMask(), 0xFF);
}

TEST_F(VgaTest, ModeControlBlinkBit) {
  struct Case {
    uint8_t value;
    bool blinking;
  };
  // Bit 3 alone decides blinking; bit 2 is varied to show that it has no say. Index 10h lies just
  // past the sixteen palette registers and goes through the same flip-flop.
  const Case cases[] = {{0x04, false}, {0x0C, true}, {0x00, false}, {0x08, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    const uint64_t g = vga.Generation();
    SetPaletteRegister(vga, 0x10, c.value, 0);
    EXPECT_EQ(vga.Blinking(), c.blinking);
    EXPECT_GT(vga.Generation(), g);
  }
}

TEST_F(VgaTest, RetraceBitPeriodAndWidth) {
  // Scan two frames clock by clock through the port.
  std::vector<Clock> rises, falls;
  // Taking the state at clock 0 beforehand keeps the first sample from counting as an edge.
  bool was = (vga.ReadPort(0x3DA, 0) & 0x08) != 0;
  Clock set_clocks = 0;
  for (Clock t = 0; t < 3 * Vga::kFrameClocks; ++t) {
    const bool in = (vga.ReadPort(0x3DA, t) & 0x08) != 0;
    ASSERT_EQ(in, vga.InRetrace(t));
    if (in) ++set_clocks;
    if (in && !was) rises.push_back(t);
    if (!in && was) falls.push_back(t);
    was = in;
  }
  ASSERT_EQ(rises.size(), 3u);
  ASSERT_EQ(falls.size(), 3u);
  EXPECT_EQ(set_clocks, 3 * Vga::kRetraceClocks);
  EXPECT_EQ(rises[1] - rises[0], Vga::kFrameClocks);
  EXPECT_EQ(rises[2] - rises[1], Vga::kFrameClocks);
  // This pairing relies on clock 0 lying outside the retrace; otherwise the first fall would come
  // before the first rise.
  EXPECT_EQ(falls[0] - rises[0], Vga::kRetraceClocks);
  // About 70 Hz, the sync pulse about two lines.
  EXPECT_NEAR(static_cast<double>(kPitHz) / Vga::kFrameClocks, 70.086, 0.01);
  EXPECT_NEAR(Vga::kRetraceClocks, 2.0 * Vga::kFrameClocks / 449, 1.0);

  const Clock r = rises[1], f = falls[1];
  struct Case {
    Clock now, edge;
  };
  // The edge returned is strictly later than the moment asked about: r - 1 gives r, but r itself
  // gives f. A caller can therefore step from edge to edge without getting stuck.
  const Case cases[] = {{0, rises[0]}, {r - 1, r},    {r, f},
                        {f - 1, f},    {f, rises[2]}, {rises[2] - 1, rises[2]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(vga.NextRetraceEdge(c.now), c.edge);
    EXPECT_NE(vga.InRetrace(c.edge), vga.InRetrace(c.edge - 1));
  }
  // Blanking (bit 0) covers the retrace.
  EXPECT_EQ(vga.ReadPort(0x3DA, r) & 0x09, 0x09);
}

TEST_F(VgaTest, CrtcCursorRegistersAndPortAddressing) {
  const uint64_t g = vga.Generation();
  OutWord(vga, 0x3D4, 0x0A, 0x20);
  OutWord(vga, 0x3D4, 0x0B, 0x00);
  EXPECT_EQ(vga.CursorStart(), 0x20);
  EXPECT_EQ(vga.CursorEnd(), 0x00);
  OutWord(vga, 0x3D4, 0x0E, 0x01);
  OutWord(vga, 0x3D4, 0x0F, 0x40);
  // 0Eh holds the high byte and 0Fh the low one: 0140h is cell 320, the start of row 4 on an
  // 80-column screen.
  EXPECT_EQ(vga.CursorLocation(), 0x0140);
  EXPECT_GT(vga.Generation(), g);
  vga.WritePort(0x3D4, 0x0F);
  EXPECT_EQ(vga.ReadPort(0x3D5, 0), 0x40);
  // Colour addressing: the mono ports are not there.
  EXPECT_EQ(vga.ReadPort(0x3BA, 0), 0xFF);
  EXPECT_EQ(vga.ReadPort(0x3CC, 0), 0x67);
  EXPECT_TRUE(Vga::OwnsPort(0x3DA));
  EXPECT_TRUE(Vga::OwnsPort(0x3C4));
  EXPECT_FALSE(Vga::OwnsPort(0x3F8));
}

TEST_F(VgaTest, GenerationCountsVisibleChanges) {
  struct Case {
    uint32_t linear;
    uint8_t value;
    bool bumps;
  };
  // The order matters: the second case expects no change only because the first has just stored
  // the same letter.
  const Case cases[] = {{0xB8000, 'A', true},         {0xB8000, 'A', false},  // same value
                        {0xB8001, 0x1F, true},        {0xB8000 + 3999, 0x70, true},
                        {0xB8000 + 4000, 'Z', false},  // page 1 is not shown
                        {0xA0000, 0x11, false}};       // unmapped
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linear);
    const uint64_t g = vga.Generation();
    vga.WriteMemory(c.linear, c.value);
    EXPECT_EQ(vga.Generation() != g, c.bumps);
  }
  OpenFontPlane(vga);
  // Sampled after the plane is opened, so that the register writes cannot account for the increase
  // expected from the glyph byte.
  uint64_t g = vga.Generation();
  vga.WriteMemory(0xA0000 + 32 * 0x41, 0x3C);
  EXPECT_GT(vga.Generation(), g);
  CloseFontPlane(vga);
  g = vga.Generation();
  vga.ResetToMode3(nullptr);
  EXPECT_GT(vga.Generation(), g);
}

// A display thread reads while the program writes (run under ThreadSanitizer too).
TEST_F(VgaTest, DisplayThreadReadsWhileTheProgramWrites) {
  std::atomic<bool> done{false};
  uint32_t seen = 0;
  std::thread display([&] {
    uint64_t last = 0;
    while (!done.load()) {
      const uint64_t g = vga.Generation();
      // An unchanged generation means there is nothing new to draw, so the planes are read only
      // after it moves.
      if (g == last) continue;
      last = g;
      // i & 1 picks the plane that holds offset i in text mode, characters at even offsets and
      // attributes at odd ones.
      for (uint16_t i = 0; i < 4000; ++i) seen += vga.PlaneByte(i & 1, i);
      seen += vga.PaletteRegister(1) + vga.Blinking() + vga.PaletteEnabled() + vga.CursorStart();
    }
  });
  for (int round = 0; round < 20; ++round) {
    for (uint32_t i = 0; i < 4000; ++i)
      vga.WriteMemory(0xB8000 + i, static_cast<uint8_t>(round + i));
    SetPaletteRegister(vga, 1, static_cast<uint8_t>(round), 0);
    OpenFontPlane(vga);
    vga.WriteMemory(0xA0000 + round, static_cast<uint8_t>(round));
    CloseFontPlane(vga);
  }
  done = true;
  // The join must come before the fixture and the locals go away, since the thread uses them by
  // reference.
  display.join();
  // The last round is 19 and the first cell adds i = 0, so 19 must remain, untouched by the font
  // write made after it.
  EXPECT_EQ(vga.PlaneByte(0, 0), 19);
  (void)seen;
}

}  // namespace
}  // namespace vpc
