#include "app/dos_shell.h"

#include "app/command_loop.h"

namespace app {

// Placeholder: the shell itself (child process, keyboard hook, redraw) is being written
// separately. Until then it only clears the two flags, as the shell does when it returns.
void RunDosShell() {
  ShellRequested = 0;
  QuitRequested = 0;
}

}  // namespace app
