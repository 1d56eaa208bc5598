// The virtual PC's BIOS: the data area and vector table as a PC BIOS leaves them at power-on,
// the video service (interrupt 10h), and the default timer (08h) and keyboard (09h) handlers.
//
// What the video service knows:
//   AH=00h set mode. Modes 0-3 (AL bit 7, "keep the screen", is not honoured) all give 80x25
//          colour text mode 3: text memory cleared to spaces in 07h, the ROM font in plane 2
//          (8x16 on a VGA, 8x14 on an EGA), the default palette, blinking on, cursor at 0,0
//          on every page. Other modes are not modelled and change nothing.
//          The cursor shape after a mode set is the cell's own last two lines, stored as such
//          in 0040:0060h: 0D0Eh with 16-line cells, 0B0Ch with 14-line cells. (A real VGA BIOS
//          stores the CGA value 0607h and translates; this one does not translate, so the word
//          always says what the CRTC shows.)
//   AH=01h set cursor shape from CX, unchanged into CRTC 0Ah/0Bh and 0040:0060h (CH bit 5 hides).
//   AH=02h/03h set/get the cursor position of page BH (03h also returns the shape in CX).
//   AH=0Eh teletype output of AL on the active page (BEL, BS, LF and CR act; the screen scrolls
//          up at the bottom row, the new row taking the attribute under the cursor).
//   AH=0Fh get mode: AL mode, AH columns, BH active page.
//   AX=1003h BL=0 bright backgrounds, BL=1 blinking (attribute mode control bit 3).
//   AH=1Ah  display combination: on a VGA, AL=1Ah and BX=0008h (VGA with colour display); an
//          EGA BIOS has no such service and leaves the registers as they were.
//   Anything else returns with the registers unchanged.
//
// The time-of-day service (interrupt 1Ah) knows:
//   AH=00h read the tick count into CX:DX, and AL the midnight flag (cleared by the read).
//   AH=01h set the tick count from CX:DX (the midnight flag cleared).
//   AH=02h read the real-time clock: CH hours, CL minutes, DH seconds in BCD, DL 0 (no daylight
//          saving), carry clear. The clock is the time of day at power-on (Options) plus the
//          machine's clock; at power-on the tick count is set from it, as a PC's BIOS does.
//   AH=04h read the real-time clock's date: CH century, CL year, DH month, DL day in BCD, carry
//          clear. The date is the one at power-on (Options) and turns at the clock's midnights.
//   Anything else sets the carry flag.
//
// The handlers run in interrupt context; the video service on the program thread.
#pragma once

#include <stdint.h>

#include "machine/machine.h"
#include "vpc/keyboard_layout.h"
#include "vpc/virtual_pc.h"

namespace vpc {

// Days after 1 January 1970, and back.
int32_t DayNumber(const CalendarDate& date);
CalendarDate DateOfDay(int32_t day);

class Bios {
 public:
  // Where the firmware's entry points live in segment F000h (an AT's addresses).
  static constexpr uint16_t kTimerEntry = 0xFEA5;
  static constexpr uint16_t kKeyboardEntry = 0xE987;
  static constexpr uint16_t kIretEntry = 0xFF53;

  explicit Bios(VirtualPc& pc);
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // The data area, all 256 vectors (08h and 09h to the handlers below, every other one to an
  // IRET) and a mode set 3. Run with the program suspended.
  void PowerOn();

  // Interrupt 10h.
  void VideoService(machine::Registers& registers);
  // Interrupt 1Ah; false when it sets the carry flag.
  bool TimeService(machine::Registers& registers);
  // The real-time clock's time of day, in seconds after midnight, and its date.
  uint32_t RtcSeconds() const;
  CalendarDate RtcDate() const;

  // The default interrupt 08h and 09h handlers (also reachable through their vectors).
  void TimerInterrupt();
  void KeyboardInterrupt();

  // Lines of a character cell: 16 on a VGA, 14 on an EGA.
  uint8_t CharacterHeight() const;

 private:
  static void TimerEntry(void* self);
  static void KeyboardEntry(void* self);
  static void IretEntry(void* self);

  void SetMode(uint8_t mode);
  void LoadFont14();
  void SetCursorShape(uint16_t shape);
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);
  void Teletype(uint8_t character);
  void ScrollUp(uint8_t attribute);
  void SetBlinking(bool on);
  void WriteCrtc(uint8_t index, uint8_t value);

  uint8_t ReadBda(uint16_t offset);
  uint16_t ReadBdaWord(uint16_t offset);
  void WriteBda(uint16_t offset, uint8_t value);
  void WriteBdaWord(uint16_t offset, uint16_t value);

  VirtualPc& pc_;
  uint32_t rtcStart_ = 0;
  int32_t rtcStartDay_ = 0;  // days after 1 January 1970
};

}  // namespace vpc
