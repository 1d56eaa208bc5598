#include "vpc/bios.h"

#include <chrono>
#include <ctime>

#include "machine/ports.h"
#include "vpc/bios_data_area.h"
#include "vpc/font/rom_font.h"
#include "vpc/virtual_pc.h"

namespace vpc {
namespace {

namespace chrono = std::chrono;
namespace port = machine::port;

constexpr uint32_t kTextLinear = 0xB8000;
constexpr uint8_t kColumns = 80;
constexpr uint8_t kRows = 25;
constexpr uint16_t kPageBytes = 4096;

// The data area seen through the board's memory, for the bookkeeping shared with the tests.
struct BoardBda {
  VirtualPc& pc;
  uint8_t ReadByte(uint16_t offset) { return pc.ReadByte(bda::kLinear + offset); }
  void WriteByte(uint16_t offset, uint8_t value) { pc.WriteByte(bda::kLinear + offset, value); }
  uint16_t ReadWord(uint16_t offset) { return pc.ReadWord(bda::kLinear + offset); }
  void WriteWord(uint16_t offset, uint16_t value) { pc.WriteWord(bda::kLinear + offset, value); }
};

}  // namespace

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

// The BIOS's own conversion: 1,573,040 ticks (1800B0h) a day.
uint32_t TicksAt(uint32_t seconds) {
  return static_cast<uint32_t>(uint64_t{seconds} * bda::kTicksPerDay / 86400);
}

}  // namespace

int32_t DayNumber(const CalendarDate& date) {
  const chrono::sys_days day{chrono::year{date.year} / chrono::month{date.month} /
                             chrono::day{date.day}};
  return static_cast<int32_t>(day.time_since_epoch().count());
}

CalendarDate DateOfDay(int32_t day) {
  const chrono::year_month_day date{chrono::sys_days{chrono::days{day}}};
  return CalendarDate{static_cast<uint16_t>(static_cast<int>(date.year())),
                      static_cast<uint8_t>(static_cast<unsigned>(date.month())),
                      static_cast<uint8_t>(static_cast<unsigned>(date.day()))};
}

Bios::Bios(VirtualPc& pc) : pc_(pc) {
  // One reading of this computer's clock for both, so that a start at midnight does not pair
  // one day's date with the next day's time.
  const std::tm local = LocalNow();
  const Options& options = pc.options();
  rtcStart_ = options.rtcStartSeconds >= 0
                  ? static_cast<uint32_t>(options.rtcStartSeconds) % 86400
                  : static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  rtcStartDay_ = DayNumber(options.rtcStartDate.year != 0
                               ? options.rtcStartDate
                               : CalendarDate{static_cast<uint16_t>(local.tm_year + 1900),
                                              static_cast<uint8_t>(local.tm_mon + 1),
                                              static_cast<uint8_t>(local.tm_mday)});
}

uint32_t Bios::RtcSeconds() const {
  return static_cast<uint32_t>((rtcStart_ + pc_.Now() / kPitHz) % 86400);
}

CalendarDate Bios::RtcDate() const {
  return DateOfDay(rtcStartDay_ + static_cast<int32_t>((rtcStart_ + pc_.Now() / kPitHz) / 86400));
}

uint8_t Bios::CharacterHeight() const { return pc_.options().vga ? 16 : 14; }

uint8_t Bios::ReadBda(uint16_t offset) { return pc_.ReadByte(bda::kLinear + offset); }
uint16_t Bios::ReadBdaWord(uint16_t offset) { return pc_.ReadWord(bda::kLinear + offset); }
void Bios::WriteBda(uint16_t offset, uint8_t value) { pc_.WriteByte(bda::kLinear + offset, value); }
void Bios::WriteBdaWord(uint16_t offset, uint16_t value) {
  pc_.WriteWord(bda::kLinear + offset, value);
}

void Bios::TimerEntry(void* self) { static_cast<Bios*>(self)->TimerInterrupt(); }
void Bios::KeyboardEntry(void* self) { static_cast<Bios*>(self)->KeyboardInterrupt(); }
void Bios::IretEntry(void*) {}

