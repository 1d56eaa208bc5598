// The program's start, its one command loop and its shutdown.
#pragma once

#include <stdint.h>

#include "machine/machine.h"
#include "runtime/heap.h"
#include "screen/menu_bar.h"

namespace app {

// Command codes: the scan code of each command's hot key.
enum CommandCode : uint8_t {
  kCommandNone = 0x00,
  kCommandMenu = 0x01,          // Escape
  kCommandHighQuality = 0x02,   // 1
  kCommandEqualizer = 0x03,     // 2
  kCommandDemo = 0x04,          // 3
  kCommandAbout = 0x05,         // 4
  kCommandVersion = 0x07,       // 6
  kCommandRedraw = 0x08,        // 7
  kCommandShell = 0x20,         // D
  kCommandLoadData = 0x3D,      // F3
  kCommandSpeedVolume = 0x3E,   // F4
  kCommandDirection = 0x40,     // F6
  kCommandQuit = 0x44,          // F10
  kCommandSound = 0x58,         // F12
};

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
// The BIOS's time-of-day count from the real-time clock: it stood still while our tick handlers
// had the timer, as they do not chain to the BIOS's.
void SetBiosClockFromRtc();
// The exit procedure while the sound plays: the timer's vector and rate, the keyboard vector
// (while the shell's hook is in), the interrupt mask and the BIOS clock go back, so that a
// fatal stop leaves DOS no handler in freed memory.
void RestoreMachine();

}  // namespace app
