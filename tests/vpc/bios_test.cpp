/*
 * Exercises the emulated BIOS at three levels: scan code translation as a function of the keyboard
 * flags and one byte, the data area's key ring and tick counter on a plain array, and the
 * interrupt handlers and services on a whole VirtualPc. The board tests power on a machine, feed
 * it key bytes, clock time or register sets, and then read back the data area, the VGA state or
 * the returned registers. Memory is examined inside Inspect, while BIOS services are called inside
 * RunAsProgram. Each test builds its own state, apart from the global gUserTicks, which its test
 * resets first.
 */
#include "vpc/bios.h"
#include "machine/ports.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "vpc/bios_data_area.h"
#include "vpc/font/rom_font.h"
#include "vpc/keyboard_layout.h"
#include "vpc/virtual_pc.h"

namespace vpc {

namespace port = machine::port;
namespace {

using machine::Registers;

// ---- Scan code translation -------------------------------------------------------------------

struct KeyCase {
  const char* name;
  // Bytes as the keyboard sends them: bit 7 marks a release (9Eh releases 1Eh), and E0h or E1h is
  // a prefix that changes the meaning of what follows.
  std::vector<uint8_t> bytes;
  // The words expected in order, with the scan code in the high byte and the character in the low
  // byte. Modifiers, releases and prefixes add none.
  std::vector<uint16_t> words;
};

// A key without a character has 00h in its low byte, and a grey cursor key has E0h there, so 4800h
// is the keypad's up arrow and 48E0h the grey one. F11 and F12 are stored as 85h and 86h, not as
// their make codes 57h and 58h.
TEST(TranslateScanCode, UsLayoutAsAnEnhancedBiosStoresIt) {
  const KeyCase cases[] = {
      {"a", {0x1E, 0x9E}, {0x1E61}},
      {"shift a", {0x2A, 0x1E, 0x9E, 0xAA, 0x1E}, {0x1E41, 0x1E61}},
      {"right shift 2 is @", {0x36, 0x03, 0xB6}, {0x0340}},
      {"enter, escape, backspace, tab", {0x1C, 0x01, 0x0E, 0x0F}, {0x1C0D, 0x011B, 0x0E08, 0x0F09}},
      {"shift tab", {0x2A, 0x0F}, {0x0F00}},
      {"F1 F10 F11 F12", {0x3B, 0x44, 0x57, 0x58}, {0x3B00, 0x4400, 0x8500, 0x8600}},
      {"shift F1, ctrl F1, alt F1",
       {0x2A, 0x3B, 0xAA, 0x1D, 0x3B, 0x9D, 0x38, 0x3B},
       {0x5400, 0x5E00, 0x6800}},
      {"keypad up without num lock", {0x48}, {0x4800}},
      {"grey up", {0xE0, 0x48, 0xE0, 0xC8}, {0x48E0}},
      {"grey up ignores num lock", {0x45, 0xC5, 0xE0, 0x48}, {0x48E0}},
      {"keypad up with num lock is 8", {0x45, 0xC5, 0x48}, {0x4838}},
      {"num lock and shift give the cursor key", {0x45, 0xC5, 0x2A, 0x48}, {0x4800}},
      {"fake shift around a grey key shifts nothing",
       {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xAA, 0x1E},
       {0x48E0, 0x1E61}},
      {"grey enter and slash", {0xE0, 0x1C, 0xE0, 0x35}, {0xE00D, 0xE02F}},
      {"keypad plus and minus", {0x4E, 0x4A}, {0x4E2B, 0x4A2D}},
      {"break codes alone add nothing", {0x9E, 0x9C, 0xE0, 0xC8}, {}},
      {"caps lock", {0x3A, 0xBA, 0x1E, 0x02}, {0x1E41, 0x0231}},
      {"caps lock with shift", {0x3A, 0xBA, 0x2A, 0x1E}, {0x1E61}},
      {"caps lock repeat toggles once", {0x3A, 0x3A, 0x3A, 0xBA, 0x1E}, {0x1E41}},
      {"ctrl a, released", {0x1D, 0x1E, 0x9D, 0x1E}, {0x1E01, 0x1E61}},
      {"right ctrl", {0xE0, 0x1D, 0x1E, 0xE0, 0x9D, 0x1E}, {0x1E01, 0x1E61}},
      {"left ctrl up, right still down", {0x1D, 0xE0, 0x1D, 0x9D, 0x1E}, {0x1E01}},
      {"alt a and right alt a", {0x38, 0x1E, 0xB8, 0xE0, 0x38, 0x1E}, {0x1E00, 0x1E00}},
      {"alt grey up", {0x38, 0xE0, 0x48}, {0x9800}},
      {"pause is no key and no num lock", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x48}, {0x4800}},
      {"controller replies", {0xFA, 0xFE, 0x00}, {}},
  };
  for (const KeyCase& c : cases) {
    // Fresh flags for each case: num lock and caps lock start off, and a modifier left down at the
    // end of one case cannot leak into the next.
    KeyboardFlags flags;
    std::vector<uint16_t> got;
    for (uint8_t byte : c.bytes) {
      if (auto word = TranslateScanCode(flags, byte)) got.push_back(*word);
    }
    // Comparing the whole list also catches a word too many, which matters for the cases that
    // expect none.
    EXPECT_EQ(got, c.words) << c.name;
  }
}

// The exact comparisons show that no other bit was set along the way, not just that the expected
// ones are there.
TEST(TranslateScanCode, KeepsShiftStateInTheFlagBytes) {
  KeyboardFlags flags;
  TranslateScanCode(flags, 0x2A);  // left shift down
  TranslateScanCode(flags, 0x1D);  // left ctrl down
  TranslateScanCode(flags, 0x3A);  // caps lock
  EXPECT_EQ(flags.shift,
            KeyboardFlags::kLeftShift | KeyboardFlags::kCtrl | KeyboardFlags::kCapsLock);
  // Caps lock appears in both bytes with two meanings: in shift it is the toggled state, in keys
  // it says that the key is held down. Releasing it with BAh must therefore clear only the second.
  EXPECT_EQ(flags.keys, KeyboardFlags::kLeftCtrlDown | KeyboardFlags::kCapsLock);
  // The releases of the three keys: each is the make code plus 80h, such as 2Ah + 80h = AAh.
  TranslateScanCode(flags, 0xAA);
  TranslateScanCode(flags, 0x9D);
  TranslateScanCode(flags, 0xBA);
  EXPECT_EQ(flags.shift, KeyboardFlags::kCapsLock);
  EXPECT_EQ(flags.keys, 0);
  // The prefix produces nothing by itself, so it has to be remembered in the flags until the next
  // byte arrives.
  TranslateScanCode(flags, 0xE0);
  EXPECT_EQ(flags.extended, KeyboardFlags::kEnhancedKeyboard | KeyboardFlags::kLastE0);
  TranslateScanCode(flags, 0x38);
  // With the prefix pending, 38h means right Alt instead of left Alt, and that byte uses the
  // prefix up: kLastE0 is gone again.
  EXPECT_EQ(flags.extended, KeyboardFlags::kEnhancedKeyboard | KeyboardFlags::kRightAltDown);
  EXPECT_EQ(flags.shift & KeyboardFlags::kAlt, KeyboardFlags::kAlt);
}

// ---- Data-area bookkeeping on a plain array ---------------------------------------------------

struct ArrayBda {
  // Zeroed at the start, so a slot that was not written reads as 0. Offsets are not checked: a
  // byte's must stay below 256 and a word's below 255.
  std::array<uint8_t, 256> bytes{};
  uint8_t ReadByte(uint16_t offset) { return bytes[offset]; }
  void WriteByte(uint16_t offset, uint8_t value) { bytes[offset] = value; }
  // Words are little-endian as in PC memory: the low byte is at the offset and the high byte
  // follows it.
  uint16_t ReadWord(uint16_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  }
  void WriteWord(uint16_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  // Sets up an empty ring, which is one whose head equals its tail. The end is exclusive: 1Eh to
  // 3Eh is 32 bytes, or 16 words.
  ArrayBda() {
    WriteWord(bda::kKeyboardHead, 0x1E);
    WriteWord(bda::kKeyboardTail, 0x1E);
    WriteWord(bda::kKeyboardStart, 0x1E);
    WriteWord(bda::kKeyboardEnd, 0x3E);
  }
};

// One of the 16 slots always stays unused, because a completely filled ring would have head equal
// to tail and look empty. That leaves room for fifteen keys.
TEST(StoreKeystroke, RingHoldsFifteenKeysAndWraps) {
  ArrayBda memory;
  for (uint16_t i = 0; i < 15; ++i) EXPECT_TRUE(bda::StoreKeystroke(memory, 0x1000 + i)) << i;
  EXPECT_FALSE(bda::StoreKeystroke(memory, 0x2222));  // full: tail + 2 would be the head
  // Fifteen words of two bytes move the tail from 1Eh to 1Eh + 30 = 3Ch, the last slot.
  EXPECT_EQ(memory.ReadWord(bda::kKeyboardTail), 0x3C);
  EXPECT_EQ(memory.ReadWord(0x3C), 0x0000);  // the dropped key left no trace

  // Take two keys off the head: the tail wraps from the last slot to the first.
  memory.WriteWord(bda::kKeyboardHead, 0x22);
  // With the head at 22h, the free slots are 3Ch, 1Eh and 20h, but one must remain unused, so just
  // two more keys fit.
  EXPECT_TRUE(bda::StoreKeystroke(memory, 0x3333));
  EXPECT_EQ(memory.ReadWord(0x3C), 0x3333);
  EXPECT_EQ(memory.ReadWord(bda::kKeyboardTail), 0x1E);
  EXPECT_TRUE(bda::StoreKeystroke(memory, 0x4444));
  EXPECT_EQ(memory.ReadWord(0x1E), 0x4444);
  // The tail now stands at 20h, and the next position, 22h, is the head: full again.
  EXPECT_FALSE(bda::StoreKeystroke(memory, 0x5555));
}

TEST(CountTick, CountsAndRollsOverAtMidnight) {
  ArrayBda memory;
  // The count is 32 bits in two words with the low word first, so this tick must carry into the
  // high word.
  memory.WriteWord(bda::kTickCount, 0xFFFF);
  bda::CountTick(memory);
  EXPECT_EQ(memory.ReadWord(bda::kTickCount), 0x0000);
  EXPECT_EQ(memory.ReadWord(bda::kTickCount + 2), 0x0001);
  EXPECT_EQ(memory.ReadByte(bda::kMidnight), 0);

  // 0018:00AFh is 1,573,039, the last tick of the day. The next would be 1,573,040, a full day, so
  // the count returns to zero and the midnight flag is raised.
  memory.WriteWord(bda::kTickCount, 0x00AF);
  memory.WriteWord(bda::kTickCount + 2, 0x0018);
  bda::CountTick(memory);
  EXPECT_EQ(memory.ReadWord(bda::kTickCount), 0);
  EXPECT_EQ(memory.ReadWord(bda::kTickCount + 2), 0);
  EXPECT_EQ(memory.ReadByte(bda::kMidnight), 1);
}

// ---- On the board ------------------------------------------------------------------------------

Options BoardOptions(bool vga = true, int32_t rtcStart = 0) {
  Options options;
  options.vga = vga;
  // Counted in seconds since midnight. The default of 0 also makes the BIOS tick count start at 0,
  // which the power-on and timer tests depend on.
  options.rtcStartSeconds = rtcStart;  // midnight, unless told
  return options;
}

// Takes an offset into the data area and adds its linear base, so tests can use the offsets as PC
// references list them.
uint16_t BdaWord(VirtualPc& pc, uint16_t offset) {
  uint16_t value = 0;
  pc.Inspect([&] { value = pc.ReadWord(bda::kLinear + offset); });
  return value;
}

uint8_t BdaByte(VirtualPc& pc, uint16_t offset) {
  uint8_t value = 0;
  pc.Inspect([&] { value = pc.ReadByte(bda::kLinear + offset); });
  return value;
}

// The registers come in by value and the service changes that copy, so the caller's set stays as
// it was and the result is what is returned. Initialisers list AX, BX, CX and DX in that order.
Registers Video(VirtualPc& pc, Registers r) {
  pc.RunAsProgram([&] { pc.bios().VideoService(r); });
  return r;
}

TEST(BiosPowerOn, LeavesTheDataAreaAndVectorsAsAPcBios) {
  // Both adapters share most of the data area; only the character height and the cursor shape that
  // goes with it differ below.
  for (bool vga : {true, false}) {
    SCOPED_TRACE(vga ? "VGA" : "EGA");
    VirtualPc pc(BoardOptions(vga));
    EXPECT_EQ(BdaWord(pc, 0x1A), 0x1E);
    EXPECT_EQ(BdaWord(pc, 0x1C), 0x1E);
    EXPECT_EQ(BdaWord(pc, 0x80), 0x1E);
    EXPECT_EQ(BdaWord(pc, 0x82), 0x3E);
    EXPECT_EQ(BdaWord(pc, 0x63), 0x3D4);
    EXPECT_EQ(BdaByte(pc, 0x49), 0x03);
    EXPECT_EQ(BdaWord(pc, 0x4A), 80);
    // The page size is 4096 although 80 x 25 cells of two bytes take 4000: pages start at a round
    // distance from each other.
    EXPECT_EQ(BdaWord(pc, 0x4C), 4096);
    EXPECT_EQ(BdaWord(pc, 0x50), 0);
    EXPECT_EQ(BdaByte(pc, 0x62), 0);
    // Holds the number of rows minus one, so 24 stands for 25 rows.
    EXPECT_EQ(BdaByte(pc, 0x84), 24);
    EXPECT_EQ(BdaWord(pc, 0x85), vga ? 16 : 14);
    EXPECT_EQ(BdaWord(pc, 0x60), vga ? 0x0D0E : 0x0B0C);
    EXPECT_EQ(BdaWord(pc, 0x6C), 0);
    EXPECT_EQ(BdaByte(pc, 0x96), 0x10);

    machine::FarPtr timer{}, keyboard{}, userTick{}, divide{};
    pc.Inspect([&] {
      timer = pc.GetVector(0x08);
      keyboard = pc.GetVector(0x09);
      userTick = pc.GetVector(0x1C);
      divide = pc.GetVector(0x00);
    });
    // FarPtr takes the offset first, so this is F000:FEA5. Programs may compare or chain to these
    // well-known ROM entry points, hence the exact addresses.
    EXPECT_EQ(timer, (machine::FarPtr{0xFEA5, 0xF000}));
    EXPECT_EQ(keyboard, (machine::FarPtr{0xE987, 0xF000}));
    EXPECT_EQ(userTick, (machine::FarPtr{0xFF53, 0xF000}));
    // Vectors that have nothing to do share one address, so an untouched INT 1Ch and INT 0 point
    // to the same place.
    EXPECT_EQ(divide, userTick);
  }
}

// Walks the ring from head to tail without moving either, so looking at the keys does not consume
// them.
std::vector<uint16_t> BufferedKeys(VirtualPc& pc) {
  std::vector<uint16_t> keys;
  pc.Inspect([&] {
    uint16_t head = pc.ReadWord(bda::kLinear + bda::kKeyboardHead);
    const uint16_t tail = pc.ReadWord(bda::kLinear + bda::kKeyboardTail);
    while (head != tail) {
      keys.push_back(pc.ReadWord(bda::kLinear + head));
      // The wrap uses the ring's power-on bounds as literals; it would go astray if a test moved
      // the buffer.
      head = static_cast<uint16_t>(head + 2 == 0x3E ? 0x1E : head + 2);
    }
  });
  return keys;
}

TEST(BiosKeyboardInterrupt, FillsTheTypeAheadBufferAndSendsEoi) {
  VirtualPc pc(BoardOptions());
  // Twelve bytes but four words: a, shift a, enter and grey up. The releases, the shift and the
  // E0h prefixes store nothing.
  for (uint8_t byte : {0x1E, 0x9E, 0x2A, 0x1E, 0x9E, 0xAA, 0x1C, 0x9C, 0xE0, 0x48, 0xE0, 0xC8}) {
    pc.KeyByte(byte);
  }
  EXPECT_EQ(BufferedKeys(pc), (std::vector<uint16_t>{0x1E61, 0x1E41, 0x1C0D, 0x48E0}));
  EXPECT_EQ(BdaWord(pc, 0x1C), 0x1E + 8);
  EXPECT_EQ(pc.pic.Isr(), 0);  // every IRQ 1 was ended, or the later keys would not have come
}

TEST(BiosKeyboardInterrupt, DropsKeysWhenTheBufferIsFull) {
  VirtualPc pc(BoardOptions());
  // Make codes without a release are what a held key sends when it repeats. Twenty arrive, fifteen
  // fit and five are dropped.
  for (int i = 0; i < 20; ++i) pc.KeyByte(0x1E);
  const std::vector<uint16_t> keys = BufferedKeys(pc);
  EXPECT_EQ(keys.size(), 15u);
  // Full: the tail stands in the last slot, the next one (wrapped) being the head's.
  EXPECT_EQ(BdaWord(pc, 0x1C), 0x3C);
  EXPECT_EQ(BdaWord(pc, 0x1A), 0x1E);
  // Flushing as the program does makes room again.
  pc.Inspect([&] { pc.WriteWord(bda::kLinear + 0x1C, pc.ReadWord(bda::kLinear + 0x1A)); });
  // The flush set the tail back to the head at 1Eh without erasing the slots. The old words are
  // still in memory but outside the ring, so only the new key, b, is found.
  pc.KeyByte(0x30);
  EXPECT_EQ(BufferedKeys(pc), (std::vector<uint16_t>{0x3062}));
}

// A global because the handler is registered as a plain function pointer, which cannot carry
// captured state.
int gUserTicks = 0;
void CountUserTick() { ++gUserTicks; }

TEST(BiosTimerInterrupt, CountsTicksCallsInt1CAndSendsEoi) {
  VirtualPc pc(BoardOptions());
  gUserTicks = 0;
  // RegisterHandler yields an address that can stand in a vector; the BIOS's timer handler then
  // reaches the function through INT 1Ch on every tick.
  pc.Inspect([&] { pc.SetVector(0x1C, pc.RegisterHandler(&CountUserTick)); });
  // Channel 0 runs with divisor 65536 from power-on: three periods are three ticks, and the
  // second and third come only if the first handler ended its interrupt.
  pc.Advance(3 * 65536);
  EXPECT_EQ(BdaWord(pc, 0x6C), 3);
  EXPECT_EQ(BdaWord(pc, 0x6E), 0);
  EXPECT_EQ(gUserTicks, 3);
  EXPECT_EQ(pc.pic.Isr(), 0);
}

// Like Video, but also passes on whether the service handled the function. A caller that doesn't
// need that leaves ok null.
Registers Time(VirtualPc& pc, Registers r, bool* ok = nullptr) {
  pc.RunAsProgram([&] {
    const bool done = pc.bios().TimeService(r);
    if (ok != nullptr) *ok = done;
  });
  return r;
}

TEST(BiosTime, RealTimeClockRunsWithTheMachineAndSetsTheTickCountAtPowerOn) {
  VirtualPc pc(BoardOptions(true, 13 * 3600 + 59 * 60 + 58));  // 13:59:58
  // 50,398 s into the day: 50,398 x 1,573,040 / 86,400 ticks.
  EXPECT_EQ(BdaWord(pc, 0x6C) | uint32_t{BdaWord(pc, 0x6E)} << 16, 917570u);
  bool ok = false;
  // DX starts as FFFFh so that a daylight saving byte left unwritten would show up as FFh instead
  // of 00h.
  Registers r = Time(pc, Registers{0x0200, 0, 0, 0xFFFF}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.cx, 0x1359);  // BCD hours, minutes
  EXPECT_EQ(r.dx, 0x5800);  // BCD seconds, no daylight saving
  // 13:59:58 plus 2.5 seconds is 14:00:00.5. The clock reports whole seconds, so the carry reaches
  // the hours and the seconds read 00.
  pc.Advance(VirtualPc::MillisecondsToClocks(2500));
  r = Time(pc, Registers{0x0200, 0, 0, 0});
  EXPECT_EQ(r.cx, 0x1400);
  EXPECT_EQ(r.dx, 0x0000);
}

TEST(BiosTime, RealTimeClocksDateTurnsAtItsMidnight) {
  // One second before midnight on the last day of 1999, so a single step has to carry through day,
  // month, year and century.
  Options options = BoardOptions(true, 23 * 3600 + 59 * 60 + 59);
  options.rtcStartDate = CalendarDate{1999, 12, 31};
  VirtualPc pc(options);
  bool ok = false;
  Registers r = Time(pc, Registers{0x0400, 0, 0xFFFF, 0xFFFF}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.cx, 0x1999);  // BCD century, year
  EXPECT_EQ(r.dx, 0x1231);  // BCD month, day
  pc.Advance(VirtualPc::MillisecondsToClocks(1500));
  r = Time(pc, Registers{0x0400, 0, 0, 0});
  EXPECT_EQ(r.cx, 0x2000);
  EXPECT_EQ(r.dx, 0x0101);
  // The time of day has wrapped along with the date: half a second past midnight reads as 00:00.
  EXPECT_EQ(Time(pc, Registers{0x0200, 0, 0, 0}).cx, 0x0000);
}

TEST(BiosTime, TickCountIsReadAndSetWithTheMidnightFlag) {
  VirtualPc pc(BoardOptions());
  // Function 01h takes the count in CX:DX with the high word in CX, and function 00h returns it in
  // the same way.
  Time(pc, Registers{0x0100, 0, 0x0012, 0x3456});
  // Raised by hand after the count is set, so the test does not depend on what setting the count
  // does to the flag.
  pc.Inspect([&] { pc.WriteByte(bda::kLinear + bda::kMidnight, 1); });
  Registers r = Time(pc, Registers{0x0000, 0, 0, 0});
  EXPECT_EQ(r.cx, 0x0012);
  EXPECT_EQ(r.dx, 0x3456);
  EXPECT_EQ(machine::Low(r.ax), 1);
  r = Time(pc, Registers{0x0000, 0, 0, 0});
  EXPECT_EQ(machine::Low(r.ax), 0);  // the read cleared it
  bool ok = true;
  Time(pc, Registers{0x0700, 0, 0, 0}, &ok);  // the alarm: not here
  EXPECT_FALSE(ok);
}

TEST(BiosVideo, DisplayCombinationOnlyOnAVga) {
  {
    VirtualPc pc(BoardOptions(true));
    // Distinct values in each register, so the test can tell a register left alone from one that
    // was written.
    const Registers r = Video(pc, Registers{0x1A00, 0x1234, 0x5678, 0x9ABC});
    // AL echoing 1Ah is how a program learns that the function exists; BL = 08h then names a VGA
    // with a colour display.
    EXPECT_EQ(machine::Low(r.ax), 0x1A);
    EXPECT_EQ(machine::Low(r.bx), 0x08);
    EXPECT_EQ(r.cx, 0x5678);
  }
  {
    VirtualPc pc(BoardOptions(false));
    const Registers r = Video(pc, Registers{0x1A00, 0x1234, 0x5678, 0x9ABC});
    // An EGA BIOS doesn't know this function, and the untouched registers are what tells a program
    // so.
    EXPECT_EQ(r.ax, 0x1A00);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.cx, 0x5678);
    EXPECT_EQ(r.dx, 0x9ABC);
  }
}

TEST(BiosVideo, BlinkIntensityTogglesAttributeModeBit3) {
  VirtualPc pc(BoardOptions());
  EXPECT_TRUE(pc.vga.Blinking());
  const uint8_t before = pc.vga.AttributeRegister(0x10);
  // BL = 0 selects sixteen bright backgrounds, BL = 1 blinking characters.
  Video(pc, Registers{0x1003, 0x0000, 0, 0});
  EXPECT_FALSE(pc.vga.Blinking());
  EXPECT_EQ(pc.vga.AttributeRegister(0x10), before & ~0x08);
  // The attribute controller's index write also carries the display enable bit, 20h. Changing a
  // register without setting that bit again afterwards would leave the screen blank.
  EXPECT_TRUE(pc.vga.PaletteEnabled());
  Video(pc, Registers{0x1003, 0x0001, 0, 0});
  EXPECT_TRUE(pc.vga.Blinking());
  EXPECT_EQ(pc.vga.AttributeRegister(0x10), before);
}

TEST(BiosVideo, CursorShapeGoesToCrtcAndDataArea) {
  VirtualPc pc(BoardOptions());
  Video(pc, Registers{0x0100, 0, 0x2000, 0});
  EXPECT_EQ(BdaWord(pc, 0x60), 0x2000);
  // Bit 5 of the cursor start register turns the cursor off, the usual way for a program to hide
  // it.
  EXPECT_EQ(pc.vga.CursorStart() & 0x20, 0x20);
  Video(pc, Registers{0x0100, 0, 0x0D0E, 0});
  EXPECT_EQ(pc.vga.CursorStart(), 0x0D);
  EXPECT_EQ(pc.vga.CursorEnd(), 0x0E);
  const Registers r = Video(pc, Registers{0x0300, 0, 0, 0});
  EXPECT_EQ(r.cx, 0x0D0E);
}

TEST(BiosVideo, CursorPositionSetAndGet) {
  VirtualPc pc(BoardOptions());
  // DH is the row and DL the column: 0Ch is 12 and 22h is 34, which is cell 12 x 80 + 34 = 994.
  Video(pc, Registers{0x0200, 0x0000, 0, 0x0C22});  // row 12, column 34
  EXPECT_EQ(BdaWord(pc, 0x50), 0x0C22);
  EXPECT_EQ(pc.vga.CursorLocation(), 12 * 80 + 34);
  const Registers r = Video(pc, Registers{0x0300, 0x0000, 0, 0});
  EXPECT_EQ(r.dx, 0x0C22);
  // Another page keeps its own position and leaves the hardware cursor alone.
  Video(pc, Registers{0x0200, 0x0100, 0, 0x0101});
  // Each page has its own word from 50h on, so page 1 is at 50h + 2.
  EXPECT_EQ(BdaWord(pc, 0x52), 0x0101);
  EXPECT_EQ(pc.vga.CursorLocation(), 12 * 80 + 34);
}

// Dirties the screen as the program does: cells, the glyphs C0h-CFh in plane 2, palette 1.
void Scribble(VirtualPc& pc) {
  pc.Inspect([&] {
    // 4000 bytes are the 80 x 25 cells of page 0, each a character followed by its attribute.
    for (uint32_t i = 0; i < 4000; i += 2) {
      pc.WriteByte(0xB8000 + i, 'X');
      pc.WriteByte(0xB8000 + i + 1, 0x1F);
    }
    // Opens the font memory: writes go to plane 2 only, odd/even addressing is turned off, and the
    // graphics controller's window moves to A0000h.
    pc.Out(port::kSequencerIndex, 0x02);
    pc.Out(port::kSequencerData, 0x04);
    pc.Out(port::kSequencerIndex, 0x04);
    pc.Out(port::kSequencerData, 0x07);
    pc.Out(port::kGraphicsIndex, 0x04);
    pc.Out(port::kGraphicsData, 0x02);
    pc.Out(port::kGraphicsIndex, 0x05);
    pc.Out(port::kGraphicsData, 0x00);
    pc.Out(port::kGraphicsIndex, 0x06);
    pc.Out(port::kGraphicsData, 0x04);
    // Every character has 32 bytes in plane 2 whatever the font's height, so C0h starts at C0h x
    // 32 = 1800h.
    for (uint32_t i = 0xC0 * 32; i < 0xD0 * 32; ++i) pc.WriteByte(0xA0000 + i, 0xAA);
    // Returns to text addressing: planes 0 and 1, odd/even on, window at B8000h. Without this,
    // later cell writes would not reach the screen.
    pc.Out(port::kSequencerIndex, 0x02);
    pc.Out(port::kSequencerData, 0x03);
    pc.Out(port::kSequencerIndex, 0x04);
    pc.Out(port::kSequencerData, 0x03);
    pc.Out(port::kGraphicsIndex, 0x04);
    pc.Out(port::kGraphicsData, 0x00);
    pc.Out(port::kGraphicsIndex, 0x05);
    pc.Out(port::kGraphicsData, 0x10);
    pc.Out(port::kGraphicsIndex, 0x06);
    pc.Out(port::kGraphicsData, 0x0E);
    // Reading the input status resets the attribute controller's flip-flop. Index and data share
    // one port, so the next write must be known to be an index.
    pc.In(port::kInputStatus1Colour);
    pc.Out(port::kAttributeController, 0x01);
    pc.Out(port::kAttributeController, 0x08);
    // An index write with bit 5 set turns the display back on after the palette access.
    pc.Out(port::kAttributeController, 0x20);
  });
  // Makes sure the damage took effect; otherwise the mode set test could pass with nothing to
  // restore.
  ASSERT_EQ(pc.vga.PlaneByte(2, 0xC0 * 32), 0xAA);
  ASSERT_EQ(pc.vga.PaletteRegister(1), 0x08);
}

TEST(BiosVideo, ModeSet3ClearsPage0AndRestoresFontAndPalette) {
  for (bool vga : {true, false}) {
    SCOPED_TRACE(vga ? "VGA" : "EGA");
    VirtualPc pc(BoardOptions(vga));
    Scribble(pc);
    // The cursor and the blink mode are moved off their defaults too, so the checks after the mode
    // set prove they were restored.
    Video(pc, Registers{0x0200, 0, 0, 0x0A05});
    Video(pc, Registers{0x1003, 0x0000, 0, 0});
    Video(pc, Registers{0x0003, 0, 0, 0});

    // Counting the wrong cells gives one failure line instead of up to 2000.
    int wrongCells = 0;
    pc.Inspect([&] {
      for (uint32_t i = 0; i < 4000; i += 2) {
        wrongCells += pc.ReadByte(0xB8000 + i) != 0x20 || pc.ReadByte(0xB8000 + i + 1) != 0x07;
      }
    });
    EXPECT_EQ(wrongCells, 0);
    EXPECT_EQ(pc.vga.PaletteRegister(1), 0x01);
    EXPECT_TRUE(pc.vga.Blinking());
    EXPECT_EQ(BdaWord(pc, 0x50), 0);
    EXPECT_EQ(BdaByte(pc, 0x49), 3);

    const int height = vga ? 16 : 14;
    const uint8_t* font = vga ? kRomFont8x16 : kRomFont8x14;
    int wrongLines = 0;
    // C0h, C4h and CFh lie in the scribbled range; 41h and DBh lie outside it and must be right as
    // well.
    for (int character : {0x41, 0xC0, 0xC4, 0xCF, 0xDB}) {
      for (int line = 0; line < 32; ++line) {
        // The ROM font is packed at height bytes a character, while plane 2 has 32 a character;
        // the lines below the glyph must be zero.
        const uint8_t want = line < height ? font[character * height + line] : 0;
        wrongLines += pc.vga.PlaneByte(2, static_cast<uint16_t>(character * 32 + line)) != want;
      }
    }
    EXPECT_EQ(wrongLines, 0);
    // The font is really there, not all zero.
    EXPECT_NE(pc.vga.PlaneByte(2, 0xDB * 32 + 4), 0);
    // Text mode addressing is back: a cell write shows in plane 0.
    pc.Inspect([&] { pc.WriteByte(0xB8000, 'Q'); });
    EXPECT_EQ(pc.vga.PlaneByte(0, 0), 'Q');
  }
}

TEST(BiosVideo, TeletypeWritesAtTheCursorAndScrollsAtTheBottom) {
  VirtualPc pc(BoardOptions());
  // AH = 0Eh with the character in AL; BX = 0007h is page 0 and colour 7.
  auto put = [&](uint8_t c) { Video(pc, Registers{machine::Word(0x0E, c), 0x0007, 0, 0}); };
  auto cell = [&](int row, int column) {
    uint8_t c = 0;
    pc.Inspect([&] { c = pc.ReadByte(0xB8000 + 2 * (row * 80 + column)); });
    return c;
  };
  Video(pc, Registers{0x0200, 0, 0, 0x1700});  // row 23
  // The backspace only moves the cursor left, so c replaces b. The first line feed goes from row
  // 23 to row 24, and the second, on the bottom row, scrolls.
  for (uint8_t c : std::string("ab\bc\r\nd\r\ne")) put(c);
  // "ac" on row 23, then "d" on row 24, then the screen moved up for "e".
  EXPECT_EQ(cell(22, 0), 'a');
  EXPECT_EQ(cell(22, 1), 'c');
  EXPECT_EQ(cell(23, 0), 'd');
  EXPECT_EQ(cell(24, 0), 'e');
  // The rest of the row that scrolled in is blank, not a copy of the old bottom row.
  EXPECT_EQ(cell(24, 1), ' ');
  EXPECT_EQ(BdaWord(pc, 0x50), 0x1801);
  EXPECT_EQ(pc.vga.CursorLocation(), 24 * 80 + 1);
}

}  // namespace
}  // namespace vpc
