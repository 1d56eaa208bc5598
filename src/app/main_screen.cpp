#include "app/main_screen.h"

#include "app/command_line.h"
#include "app/command_loop.h"
#include "app/key_waits.h"
#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "screen/glyph_set.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace app {

using runtime::PStr;

namespace port = machine::port;

namespace {

// While the keyboard's interrupt is masked the BIOS sees no key, so a Shift, Ctrl or Alt held on
// the way in (Shift+1, Alt+1) and let go meanwhile would stay down for it: the DOS shell and,
// after the run, the DOS prompt would type shifted or control characters, or under Alt nothing
// at all, until that key was pressed again. So before its interrupt comes back the BIOS is told
// that no key is held and no prefix byte is pending; the lock keys stay on or off, as their
// lights show them.
void ForgetKeysHeld() {
  namespace bda = machine::bda;
  constexpr uint8_t kShiftsHeld = 0x0F;    // right and left Shift, either Ctrl, either Alt
  constexpr uint8_t kKeysHeld = 0xF7;      // all but bit 3, the Pause key's hold
  constexpr uint8_t kExtendedHeld = 0x0F;  // E1h or E0h last, right Ctrl, right Alt
  const auto clear = [](uint16_t offset, uint8_t bits) {
    const uint8_t flags = machine::PeekByte(bda::kSegment, offset);
    machine::PokeByte(bda::kSegment, offset, static_cast<uint8_t>(flags & ~bits));
  };
  clear(bda::kKeyboardFlags1, kShiftsHeld);
  clear(bda::kKeyboardFlags2, kKeysHeld);
  clear(bda::kKeyboardFlags3, kExtendedHeld);
}

}  // namespace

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
  ForgetKeysHeld();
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
