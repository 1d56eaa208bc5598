#include "app/speed_dialog.h"

#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "playback/speaker_driver.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace app {

using runtime::PStr;
using runtime::PString;

namespace {

namespace scan = machine::scan;

constexpr uint8_t kLabelAttr = 0x9E;     // yellow on light blue; also the percent texts
constexpr uint8_t kSelectedAttr = 0x2E;  // yellow on green
constexpr uint8_t kBarAttr = 0x1F;
constexpr char kFullCell = '\xDB';
constexpr char kEmptyCell = '\xB1';
constexpr uint16_t kBarCells = 40;
constexpr uint8_t kMarkCells = 8;
constexpr uint8_t kPercentField = 5;  // "100% " is the widest text

constexpr uint8_t kSpeedRow = 0;
constexpr uint8_t kVolumeRow = 1;

constexpr uint16_t kSpeedReset = 65;
constexpr uint16_t kVolumeFull = 500;
constexpr uint16_t kVolumeReset = 0;

bool IsAcceptedDialogKey(uint8_t key) {
  switch (key) {
    case scan::kEscape:
    case scan::kEnter:
    case scan::kSlash:
    case scan::kUp:
    case scan::kKeypadMinus:
    case scan::kKeypadPlus:
    case scan::kDown: return true;
    default: return false;
  }
}

// The port is taken as it stands on every pass, changed or not: a key held down keeps its make
// code there, so holding + or - goes on changing the value at the pace of the redraw.
uint8_t ReadDialogKey() {
  uint8_t key;
  do {
    screen::FlushKeyboardBuffer();
    key = machine::InPort(machine::port::kKeyboardData);
  } while (!IsAcceptedDialogKey(key));
  return key;
}

void PutPercent(uint8_t column, uint8_t row, uint16_t value, uint16_t full) {
  // A shorter text must not leave the tail of a longer one behind ("0% %" after 500 -> 0).
  screen::PutText(column, row, kLabelAttr, PStr("     ", kPercentField));
  PString text = PercentText(value, full);
  runtime::Append(text, PStr("% "));
  screen::PutText(column, row, kLabelAttr, text);
}

void PutBarCell(uint8_t column, uint8_t row, uint16_t cell, uint16_t value, uint16_t full) {
  const uint16_t fullCells = static_cast<uint16_t>(static_cast<uint16_t>(value * kBarCells) / full);
  screen::PutText(column, row, kBarAttr, runtime::PChar(cell < fullCells ? kFullCell : kEmptyCell));
}

}  // namespace

PString PercentText(uint16_t value, uint16_t full) {
  const uint16_t percent = static_cast<uint16_t>(static_cast<uint16_t>(value * 100) / full);
  return runtime::DecimalText(percent);
}

void SpeedVolumeDialog(uint16_t left, uint16_t top, uint16_t& volume, uint16_t& tickDivisor) {
  const uint8_t x = static_cast<uint8_t>(left);
  const uint8_t y = static_cast<uint8_t>(top);
  const uint8_t rowY[2] = {static_cast<uint8_t>(y + 2), static_cast<uint8_t>(y + 4)};
  const uint8_t markColumn = static_cast<uint8_t>(x + 1);  // SetAttrRun starts one to the right
  const uint8_t barColumn = static_cast<uint8_t>(x + 12);
  const uint8_t percentColumn = static_cast<uint8_t>(x + 53);

  screen::OpenWindow(x, y, static_cast<uint8_t>(x + 59), static_cast<uint8_t>(y + 6),
                     screen::kUsualWindow, PStr("Speed / Volume"), screen::kStandardFrame);
  screen::PutText(static_cast<uint8_t>(x + 3), rowY[kSpeedRow], kLabelAttr, PStr("Speed"));
  screen::PutText(static_cast<uint8_t>(x + 3), rowY[kVolumeRow], kLabelAttr, PStr("Volume"));

  uint8_t selected = kSpeedRow;
  screen::SetAttrRun(markColumn, rowY[selected], kSelectedAttr, kMarkCells);

  uint8_t key;
  do {
    const uint8_t previous = selected;

    PutPercent(percentColumn, rowY[kSpeedRow], tickDivisor, kSpeedFull);
    PutPercent(percentColumn, rowY[kVolumeRow], volume, kVolumeFull);
    for (uint16_t i = 0; i < kBarCells; ++i) {
      const uint8_t column = static_cast<uint8_t>(barColumn + i);
      PutBarCell(column, rowY[kSpeedRow], i, tickDivisor, kSpeedFull);
      PutBarCell(column, rowY[kVolumeRow], i, volume, kVolumeFull);
    }

    key = ReadDialogKey();
    if (selected == kSpeedRow) {
      switch (key) {
        case scan::kSlash:
          // Reprogrammed even when the divisor is 65 already.
          tickDivisor = kSpeedReset;
          playback::SetTickDivisor(tickDivisor);
          break;
        case scan::kKeypadPlus:
          if (tickDivisor < kSpeedFull) {
            ++tickDivisor;
            playback::SetTickDivisor(tickDivisor);
          }
          break;
        case scan::kKeypadMinus:
          if (tickDivisor > kSpeedLowest) {
            --tickDivisor;
            playback::SetTickDivisor(tickDivisor);
          }
          break;
        case scan::kDown: selected = kVolumeRow; break;
        default: break;  // Escape, Enter, cursor up: nothing here
      }
    } else {
      switch (key) {
        case scan::kSlash: volume = kVolumeReset; break;
        case scan::kKeypadPlus:
          if (volume < kVolumeFull) ++volume;
          break;
        case scan::kKeypadMinus:
          if (volume > 0) --volume;
          break;
        case scan::kUp: selected = kSpeedRow; break;
        default: break;  // Escape, Enter, cursor down: nothing here
      }
    }

    if (selected != previous) {
      screen::SetAttrRun(markColumn, rowY[previous], kLabelAttr, kMarkCells);
      screen::SetAttrRun(markColumn, rowY[selected], kSelectedAttr, kMarkCells);
    }
  } while (key != scan::kEscape);

  screen::CloseWindow();
}

}  // namespace app
