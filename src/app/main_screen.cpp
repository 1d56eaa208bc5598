#include "app/main_screen.h"

#include "app/command_line.h"
#include "app/command_loop.h"
#include "app/key_waits.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "screen/glyph_set.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace app {

using runtime::PStr;

namespace port = machine::port;

void SetPaletteRegister(uint8_t index, uint8_t value) {
  // The status read puts the controller's flip-flop at its index state.
  machine::InPort(port::kInputStatus1Colour);
  // Bit 5 clear: the palette is released from the display while it changes.
  machine::OutPort(port::kAttributeController, index);
  machine::OutPort(port::kAttributeController, value);
  machine::OutPort(port::kAttributeController, 0x20);
}

void DrawMainScreen() {
  // A darker blue: the EGA's one-third-intensity blue in place of palette entry 1.
  SetPaletteRegister(1, 0x08);
  screen::FillScreen(0x20, 0x1F);
  screen::FillRect(0, 0, 80, 0, 0x20, 0xF0);
  if (screen::IsVga()) {
    screen::LoadGlyphs(screen::GlyphTable16, 16, screen::kFirstGlyphCode, screen::kGlyphCount);
  } else {
    screen::LoadGlyphs(screen::GlyphTable14, 14, screen::kFirstGlyphCode, screen::kGlyphCount);
  }
  screen::PutText(2, 0, 0xF0, PStr("File:"));
  screen::PutText(8, 0, 0xF9, screen::UpperCaseText(FirstArgument()));
  screen::DrawStatusLine(PStr(kMakersNotice), PStr(kProductVersion), 0xF0, 0xF4);
}

void RunHighQualityMode() {
  screen::OpenWindow(20, 3, 60, 8, screen::kUsualWindow, PStr("High Quality"),
                     screen::kStandardFrame);
  screen::PutText(26, 5, 0x9B, PStr("  High Quality Playing Mode"));
  screen::PutText(26, 6, 0x9E, PStr("Press Escape Key, to Exit Mode"));
  machine::OutPort(port::kPicMask, 0xFF);
  machine::OutPort(port::kPicMask, 0xFE);  // the timer alone
  screen::FlushKeyboardBuffer();
  WaitForScanCode(machine::scan::kEscape);
  RestoreInterruptMask();
  screen::CloseWindow();
}

void ShowEqualizerBox() {
  screen::OpenWindow(18, 3, 64, 8, screen::kUsualWindow, PStr("Equalizer"), screen::kStandardFrame);
  screen::PutText(21, 5, 0x9E, PStr("This function not avaible in this version"));
  while (machine::InPort(port::kKeyboardData) != machine::scan::kEscape) {
  }
  screen::CloseWindow();
}

}  // namespace app
