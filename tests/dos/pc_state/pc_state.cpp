// PCSTATE.EXE: what a DOSBox test reads of the machine after QUARN.EXE has ended, one line each
// (built with the DOS back-end, as QUARN.EXE is):
//   vector 08 SSSS:OOOO      the timer and keyboard vectors, and those of the divide error,
//   vector 09 SSSS:OOOO      Ctrl-Break, Ctrl-C and the critical error
//   vector 00 ... 1B, 23, 24
//   mask XX                  the interrupt controller's mask
//   timer N                  the largest count read from timer channel 0 over many reads: the
//                            divisor it counts down from (65535 or so at the standard rate)
//   ticks N                  the BIOS's time-of-day count
//   rtc HH:MM:SS             the real-time clock
//   rtcdate YYYY-MM-DD       its date
//   date YYYY-MM-DD          DOS's date
//   speaker XX               port 61h (bits 0 and 1: timer 2's gate and the speaker's data)
//   video XX                 the BIOS's video mode
//   cursor XXXX              the cursor's shape (start and end lines) as INT 10h tells it
//   keyboard XXYYZZ          the BIOS's keyboard flags at 0040:0017h, 0018h and 0096h: the
//                            shift keys it holds down and the lock keys' states
// With a command tail of eight digits, YYYYMMDD, it first sets DOS's date to that day (DOSBox
// has no DATE command); a date DOS refuses leaves its date as it was.
#include "dos/line_text.h"
#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

using dos::AppendDecimal;
using dos::AppendHex;
using dos::AppendText;

void Line(const char* begin, const char* end) {
  machine::ConsoleWriteLine(begin, static_cast<uint16_t>(end - begin));
}

void Vector(uint8_t number) {
  const machine::FarPtr v = machine::GetVector(number);
  char line[32];
  char* end = AppendText(line, "vector ");
  end = AppendHex(end, number, 2);
  end = AppendText(end, " ");
  end = AppendHex(end, v.segment, 4);
  end = AppendText(end, ":");
  end = AppendHex(end, v.offset, 4);
  Line(line, end);
}

char* AppendDate(char* out, uint16_t year, uint8_t month, uint8_t day) {
  out = AppendDecimal(out, year);
  out = AppendText(out, "-");
  out = AppendDecimal(AppendText(out, month < 10 ? "0" : ""), month);
  out = AppendText(out, "-");
  return AppendDecimal(AppendText(out, day < 10 ? "0" : ""), day);
}

void SetDateFromCommandTail() {
  char tail[16];
  uint8_t length = machine::GetCommandTail(tail, sizeof tail);
  const char* digits = tail;
  while (length > 0 && *digits == ' ') {
    ++digits;
    --length;
  }
  if (length != 8) return;
  uint32_t value = 0;
  for (uint8_t i = 0; i < 8; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return;
    value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
  }
  machine::SetDate(static_cast<uint16_t>(value / 10000), static_cast<uint8_t>(value / 100 % 100),
                   static_cast<uint8_t>(value % 100));
}

}  // namespace

void ProgramMain() {
  SetDateFromCommandTail();

  static const uint8_t kVectors[] = {
      machine::kTimerVector, machine::kKeyboardVector, 0x00, 0x1B, 0x23, 0x24};
  for (uint8_t number : kVectors) Vector(number);

  char line[40];
  char* end = AppendText(line, "mask ");
  end = AppendHex(end, machine::InPort(machine::port::kPicMask), 2);
  Line(line, end);

  uint16_t largest = 0;
  for (uint32_t i = 0; i < 100000; ++i) {
    machine::OutPort(machine::port::kTimerControl, 0x00);  // latch channel 0
    const uint8_t low = machine::InPort(machine::port::kTimer0);
    const uint16_t count = machine::Word(machine::InPort(machine::port::kTimer0), low);
    if (count > largest) largest = count;
  }
  end = AppendDecimal(AppendText(line, "timer "), largest);
  Line(line, end);

  machine::Registers r{};
  r.ax = 0x0000;
  machine::TimeBios(r);
  end = AppendDecimal(AppendText(line, "ticks "), uint32_t{r.cx} << 16 | r.dx);
  Line(line, end);

  r = machine::Registers{};
  r.ax = 0x0200;
  machine::TimeBios(r);
  end = AppendText(line, "rtc ");
  end = AppendHex(end, machine::High(r.cx), 2);
  end = AppendText(end, ":");
  end = AppendHex(end, machine::Low(r.cx), 2);
  end = AppendText(end, ":");
  end = AppendHex(end, machine::High(r.dx), 2);
  Line(line, end);

  // The clock's BCD digits read as hexadecimal are its decimal ones.
  r = machine::Registers{};
  r.ax = 0x0400;
  machine::TimeBios(r);
  end = AppendText(line, "rtcdate ");
  end = AppendHex(end, r.cx, 4);
  end = AppendText(end, "-");
  end = AppendHex(end, machine::High(r.dx), 2);
  end = AppendText(end, "-");
  end = AppendHex(end, machine::Low(r.dx), 2);
  Line(line, end);

  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  machine::GetDate(year, month, day);
  Line(line, AppendDate(AppendText(line, "date "), year, month, day));

  end = AppendHex(AppendText(line, "speaker "), machine::InPort(machine::port::kSpeakerControl), 2);
  Line(line, end);

  r = machine::Registers{};
  r.ax = 0x0F00;
  machine::VideoBios(r);
  end = AppendHex(AppendText(line, "video "), machine::Low(r.ax) & 0x7F, 2);
  Line(line, end);

  r = machine::Registers{};
  r.ax = 0x0300;
  machine::VideoBios(r);
  end = AppendHex(AppendText(line, "cursor "), r.cx, 4);
  Line(line, end);

  namespace bda = machine::bda;
  static const uint16_t kKeyboardFlags[] = {bda::kKeyboardFlags1, bda::kKeyboardFlags2,
                                            bda::kKeyboardFlags3};
  end = AppendText(line, "keyboard ");
  for (uint16_t offset : kKeyboardFlags) {
    end = AppendHex(end, machine::PeekByte(bda::kSegment, offset), 2);
  }
  Line(line, end);

  machine::Exit(0);
}
