#include "app/command_loop.h"

#include "app/demo.h"
#include "app/dos_shell.h"
#include "app/key_waits.h"
#include "app/main_screen.h"
#include "app/speed_dialog.h"
#include "app/text_pages.h"
#include "machine/ports.h"
#include "playback/speaker_driver.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace app {

using runtime::PStr;
using screen::MakeMenuItem;
using screen::MakePullDownMenu;

uint8_t LastCommand = 0;
uint8_t BackPlayOn = 0;
uint8_t QuitRequested = 0;
uint8_t ShellRequested = 0;
runtime::HeapMark HeapMark{0};
machine::FarPtr SavedTimerVector = machine::kNullFar;
uint8_t SavedInterruptMask = 0;
runtime::Ptr<screen::MenuBar> MainMenuBar = runtime::Ptr<screen::MenuBar>::Nil();

runtime::Ptr<screen::MenuBar> BuildMainMenu() {
  using Items = runtime::Ptr<screen::MenuItem>;
  using Menus = runtime::Ptr<screen::PullDownMenu>;
  // The runs of spaces align the key hints; the item names are stored exactly like this.
  const Items about = MakeMenuItem(PStr("Quarnelvoxette"), kCommandAbout,
                                   MakeMenuItem(PStr("Version"), kCommandVersion, Items::Nil()));
  const Items file = MakeMenuItem(
      PStr("Load Data       F3"), kCommandLoadData,
      MakeMenuItem(
          PStr("Dos Shell      [D]"), kCommandShell,
          MakeMenuItem(PStr("Refresh Display"), kCommandRedraw,
                       MakeMenuItem(PStr("Quit !         F10"), kCommandQuit, Items::Nil()))));
  const Items playMode =
      MakeMenuItem(PStr("High Quality"), kCommandHighQuality,
                   MakeMenuItem(PStr("Equalizer"), kCommandEqualizer,
                                MakeMenuItem(PStr("Demo !"), kCommandDemo, Items::Nil())));
  const Items play =
      MakeMenuItem(PStr("Turn Sound On/Off   F12"), kCommandSound,
                   MakeMenuItem(PStr("Stop/Start Play     ---"), kCommandNone,
                                MakeMenuItem(PStr("Back/Normal Play     F6"), kCommandDirection,
                                             MakeMenuItem(PStr("Speed/Volume         F4"),
                                                          kCommandSpeedVolume, Items::Nil()))));
  const Menus menus = MakePullDownMenu(
      PStr("About"), about,
      MakePullDownMenu(PStr("File"), file,
                       MakePullDownMenu(PStr("PlayMode"), playMode,
                                        MakePullDownMenu(PStr("Play"), play, Menus::Nil()))));
  return screen::MakeMenuBar(menus);
}

void ToggleDirection() {
  BackPlayOn = BackPlayOn == 0 ? 1 : 0;
  // The next tick goes to the other handler, which carries on from the same position.
  if (BackPlayOn == 1) {
    screen::PutText(70, 0, 0xF8, PStr("BackPlay"));
    machine::SetVector(machine::kTimerVector, machine::HandlerAddress(playback::BackwardTick));
  } else {
    screen::PutText(70, 0, 0xF0, PStr("        "));
    machine::SetVector(machine::kTimerVector, machine::HandlerAddress(playback::ForwardTick));
  }
}

void ToggleSound() {
  const uint8_t on = playback::SoundOn.Load() == 0 ? 1 : 0;
  playback::SoundOn.Store(on);
  // The handlers keep writing samples; only the gate bits decide whether they are heard.
  const uint8_t gate = machine::InPort(machine::port::kSpeakerControl);
  machine::OutPort(machine::port::kSpeakerControl,
                   static_cast<uint8_t>(on == 1 ? (gate | 0x03) : (gate & 0xFC)));
}

