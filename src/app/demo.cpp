#include "app/demo.h"

#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "runtime/pstring.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace app {

namespace {

constexpr uint8_t kShowRow = 10;
constexpr uint8_t kLineCount = 19;
constexpr uint8_t kLastStep = 64;  // the band's last cell reaches column 79
constexpr uint8_t kBandCells = 16;
constexpr uint8_t kRetracesPerStep = 3;

}  // namespace

const TextPage DemoText =
    "Quarnelvoxette presents\r\n"
    "a sample player for the little speaker inside every PC\r\n"
    "The timer ticks thousands of times a second,\r\n"
    "and on every tick one sample becomes the width of a pulse.\r\n"
    "No sound card is needed, only the speaker\r\n"
    "that every PC has had since the very first one.\r\n"
    "The sound keeps playing while you read these lines,\r\n"
    "while the menus open and the dialogs change the speed.\r\n"
    "Press F4 to set the speed and watch the bar grow.\r\n"
    "Press F6 to play the sound backwards.\r\n"
    "Press F12 to switch the speaker off and on again.\r\n"
    "High Quality mode gives the timer the whole machine,\r\n"
    "and the DOS shell lets you work while the sound plays on.\r\n"
    "Every key is read straight from the keyboard port,\r\n"
    "every character is written straight into video memory.\r\n"
    "Sixteen colours sweep across each line you see here.\r\n"
    "Thank you for watching.\r\n"
    "Press Escape to leave the show.\r\n"
    "And now once more, from the top!\r\n";

void ColourSweep(uint8_t column, uint8_t row) {
  for (uint8_t k = 0; k < kBandCells; ++k) {
    const uint16_t offset = static_cast<uint16_t>(2 * (80 * row + column + k) + 1);
    machine::PokeByte(screen::kTextSegment, offset, SweepColours[k]);
  }
}

void SweepDelay(uint8_t n) {
  screen::FlushKeyboardBuffer();
  const uint8_t noted = machine::InPort(machine::port::kKeyboardData);
  uint8_t retraces = 0;
  do {
    screen::WaitRetrace();
    ++retraces;
  } while (retraces < n && machine::InPort(machine::port::kKeyboardData) == noted);
}

void RunDemo() {
  // A blank frame: no frame, shadow or title; the whole screen becomes spaces in 07h.
  screen::OpenWindow(0, 0, 79, 24, {0, 7, 7}, runtime::PStr(""), screen::kPlainFrame);
  uint8_t lastKey = 0;
  do {
    TextPosition position = DemoText;
    uint8_t lines = 0;
    do {
      screen::FillRect(0, kShowRow, 80, kShowRow, 0x20, 0x00);
      // Black on black: only the band makes the line visible.
      DrawCentredLine(0, kShowRow, 0x00, position);
      for (uint8_t j = 0; j <= kLastStep && lastKey != machine::scan::kEscape; ++j) {
        ColourSweep(j, kShowRow);
        SweepDelay(kRetracesPerStep);
        lastKey = machine::InPort(machine::port::kKeyboardData);
      }
      ++lines;
    } while (lastKey != machine::scan::kEscape && lines != kLineCount);
  } while (lastKey != machine::scan::kEscape);
  screen::CloseWindow();
}

}  // namespace app