void Bios::PowerOn() {
  for (uint16_t offset = 0; offset < 0x100; ++offset) WriteBda(offset, 0);

  const machine::FarPtr timer = pc_.RegisterFirmwareHandler(kTimerEntry, &Bios::TimerEntry, this);
  const machine::FarPtr keyboard =
      pc_.RegisterFirmwareHandler(kKeyboardEntry, &Bios::KeyboardEntry, this);
  const machine::FarPtr iret = pc_.RegisterFirmwareHandler(kIretEntry, &Bios::IretEntry, this);
  for (int vector = 0; vector < 256; ++vector) {
    pc_.SetVector(static_cast<uint8_t>(vector), iret);
  }
  pc_.SetVector(machine::kTimerVector, timer);
  pc_.SetVector(machine::kKeyboardVector, keyboard);

  WriteBdaWord(bda::kEquipment, 0x0020);  // 80x25 colour display
  WriteBdaWord(bda::kMemorySizeKb, 640);
  WriteBda(bda::kKeyboardFlags1, 0);
  WriteBda(bda::kKeyboardFlags2, 0);
  WriteBda(bda::kKeyboardFlags3, KeyboardFlags::kEnhancedKeyboard);
  WriteBdaWord(bda::kKeyboardHead, bda::kKeyboardBuffer);
  WriteBdaWord(bda::kKeyboardTail, bda::kKeyboardBuffer);
  WriteBdaWord(bda::kKeyboardStart, bda::kKeyboardBuffer);
  WriteBdaWord(bda::kKeyboardEnd, bda::kKeyboardBufferEnd);
  const uint32_t ticks = TicksAt(RtcSeconds());
  WriteBdaWord(bda::kTickCount, static_cast<uint16_t>(ticks));
  WriteBdaWord(bda::kTickCount + 2, static_cast<uint16_t>(ticks >> 16));
  WriteBda(bda::kMidnight, 0);

  SetMode(3);
}

// ---- Interrupt 10h -------------------------------------------------------------------------

void Bios::VideoService(machine::Registers& r) {
  const uint8_t ah = machine::High(r.ax);
  const uint8_t al = machine::Low(r.ax);
  switch (ah) {
    case 0x00: SetMode(al & 0x7F); break;
    case 0x01: SetCursorShape(r.cx); break;
    case 0x02:
      SetCursorPosition(machine::High(r.bx), machine::High(r.dx), machine::Low(r.dx));
      break;
    case 0x03: {
      const uint8_t page = machine::High(r.bx) & 7;
      r.dx = ReadBdaWord(static_cast<uint16_t>(bda::kCursorPositions + 2 * page));
      r.cx = ReadBdaWord(bda::kCursorShape);
      break;
    }
    case 0x0E: Teletype(al); break;
    case 0x0F:
      r.ax = machine::Word(ReadBda(bda::kColumns), ReadBda(bda::kVideoMode));
      r.bx = machine::Word(ReadBda(bda::kActivePage), machine::Low(r.bx));
      break;
    case 0x10:
      if (al == 0x03 && machine::Low(r.bx) <= 1) SetBlinking(machine::Low(r.bx) == 1);
      break;
    case 0x1A:
      // The display combination service came with the VGA's BIOS; an EGA's BIOS does not know
      // it, which is how programs tell the two apart.
      if (pc_.options().vga && al <= 0x01) {
        r.ax = machine::Word(ah, 0x1A);
        if (al == 0x00) r.bx = 0x0008;
      }
      break;
    default: break;
  }
}

// ---- Interrupt 1Ah -------------------------------------------------------------------------

bool Bios::TimeService(machine::Registers& r) {
  switch (machine::High(r.ax)) {
    case 0x00:
      r.cx = ReadBdaWord(bda::kTickCount + 2);
      r.dx = ReadBdaWord(bda::kTickCount);
      r.ax = machine::Word(machine::High(r.ax), ReadBda(bda::kMidnight));
      WriteBda(bda::kMidnight, 0);
      return true;
    case 0x01:
      WriteBdaWord(bda::kTickCount + 2, r.cx);
      WriteBdaWord(bda::kTickCount, r.dx);
      WriteBda(bda::kMidnight, 0);
      return true;
    case 0x02: {
      const uint32_t seconds = RtcSeconds();
      r.cx = machine::Word(Bcd(seconds / 3600), Bcd(seconds / 60 % 60));
      r.dx = machine::Word(Bcd(seconds % 60), 0);
      return true;
    }
    case 0x04: {
      const CalendarDate date = RtcDate();
      r.cx = machine::Word(Bcd(date.year / 100), Bcd(date.year % 100));
      r.dx = machine::Word(Bcd(date.month), Bcd(date.day));
      return true;
    }
    default: return false;
  }
}

