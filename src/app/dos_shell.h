// The DOS command shell with the sound playing on (command 20h).
#pragma once

#include "machine/machine.h"

namespace app {

// The keyboard vector found when the shell started; the hook chains to it.
extern machine::FarPtr SavedKeyboardVector;
// 1 while KeyboardHook is the interrupt 09h handler.
extern uint8_t KeyboardHookInstalled;

// Runs the command interpreter named by COMSPEC and redraws the screen when it ends; clears
// ShellRequested and QuitRequested.
void RunDosShell();

// The interrupt 09h handler while the shell runs: F12 switches the speaker, then the key goes
// on to the previous handler like any other.
void KeyboardHook();

}  // namespace app
