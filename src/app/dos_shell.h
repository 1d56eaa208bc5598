// The DOS command shell with the sound playing on (command 20h).
#pragma once

namespace app {

// Runs the command interpreter named by COMSPEC and redraws the screen when it ends; clears
// ShellRequested and QuitRequested.
void RunDosShell();

}  // namespace app