void Bios::SetMode(uint8_t mode) {
  if (mode > 3) return;
  const bool vga = pc_.options().vga;
  pc_.vga.ResetToMode3(vga ? kRomFont8x16 : nullptr);
  if (!vga) LoadFont14();

  WriteBda(bda::kVideoMode, 3);
  WriteBdaWord(bda::kColumns, kColumns);
  WriteBdaWord(bda::kPageSize, kPageBytes);
  WriteBdaWord(bda::kPageStart, 0);
  for (uint16_t page = 0; page < 8; ++page) {
    WriteBdaWord(static_cast<uint16_t>(bda::kCursorPositions + 2 * page), 0);
  }
  WriteBda(bda::kActivePage, 0);
  WriteBdaWord(bda::kCrtcBase, port::kCrtcIndexColour);
  WriteBda(bda::kModeControl, 0x29);
  WriteBda(bda::kPaletteControl, 0x30);
  WriteBda(bda::kRowsMinusOne, kRows - 1);
  WriteBdaWord(bda::kCharacterHeight, CharacterHeight());
  WriteBda(bda::kEgaInfo, 0x60);
  WriteBda(bda::kEgaSwitches, 0x09);
  WriteBda(bda::kVgaFlags, vga ? 0x11 : 0x00);

  const uint8_t last = static_cast<uint8_t>(CharacterHeight() - 2);
  SetCursorShape(machine::Word(static_cast<uint8_t>(last - 1), last));
  SetCursorPosition(0, 0, 0);
}

// The EGA's mode set loads its 14-line ROM font the way any program loads glyphs: open plane 2
// at A000h, write 32-byte slots (14 lines, the rest zero), close it again. The cells are then
// 14 lines high, so the CRTC's maximum scan line follows.
void Bios::LoadFont14() {
  Vga& vga = pc_.vga;
  auto sequencer = [&](uint8_t index, uint8_t value) {
    vga.WritePort(port::kSequencerIndex, index);
    vga.WritePort(port::kSequencerData, value);
  };
  auto graphics = [&](uint8_t index, uint8_t value) {
    vga.WritePort(port::kGraphicsIndex, index);
    vga.WritePort(port::kGraphicsData, value);
  };
  sequencer(0x02, 0x04);  // write plane 2 only
  sequencer(0x04, 0x07);  // sequential addressing
  graphics(0x04, 0x02);   // read plane 2
  graphics(0x05, 0x00);   // odd/even off
  graphics(0x06, 0x04);   // A0000h, 64 KiB
  for (uint32_t character = 0; character < 256; ++character) {
    for (uint32_t line = 0; line < 32; ++line) {
      const uint8_t bits = line < 14 ? kRomFont8x14[character * 14 + line] : 0;
      vga.WriteMemory(Vga::kWindowStart + character * 32 + line, bits);
    }
  }
  sequencer(0x02, 0x03);
  sequencer(0x04, 0x03);
  graphics(0x04, 0x00);
  graphics(0x05, 0x10);
  graphics(0x06, 0x0E);
  WriteCrtc(0x09, static_cast<uint8_t>((vga.CrtcRegister(0x09) & 0xE0) | 13));
}

void Bios::WriteCrtc(uint8_t index, uint8_t value) {
  pc_.vga.WritePort(port::kCrtcIndexColour, index);
  pc_.vga.WritePort(port::kCrtcDataColour, value);
}

void Bios::SetCursorShape(uint16_t shape) {
  WriteBdaWord(bda::kCursorShape, shape);
  WriteCrtc(0x0A, machine::High(shape) & 0x3F);
  WriteCrtc(0x0B, machine::Low(shape) & 0x1F);
}