void Dispatch(uint8_t command) {
  switch (command) {
    case kCommandHighQuality: RunHighQualityMode(); break;
    case kCommandEqualizer: ShowEqualizerBox(); break;
    case kCommandDemo: RunDemo(); break;
    case kCommandAbout: ShowAboutPage(); break;
    case kCommandVersion: ShowVersionPage(); break;
    case kCommandRedraw: DrawMainScreen(); break;
    case kCommandShell: ShellRequested = 1; break;
    case kCommandSpeedVolume:
      SpeedVolumeDialog(9, 3, playback::Volume, playback::TickDivisor);
      break;
    case kCommandDirection: ToggleDirection(); break;
    case kCommandQuit: QuitRequested = 1; break;
    case kCommandSound: ToggleSound(); break;
    default: break;  // F3, 00h, 01h (menu left with Escape), releases: nothing
  }
}

void CommandLoop() {
  do {
    LastCommand = WaitForKeyChange();
    if (LastCommand == kCommandMenu) {
      LastCommand = screen::RunMenuBar(kMainMenuStyle, kMenuBarRow, /*saveRow=*/true, MainMenuBar);
    }
    Dispatch(LastCommand);
    if (ShellRequested != 0) RunDosShell();
  } while (QuitRequested == 0);
}

void RestoreInterruptMask() {
  machine::OutPort(machine::port::kPicMask, SavedInterruptMask);
  machine::OutPort(machine::port::kPicMask, SavedInterruptMask);
}

void SetClockFromRtc() {
  machine::Registers r{};
  r.ax = 0x0200;
  if (!machine::TimeBios(r)) return;  // no clock to go by: the count and the date stay
  auto decimal = [](uint8_t bcd) { return static_cast<uint32_t>((bcd >> 4) * 10 + (bcd & 0x0F)); };
  const uint32_t seconds = decimal(machine::High(r.cx)) * 3600 + decimal(machine::Low(r.cx)) * 60 +
                           decimal(machine::High(r.dx));
  // The BIOS counts 1,573,040 ticks a day (18.2065 a second); in two parts, to stay in 32 bits.
  const uint32_t ticks = seconds * 18 + seconds * 17840 / 86400;
  r.ax = 0x0100;
  r.cx = static_cast<uint16_t>(ticks >> 16);
  r.dx = static_cast<uint16_t>(ticks & 0xFFFF);
  machine::TimeBios(r);

  // DOS moves its date on when the BIOS tells it a midnight has passed, which the BIOS's count,
  // standing still, never did; a run across midnight would leave DOS a day behind. The date
  // comes after the count because DOS 3.3 and later write both to the clock as they set it.
  r = machine::Registers{};
  r.ax = 0x0400;
  if (!machine::TimeBios(r)) return;
  const uint32_t year = decimal(machine::High(r.cx)) * 100 + decimal(machine::Low(r.cx));
  // DOS refuses what is no date (a clock that was never set), and keeps its own.
  machine::SetDate(static_cast<uint16_t>(year), static_cast<uint8_t>(decimal(machine::High(r.dx))),
                   static_cast<uint8_t>(decimal(machine::Low(r.dx))));
}

void RestoreMachine() {
  machine::SetVector(machine::kTimerVector, SavedTimerVector);
  if (KeyboardHookInstalled != 0) machine::SetVector(machine::kKeyboardVector, SavedKeyboardVector);
  playback::SetTickDivisor(0);
  RestoreInterruptMask();
  SetClockFromRtc();
}

void Shutdown() {
  // The steps below, in their order, put the machine back; nothing is left to do at the exit.
  runtime::SetExitProcedure(nullptr);
  machine::SetVector(machine::kTimerVector, SavedTimerVector);
  playback::SetTickDivisor(0);  // 65536: the system's standard rate
  SetClockFromRtc();
  screen::FlushKeyboardBuffer();
  screen::SetBlinking(true);
  screen::SetVideoMode(3);
  // The mask found at start-up: a line that DOS left masked stays masked.
  RestoreInterruptMask();
  const runtime::PString farewell = PStr("Have a nice Velmo !");
  machine::ConsoleWriteLine(farewell.text, farewell.length);
  runtime::HeapRelease(HeapMark);
  runtime::Halt(0);
}

}  // namespace app
