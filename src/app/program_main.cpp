// The program's entry: start-up in its fixed order, then the command loop and the shutdown.

#include "app/command_line.h"
#include "app/command_loop.h"
#include "app/loading_window.h"
#include "app/main_screen.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "playback/sample_chain.h"
#include "playback/speaker_driver.h"
#include "runtime/heap.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace app {
namespace {

// Exit codes of the early ends; the normal end exits with 0.
constexpr uint8_t kExitStartFailure = 1;  // the file cannot be opened or does not fit
constexpr uint8_t kExitUsage = 2;

void WriteLine(const runtime::PString& line) { machine::ConsoleWriteLine(line.text, line.length); }

// The cursor as the user's prompt had it, for an early end to give back.
uint16_t gCursorFound = screen::kCursorVisible;

// An early end comes before anything is drawn (or, for a load that ran out of memory half way,
// after the loader gave the console back with a mode set). Only what InitScreen changed is
// undone: blinking back on and the cursor as it was found, so the user's prompt looks as before
// (a fixed shape of its own would move it on an EGA, whose cells are 14 lines high).
void GiveBackConsole() {
  screen::SetBlinking(true);
  screen::SetCursorShape(gCursorFound);
}

[[noreturn]] void EndEarly(uint8_t code) {
  GiveBackConsole();
  runtime::Halt(code);
}

}  // namespace

void StartUp() {
  runtime::RuntimeStart();
  gCursorFound = screen::CursorShape();
  screen::InitScreen();
  // Too little memory for the menus ends the program with the run-time's fatal stop, before
  // anything is drawn: the prompt gets its cursor back then too.
  runtime::SetExitProcedure(GiveBackConsole);
  HeapMark = runtime::HeapGetMark();
  MainMenuBar = BuildMainMenu();
  runtime::SetExitProcedure(nullptr);
}

}  // namespace app

void ProgramMain() {
  using namespace app;
  StartUp();

  const runtime::PString name = FirstArgument();
  if (name.length == 0) {
    runtime::PString first = runtime::PStr("Quarnelvox. ");
    runtime::Append(first, runtime::PStr(kMakersNotice));
    WriteLine(first);
    WriteLine(runtime::PStr("Usage:  QUARN FileName.Ext"));
    EndEarly(kExitUsage);
  }

  switch (playback::LoadSampleFile(name, kLoadingWindow)) {
    case playback::LoadNoMemory:
      WriteLine(runtime::PStr("No Memory Avaible to Load File."));
      EndEarly(kExitStartFailure);
    case playback::LoadOpenError:
      WriteLine(runtime::PStr("File Open Error."));
      EndEarly(kExitStartFailure);
    case playback::LoadOk: break;
  }

  playback::StartPlayback();
  QuitRequested = 0;
  ShellRequested = 0;
  BackPlayOn = 0;
  SavedTimerVector = machine::GetVector(machine::kTimerVector);
  SavedInterruptMask = machine::InPort(machine::port::kPicMask);
  runtime::SetExitProcedure(RestoreMachine);
  machine::SetVector(machine::kTimerVector, machine::HandlerAddress(playback::ForwardTick));

  CommandLoop();
  Shutdown();  // exit code 0
}
