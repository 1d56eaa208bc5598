#include "app/dos_shell.h"

#include "app/command_loop.h"
#include "app/main_screen.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "playback/speaker_driver.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace app {

machine::FarPtr SavedKeyboardVector;
uint8_t KeyboardHookInstalled = 0;

namespace {}  // namespace

void KeyboardHook() {
  // The machine saves the registers and loads the data segment around a handler.
  // The same switch as F12 in the command loop, on the same flag.
  if (machine::InPort(machine::port::kKeyboardData) == machine::scan::kF12) ToggleSound();
  // The previous handler takes the byte, fills the BIOS buffer and sends the end of interrupt.
  machine::ChainInterrupt(SavedKeyboardVector);
}

void RunDosShell() {
  SavedKeyboardVector = machine::GetVector(machine::kKeyboardVector);
  machine::SetVector(machine::kKeyboardVector, machine::HandlerAddress(KeyboardHook));
  KeyboardHookInstalled = 1;
  screen::SetVideoMode(3);
  machine::DisableInterrupts();
  screen::FlushKeyboardBuffer();
  screen::SetCursorShape(screen::kCursorVisible);
  runtime::RestoreSystemVectors();

  static const char kComspec[] = "COMSPEC";
  char shell[128];
  uint16_t length = machine::GetEnvironment(kComspec, sizeof kComspec - 1, shell, sizeof shell);
  if (length > sizeof shell) length = 0;  // a name too long to be a DOS path runs nothing
  // An empty command tail: no characters, then CR.
  static const uint8_t kEmptyTail[] = {0, 0x0D};
  // Its exit code is not looked at; interrupts are enabled again when it returns.
  if (machine::Execute(shell, static_cast<uint8_t>(length), kEmptyTail) == machine::kDosOk) {
    // A child that set the system timer's rate for itself (back to the standard 18.2 Hz at its
    // exit, as most do, or another QUARN ended in the shell) would leave the sound playing at
    // that rate instead of the speed last chosen. One that never started changed nothing, and
    // the tick goes on undisturbed.
    playback::SetTickDivisor(playback::TickDivisor);
  }

  runtime::TakeOverSystemVectors();
  screen::FlushKeyboardBuffer();
  // The child may have left a graphics mode, 40 columns or 50 rows, where the main screen
  // drawn into text memory would show as nothing the user could read.
  screen::SetVideoMode(3);
  DrawMainScreen();
  screen::SetBlinking(false);
  screen::SetCursorShape(screen::kCursorHidden);
  ShellRequested = 0;
  QuitRequested = 0;
  machine::SetVector(machine::kKeyboardVector, SavedKeyboardVector);
  KeyboardHookInstalled = 0;
}

}  // namespace app
