#include "app/text_pages.h"

#include "app/key_waits.h"
#include "machine/scan_codes.h"
#include "runtime/pstring.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace app {

using runtime::PStr;

namespace {

constexpr char kLineFeed = '\x0A';
constexpr uint8_t kMaxScan = 80;

constexpr uint8_t kVersionLines = 13;
constexpr uint8_t kVersionOffset = 3;
constexpr uint8_t kVersionAttr = 0x9B;  // light cyan on bright blue
constexpr uint8_t kAboutLines = 10;
constexpr uint8_t kAboutAttr = 0x6E;  // yellow on brown
// Bright white on brown, with a blue title on the white bar.
constexpr screen::WindowColours kAboutWindow{6, 15, 1};

}  // namespace

const TextPage VersionText =
    "         Quarnelvoxette, Version 2.0.509.Beta\r\n"
    "A sample player for the PC speaker\r\n"
    "Plays raw 8-bit sound files in the background\r\n"
    "while the menus, dialogs and pages stay at hand.\r\n"
    "Forward and backward play, speaker on and off.\r\n"
    "\r\n"
    "Speed/Volume (F4) sets the tick rate of the timer.\r\n"
    "High Quality mode serves the timer interrupt alone.\r\n"
    "A DOS shell runs while the sound keeps playing.\r\n"
    "Every key is read straight from the keyboard port.\r\n"
    "Press Escape to close this page.\r\n"
    "    \r\n"
    "Quarnelvox - sound from the PC speaker\r\n";

const TextPage AboutText =
    "Quarnelvoxette\r\n"
    "A sample player for the PC speaker:\r\n"
    "raw 8-bit sound, played in the background\r\n"
    "while you work in the menus.\r\n"
    "It drives the speaker from the system timer\r\n"
    "  with speed from 5000 t/s to 12000 t/s.\r\n"
    "  Maximal size of sample is 600 Kb.\r\n"
    " And normal speed of playing is 8000 t/s.\r\n"
    "Thank you for listening!\r\n"
    "Press Escape to return.\r\n";

uint8_t LineLength(TextPosition position) {
  uint8_t length = 0;
  while (length < kMaxScan && position[length] != kLineFeed) ++length;
  return length;
}

void DrawCentredLine(uint8_t offset, uint8_t row, uint8_t attribute, TextPosition& position) {
  const int16_t start = static_cast<int16_t>(40 - LineLength(position) / 2 - offset);
  uint8_t i = 0;
  while (i < kMaxScan && position[i] != kLineFeed) {
    const uint8_t c = static_cast<uint8_t>(position[i]);
    const int16_t column = static_cast<int16_t>(start + i);
    if (DrawableChars.Contains(c) && column >= 0 && column < 80) {
      screen::PutText(static_cast<uint8_t>(column), row, attribute, runtime::PChar(position[i]));
    }
    ++i;
  }
  position += i + 1;
}

void ShowVersionPage() {
  screen::OpenWindow(7, 3, 70, static_cast<uint8_t>(screen::StatusRow - 4), screen::kUsualWindow,
                     PStr("Version"), screen::kStandardFrame);
  TextPosition position = VersionText;
  for (uint8_t n = 1; n <= kVersionLines; ++n) {
    DrawCentredLine(kVersionOffset, static_cast<uint8_t>(n + 5), kVersionAttr, position);
  }
  WaitForScanCode(machine::scan::kEscape);
  screen::CloseWindow();
}

void ShowAboutPage() {
  screen::OpenWindow(8, 4, 71, static_cast<uint8_t>(screen::StatusRow - 6), kAboutWindow,
                     PStr("Quarnelvoxette"), screen::kStandardFrame);
  TextPosition position = AboutText;
  for (uint8_t n = 1; n <= kAboutLines; ++n) {
    DrawCentredLine(0, static_cast<uint8_t>(n + 6), kAboutAttr, position);
  }
  WaitForScanCode(machine::scan::kEscape);
  screen::CloseWindow();
}

}  // namespace app
