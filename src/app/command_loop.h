// The program's start, its one command loop and its shutdown.
#pragma once

#include <stdint.h>

#include "machine/machine.h"
#include "machine/scan_codes.h"
#include "runtime/heap.h"
#include "screen/menu_bar.h"

namespace app {

// Command codes: the scan code of each command's hot key.
enum CommandCode : uint8_t {
  kCommandNone = 0x00,
  kCommandMenu = machine::scan::kEscape,
  kCommandHighQuality = machine::scan::k1,
  kCommandEqualizer = machine::scan::k2,
  kCommandDemo = machine::scan::k3,
  kCommandAbout = machine::scan::k4,
  kCommandVersion = machine::scan::k6,
  kCommandRedraw = machine::scan::k7,
  kCommandShell = machine::scan::kD,
  kCommandLoadData = machine::scan::kF3,
  kCommandSpeedVolume = machine::scan::kF4,
  kCommandDirection = machine::scan::kF6,
  kCommandQuit = machine::scan::kF10,
  kCommandSound = machine::scan::kF12,
};

// The menu bar on the top line: black on bright white, the selection bright white on black,
// the boxes yellow-framed on bright blue with bright white items.
inline constexpr screen::MenuStyle kMainMenuStyle{.barAttr = 0xF0,
                                                  .barHotAttr = 0x00,
                                                  .selectAttr = 0x0F,
                                                  .boxBg = 9,
                                                  .boxFrameFg = 14,
                                                  .boxItemFg = 15};
inline constexpr uint8_t kMenuBarRow = 0;

extern uint8_t LastCommand;
extern uint8_t BackPlayOn;
extern uint8_t QuitRequested;
extern uint8_t ShellRequested;
extern runtime::HeapMark HeapMark;
extern machine::FarPtr SavedTimerVector;
extern uint8_t SavedInterruptMask;  // port 21h as found at start-up
extern runtime::Ptr<screen::MenuBar> MainMenuBar;

// The menu tree of the bar, built last to first.
runtime::Ptr<screen::MenuBar> BuildMainMenu();
// The start-up before the sound file is loaded: the run-time, the screen, the heap's mark and
// the menu tree. What it leaves free on the heap is what the sound file can have.
void StartUp();
// One command, from a key or from the menu.
void Dispatch(uint8_t command);
void ToggleDirection();  // F6
void ToggleSound();      // F12
// Passes until the quit command.
void CommandLoop();
// Gives the machine back and ends the program with exit code 0.
[[noreturn]] void Shutdown();

// Port 21h back to SavedInterruptMask (after High Quality mode, and at the end).
void RestoreInterruptMask();
// The BIOS's time-of-day count and DOS's date from the real-time clock: the count stood still
// while our tick handlers had the timer, as they do not chain to the BIOS's, and so DOS's date
// missed every midnight meanwhile.
void SetClockFromRtc();
// The exit procedure while the sound plays: the timer's vector and rate, the keyboard vector
// (while the shell's hook is in), the interrupt mask, the BIOS clock and DOS's date go back, so
// that a fatal stop leaves DOS no handler in freed memory.
void RestoreMachine();

}  // namespace app