void Bios::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  page &= 7;
  WriteBdaWord(static_cast<uint16_t>(bda::kCursorPositions + 2 * page), machine::Word(row, column));
  if (page != ReadBda(bda::kActivePage)) return;
  const uint16_t cell =
      static_cast<uint16_t>(ReadBdaWord(bda::kPageStart) / 2 + row * kColumns + column);
  WriteCrtc(0x0E, machine::High(cell));
  WriteCrtc(0x0F, machine::Low(cell));
}

void Bios::Teletype(uint8_t character) {
  const uint8_t page = ReadBda(bda::kActivePage) & 7;
  const uint16_t position = ReadBdaWord(static_cast<uint16_t>(bda::kCursorPositions + 2 * page));
  uint8_t row = machine::High(position);
  uint8_t column = machine::Low(position);
  if (row >= kRows) row = kRows - 1;
  if (column >= kColumns) column = kColumns - 1;
  const uint32_t pageLinear = kTextLinear + uint32_t{page} * kPageBytes;
  auto cell = [&](uint8_t r, uint8_t c) { return pageLinear + 2u * (r * kColumns + c); };

  bool lineFeed = false;
  switch (character) {
    case 0x07:  // bell: the speaker is the program's; a console beep is not modelled
      return;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0A: lineFeed = true; break;
    case 0x0D: column = 0; break;
    default:
      pc_.WriteByte(cell(row, column), character);
      if (++column >= kColumns) {
        column = 0;
        lineFeed = true;
      }
      break;
  }
  if (lineFeed) {
    if (row + 1 < kRows) {
      ++row;
    } else {
      // The new bottom row takes the attribute that stands under the cursor, as the BIOS's
      // teletype scroll does.
      ScrollUp(pc_.ReadByte(cell(row, column) + 1));
    }
  }
  SetCursorPosition(page, row, column);
}

void Bios::ScrollUp(uint8_t attribute) {
  const uint32_t pageLinear = kTextLinear + uint32_t{ReadBda(bda::kActivePage) & 7u} * kPageBytes;
  const uint32_t rowBytes = 2u * kColumns;
  for (uint32_t offset = 0; offset < rowBytes * (kRows - 1); ++offset) {
    pc_.WriteByte(pageLinear + offset, pc_.ReadByte(pageLinear + rowBytes + offset));
  }
  for (uint32_t column = 0; column < kColumns; ++column) {
    const uint32_t at = pageLinear + rowBytes * (kRows - 1) + 2 * column;
    pc_.WriteByte(at, ' ');
    pc_.WriteByte(at + 1, attribute);
  }
}

void Bios::SetBlinking(bool on) {
  Vga& vga = pc_.vga;
  const uint8_t mode = vga.AttributeRegister(0x10);
  const uint8_t value = static_cast<uint8_t>(on ? (mode | 0x08) : (mode & ~0x08));
  vga.ReadPort(port::kInputStatus1Colour, pc_.Now());  // the flip-flop to "index"
  vga.WritePort(port::kAttributeController,
                0x30);  // mode control, with the palette still driving the display
  vga.WritePort(port::kAttributeController, value);
}

// ---- Interrupts 08h and 09h ----------------------------------------------------------------

void Bios::TimerInterrupt() {
  BoardBda memory{pc_};
  bda::CountTick(memory);
  pc_.CallFar(pc_.GetVector(0x1C));
  pc_.Out(port::kPicCommand, port::kEndOfInterrupt);
}

void Bios::KeyboardInterrupt() {
  const uint8_t byte = pc_.In(port::kKeyboardData);
  KeyboardFlags flags;
  flags.shift = ReadBda(bda::kKeyboardFlags1);
  flags.keys = ReadBda(bda::kKeyboardFlags2);
  flags.extended = ReadBda(bda::kKeyboardFlags3);
  const std::optional<uint16_t> key = TranslateScanCode(flags, byte);
  WriteBda(bda::kKeyboardFlags1, flags.shift);
  WriteBda(bda::kKeyboardFlags2, flags.keys);
  WriteBda(bda::kKeyboardFlags3, flags.extended);
  if (key) {
    BoardBda memory{pc_};
    bda::StoreKeystroke(memory, *key);
  }
  pc_.Out(port::kPicCommand, port::kEndOfInterrupt);
}

}  // namespace vpc
