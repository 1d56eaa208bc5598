// The whole program on the virtual PC: start-up messages and exit codes, the command loop's
// playback switches and boxes, and the shutdown.

#include <cstdio>
#include <string>

#include "app/command_loop.h"
#include "app/main_screen.h"
#include "machine/ports.h"
#include "playback/sample_chain.h"
#include "playback/speaker_driver.h"
#include "program_fixture.h"
#include "screen/screen_primitives.h"
#include "vpc/bios.h"
#include "vpc/dos.h"

namespace program_test {

namespace port = machine::port;
namespace {

namespace scan = machine::scan;

// How a run's machine is set up before the program starts.
struct RunSetup {
  bool record = false;
  uint8_t startMask = 0xB8;      // port 21h as found at start-up (the BIOS's mask)
  int32_t rtcStart = 10 * 3600;  // the real-time clock at power-on: 10:00:00
  vpc::ProgramRunner runner;     // the DOS shell's child
  vpc::CalendarDate rtcDate{};   // the clock's date at power-on; none: today's
};

// A run of ProgramMain with the given command tail.
class ProgramRun {
 public:
  explicit ProgramRun(const std::string& tail, bool record = false)
      : ProgramRun(tail, RunSetup{record, 0xB8, 10 * 3600, {}}) {}
  ProgramRun(const std::string& tail, const RunSetup& setup) : pc(Configured(tail, setup)) {
    pc.Inspect([&] {
      systemTimer = pc.GetVector(8);
      pc.Out(port::kPicMask, setup.startMask);
    });
    if (setup.record) pc.RecordPortWrites(true);
    pc.StartProgram(ProgramMain);
    pc.WaitUntilIdle();
  }
  static vpc::Options Configured(const std::string& tail, const RunSetup& setup) {
    vpc::Options options = OptionsFor(tail);
    options.rtcStartSeconds = setup.rtcStart;
    options.rtcStartDate = setup.rtcDate;
    options.runner = setup.runner;
    options.environment = {"COMSPEC=/bin/sh"};
    return options;
  }
  // DOS's date (function 2Ah).
  vpc::CalendarDate DosDate() {
    vpc::CalendarDate date{};
    uint8_t weekday = 0;
    pc.Inspect([&] { date = pc.dos().GetDate(weekday); });
    return date;
  }
  // The BIOS's tick count (0040:006Ch).
  uint32_t BiosTicks() {
    uint32_t ticks = 0;
    pc.Inspect([&] { ticks = pc.ReadWord(0x46C) | uint32_t{pc.ReadWord(0x46E)} << 16; });
    return ticks;
  }
  void Press(uint8_t make) { Tap(pc, make); }
  machine::FarPtr TimerVector() {
    machine::FarPtr v{};
    pc.Inspect([&] { v = pc.GetVector(8); });
    return v;
  }
  machine::FarPtr HandlerOf(machine::InterruptHandler h) {
    machine::FarPtr v{};
    pc.Inspect([&] { v = pc.RegisterHandler(h); });
    return v;
  }
  // The program's own writes to the given ports, in order (with `handlers`, those its interrupt
  // handlers made too).
  std::vector<std::pair<uint16_t, uint8_t>> WritesTo(std::initializer_list<uint16_t> ports,
                                                     bool handlers = false) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const vpc::PortWrite& w : pc.TakePortWrites()) {
      if (w.fromInterrupt && !handlers) continue;
      for (uint16_t p : ports)
        if (w.port == p) out.emplace_back(w.port, w.value);
    }
    return out;
  }

  vpc::VirtualPc pc;
  machine::FarPtr systemTimer{};
};

struct ConsoleState {
  bool blinking;
  bool cursorVisible;
};
ConsoleState Console(vpc::VirtualPc& pc) {
  ConsoleState s{};
  pc.Inspect([&] { s = {pc.vga.Blinking(), (pc.vga.CursorStart() & 0x20) == 0}; });
  return s;
}

TEST(StartUp, WithoutArgumentPrintsUsageAndExitsWithTwoTouchingNoTimer) {
  ProgramRun run("   ", true);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 2);
  EXPECT_EQ(run.pc.ConsoleLines(),
            (std::vector<std::string>{std::string("Quarnelvox. ") + app::kMakersNotice,
                                      "Usage:  QUARN FileName.Ext"}));
  EXPECT_EQ(run.TimerVector(), run.systemTimer);
  EXPECT_TRUE(run.WritesTo({0x40, 0x42, 0x43, 0x21, 0x61}).empty());
  EXPECT_TRUE(Console(run.pc).blinking);
  EXPECT_TRUE(Console(run.pc).cursorVisible);
}

TEST(StartUp, MissingFileGivesFileOpenErrorAndExitOne) {
  ProgramRun run(" /tmp/quarn_missing_file.raw");
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 1);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"File Open Error."});
  EXPECT_EQ(run.TimerVector(), run.systemTimer);
  EXPECT_TRUE(Console(run.pc).blinking);
  EXPECT_TRUE(Console(run.pc).cursorVisible);
}

TEST(StartUp, FileTooLargeForTheHeapGivesNoMemoryAndExitOne) {
  TempFile file(Pattern(300000));
  ProgramRun run(" " + file.path(), true);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 1);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"No Memory Avaible to Load File."});
  // Refused before anything was drawn or programmed.
  EXPECT_EQ(run.pc.vga.PaletteRegister(1), 0x01);
  EXPECT_TRUE(run.WritesTo({0x40, 0x42, 0x43, 0x21}).empty());
  EXPECT_TRUE(Console(run.pc).blinking);
}

TEST(StartUp, LoadsStartsAndInstallsForwardTickThenWaitsForKeys) {
  TempFile file(Pattern(5000));
  ProgramRun run(" " + file.path());
  EXPECT_FALSE(run.pc.ProgramFinished());
  EXPECT_EQ(run.TimerVector(), run.HandlerOf(playback::ForwardTick));
  EXPECT_EQ(screen::WindowDepth, 0);
  EXPECT_FALSE(Console(run.pc).cursorVisible);
  EXPECT_FALSE(Console(run.pc).blinking);
  // The sound plays: the next tick writes the first sample.
  run.pc.RecordPortWrites(true);
  EXPECT_EQ(NextTick(run.pc), std::optional<uint8_t>(static_cast<uint8_t>(Pattern(1)[0] + 1)));
}

TEST(CommandLoop, F6SwapsTheHandlerKeepingThePositionAndShowsTheLabel) {
  TempFile file(Pattern(5000));
  ProgramRun run(" " + file.path());
  run.pc.RecordPortWrites(true);
  for (int i = 0; i < 7; ++i) NextTick(run.pc);

  playback::BlockPtr block = playback::BlockPtr::Nil();
  uint16_t tick = 0;
  run.pc.Inspect([&] {
    block = playback::PlayPosition.block.Load();
    tick = playback::PlayPosition.tick.Load();
  });
  // Held down: the make code repeats, the command runs once.
  run.pc.KeyByte(scan::kF6);
  run.pc.KeyByte(scan::kF6);
  run.pc.KeyByte(scan::BreakCode(scan::kF6));
  EXPECT_EQ(run.TimerVector(), run.HandlerOf(playback::BackwardTick));
  run.pc.Inspect([&] {
    EXPECT_EQ(playback::PlayPosition.block.Load(), block);
    EXPECT_EQ(playback::PlayPosition.tick.Load(), tick);
    EXPECT_EQ(RowText(run.pc, 0, 70, 78), "BackPlay");
    EXPECT_EQ(CellAt(run.pc, 70, 0).attr, 0xF8);
  });
  // Tick 8 is the second tick of sample 3; backwards it is written again, then sample 3's
  // first tick, then sample 2.
  const std::vector<uint8_t> bytes = Pattern(4);
  run.pc.TakePortWrites();
  EXPECT_EQ(NextTick(run.pc), std::optional<uint8_t>(static_cast<uint8_t>(bytes[3] + 1)));
  EXPECT_EQ(NextTick(run.pc), std::optional<uint8_t>(static_cast<uint8_t>(bytes[3] + 1)));
  EXPECT_EQ(NextTick(run.pc), std::optional<uint8_t>(static_cast<uint8_t>(bytes[2] + 1)));

  run.Press(scan::kF6);
  EXPECT_EQ(run.TimerVector(), run.HandlerOf(playback::ForwardTick));
  run.pc.Inspect([&] {
    EXPECT_EQ(RowText(run.pc, 0, 70, 78), "        ");
    for (int c = 70; c < 78; ++c) EXPECT_EQ(CellAt(run.pc, c, 0).attr, 0xF0);
  });
}

TEST(CommandLoop, F12SwitchesTheSpeakerGateOffAndOn) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  uint8_t gate = 0;
  run.Press(scan::kF12);
  run.pc.Inspect([&] { gate = run.pc.In(port::kSpeakerControl); });
  EXPECT_EQ(gate & 0x03, 0);
  EXPECT_EQ(playback::SoundOn.Load(), 0);
  run.Press(scan::kF12);
  run.pc.Inspect([&] { gate = run.pc.In(port::kSpeakerControl); });
  EXPECT_EQ(gate & 0x03, 3);
  EXPECT_EQ(playback::SoundOn.Load(), 1);
}

TEST(CommandLoop, EscapeTwiceLeavesTheScreenAsItWas) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  Screen before;
  run.pc.Inspect([&] { before = ScreenOf(run.pc); });
  run.Press(scan::kEscape);
  run.pc.Inspect([&] { EXPECT_EQ(RowText(run.pc, 0, 0, 8), "  About "); });
  run.Press(scan::kEscape);
  EXPECT_FALSE(run.pc.ProgramFinished());
  run.pc.Inspect([&] { EXPECT_EQ(FirstDifference(ScreenOf(run.pc), before), ""); });
  EXPECT_EQ(screen::WindowDepth, 0);
  EXPECT_EQ(run.TimerVector(), run.HandlerOf(playback::ForwardTick));
}

TEST(CommandLoop, HighQualityModeMasksAllButTheTimerUntilEscape) {
  TempFile file(Pattern(100));
  // Lines 2-5 and 7 masked, as DOS may leave them.
  ProgramRun run(" " + file.path(), RunSetup{true, 0xBC, 0, {}});
  run.pc.TakePortWrites();
  Screen before;
  run.pc.Inspect([&] { before = ScreenOf(run.pc); });
  run.Press(scan::k1);
  run.pc.Inspect([&] {
    EXPECT_EQ(RowText(run.pc, 3, 33, 47), " High Quality ");
    EXPECT_EQ(RowText(run.pc, 5, 26, 53), "  High Quality Playing Mode");
    EXPECT_EQ(RowText(run.pc, 6, 26, 56), "Press Escape Key, to Exit Mode");
  });
  run.Press(scan::kEnter);  // keys other than Escape do nothing
  EXPECT_EQ(screen::WindowDepth, 1);
  run.Press(scan::kEscape);
  // Back to the mask found at start-up, not every line unmasked.
  EXPECT_EQ(run.WritesTo({0x21}), (std::vector<std::pair<uint16_t, uint8_t>>{
                                      {0x21, 0xFF}, {0x21, 0xFE}, {0x21, 0xBC}, {0x21, 0xBC}}));
  run.pc.Inspect([&] {
    EXPECT_EQ(FirstDifference(ScreenOf(run.pc), before), "");
    EXPECT_EQ(run.pc.pic.Read(0x21), 0xBC);
  });
}

// Held as the mode begins (Shift+1, Alt+1) and let go inside it, where the BIOS sees no key: the
// BIOS must not keep it down afterwards, or the DOS shell and the prompt after the run type
// shifted, control or (under Alt) no characters. Caps Lock, switched on before, stays on.
TEST(CommandLoop, AShiftKeyLetGoInHighQualityModeIsNotLeftDownForTheBios) {
  struct Case {
    const char* name;
    bool grey;
    uint8_t make;
  };
  const Case cases[] = {
      {"left Shift", false, scan::kLeftShift}, {"right Shift", false, scan::kRightShift},
      {"left Ctrl", false, scan::kLeftCtrl},   {"left Alt", false, scan::kLeftAlt},
      {"right Ctrl", true, scan::kRightCtrl},  {"right Alt", true, scan::kRightAlt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(Pattern(100));
    ProgramRun run(" " + file.path());
    const auto send = [&](uint8_t code) {
      if (c.grey) run.pc.KeyByte(scan::kExtendedPrefix);
      run.pc.KeyByte(code);
    };
    // 0040:0017h, 0018h and 0096h, the BIOS's record of the shift keys.
    const auto flags = [&] {
      char text[32];
      run.pc.Inspect([&] {
        std::snprintf(text, sizeof text, "%02X %02X %02X", run.pc.ReadByte(0x417),
                      run.pc.ReadByte(0x418), run.pc.ReadByte(0x496));
      });
      return std::string(text);
    };
    Tap(run.pc, scan::kCapsLock);
    const std::string before = flags();
    send(c.make);
    ASSERT_NE(flags(), before) << "the BIOS saw the press";
    run.Press(scan::k1);
    send(scan::BreakCode(c.make));
    run.Press(scan::kEscape);
    EXPECT_EQ(screen::WindowDepth, 0);
    EXPECT_EQ(flags(), before);
  }
}

TEST(CommandLoop, EqualizerBoxShowsItsMessageUntilEscape) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  run.Press(scan::k2);
  run.pc.Inspect([&] {
    EXPECT_EQ(RowText(run.pc, 3, 36, 47), " Equalizer ");
    EXPECT_EQ(RowText(run.pc, 5, 21, 62), "This function not avaible in this version");
    EXPECT_EQ(CellAt(run.pc, 21, 5).attr, 0x9E);
  });
  run.Press(scan::kEscape);
  EXPECT_EQ(screen::WindowDepth, 0);
}

TEST(Shutdown, F10RestoresTheMachineAndSaysFarewell) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path(), RunSetup{true, 0xBC, 10 * 3600, {}});
  run.pc.Inspect(
      [&] { run.pc.Out(port::kPicMask, 0x00); });  // a child of the shell unmasked everything
  run.pc.TakePortWrites();
  run.Press(scan::kF10);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 0);
  EXPECT_EQ(run.WritesTo({0x40, 0x43, 0x21}),
            (std::vector<std::pair<uint16_t, uint8_t>>{
                {0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}, {0x21, 0xBC}, {0x21, 0xBC}}));
  EXPECT_EQ(run.TimerVector(), run.systemTimer);
  EXPECT_TRUE(Console(run.pc).blinking);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"Have a nice Velmo !"});
  run.pc.Inspect([&] {
    // Mode 3: the standard palette, the screen cleared, the farewell on its top row.
    EXPECT_EQ(run.pc.vga.PaletteRegister(1), 0x01);
    EXPECT_EQ(RowText(run.pc, 0, 0, 19), "Have a nice Velmo !");
    EXPECT_EQ(CellAt(run.pc, 40, 12), (Cell{' ', 0x07}));
    EXPECT_EQ(run.pc.pic.Read(0x21), 0xBC);
  });
}

// The BIOS counts the time of day on the timer interrupt, which our tick handlers keep to
// themselves: the count stands still while the sound plays, and the shutdown sets it again from
// the real-time clock.
TEST(Shutdown, SetsTheBiosClockFromTheRealTimeClock) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  const uint32_t atStart = run.BiosTicks();
  run.pc.AdvanceMilliseconds(30000);
  EXPECT_EQ(run.BiosTicks(), atStart);
  run.Press(scan::kF10);
  ASSERT_TRUE(run.pc.ProgramFinished());
  uint32_t rtc = 0;
  run.pc.Inspect([&] { rtc = run.pc.bios().RtcSeconds(); });
  EXPECT_GE(rtc, 10u * 3600 + 30);
  EXPECT_EQ(run.BiosTicks(), rtc * 1573040ull / 86400);
  // And it runs on, with the BIOS's handler and rate back.
  run.pc.AdvanceMilliseconds(1000);
  EXPECT_NEAR(run.BiosTicks() - rtc * 1573040ull / 86400, 18, 1);
}

// Nothing tells DOS of a midnight that passes while the BIOS's count stands still: the shutdown
// sets DOS's date from the real-time clock too.
TEST(Shutdown, ARunAcrossMidnightLeavesDosTheRealTimeClocksDate) {
  TempFile file(Pattern(100));
  RunSetup setup;
  setup.rtcStart = 23 * 3600 + 59 * 60 + 50;
  setup.rtcDate = vpc::CalendarDate{2026, 12, 31};
  ProgramRun run(" " + file.path(), setup);
  run.pc.AdvanceMilliseconds(30000);
  EXPECT_EQ(run.DosDate(), (vpc::CalendarDate{2026, 12, 31}));
  run.Press(scan::kF10);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.DosDate(), (vpc::CalendarDate{2027, 1, 1}));
  uint32_t rtc = 0;
  run.pc.Inspect([&] { rtc = run.pc.bios().RtcSeconds(); });
  EXPECT_GE(rtc, 20u);
  EXPECT_LT(rtc, 60u);
  EXPECT_EQ(run.BiosTicks(), rtc * 1573040ull / 86400);
}

// The program's divide-error handler run as the CPU runs it on a fault inside an interrupt
// handler: from the keyboard interrupt, on F9. Otherwise the BIOS's keyboard handler.
machine::FarPtr gDivideHandler{};
machine::FarPtr gBiosKeyboard{};
void FaultingKeyboardHandler() {
  vpc::VirtualPc& pc = *vpc::VirtualPc::Current();
  if (pc.In(port::kKeyboardData) == scan::kF9) {
    pc.CallFar(gDivideHandler);
  } else {
    pc.CallFar(gBiosKeyboard);
  }
}

// Installs FaultingKeyboardHandler as the system's keyboard handler, as a TSR would be.
machine::FarPtr InstallFaultingKeyboard(vpc::VirtualPc& pc) {
  machine::FarPtr installed{};
  pc.Inspect([&] {
    gDivideHandler = pc.GetVector(0x00);
    gBiosKeyboard = pc.GetVector(0x09);
    installed = pc.RegisterHandler(FaultingKeyboardHandler);
    pc.SetVector(0x09, installed);
  });
  return installed;
}

// A fatal stop while the sound plays gives DOS its timer back: vectors 08h and 09h, the rate,
// the mask and the clock, before the program ends.
void ExpectMachineGivenBack(ProgramRun& run, machine::FarPtr keyboard) {
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 200);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"Fatal error 200: division by zero."});
  EXPECT_EQ(run.TimerVector(), run.systemTimer);
  machine::FarPtr nine{};
  uint32_t rtc = 0;
  run.pc.Inspect([&] {
    nine = run.pc.GetVector(0x09);
    EXPECT_EQ(run.pc.pic.Read(0x21), 0xBC);
    rtc = run.pc.bios().RtcSeconds();
  });
  EXPECT_EQ(nine, keyboard);
  // The stop comes inside an interrupt handler: its writes are the handler's.
  EXPECT_EQ(run.WritesTo({0x40, 0x43}, true),
            (std::vector<std::pair<uint16_t, uint8_t>>{{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}}));
  EXPECT_EQ(run.BiosTicks(), rtc * 1573040ull / 86400);
}

TEST(FatalStop, WhilePlayingGivesBackTheTimerAndKeyboardVectorsAndTheRate) {
  TempFile file(Pattern(5000));
  ProgramRun run(" " + file.path(), RunSetup{false, 0xBC, 10 * 3600, {}});
  const machine::FarPtr keyboard = InstallFaultingKeyboard(run.pc);
  run.pc.AdvanceMilliseconds(3000);
  run.pc.RecordPortWrites(true);
  run.Press(scan::kF9);
  ExpectMachineGivenBack(run, keyboard);
}

TEST(FatalStop, InsideTheDosShellGivesBackTheVectorTheShellsHookReplaced) {
  TempFile file(Pattern(5000));
  vpc::VirtualPc* machine = nullptr;
  RunSetup setup{false, 0xBC, 10 * 3600, {}};
  setup.runner = [&machine](const std::string&, const std::string&) -> uint16_t {
    // The shell's hook is in; F9 reaches the faulting handler through it.
    machine->RecordPortWrites(true);
    machine->KeyByte(scan::kF9);
    return 0;
  };
  ProgramRun run(" " + file.path(), setup);
  machine = &run.pc;
  const machine::FarPtr keyboard = InstallFaultingKeyboard(run.pc);
  run.Press(scan::kD);
  ExpectMachineGivenBack(run, keyboard);
}

TEST(StartUp, CriticalErrorsAreAnsweredWithFail) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  machine::FarPtr vector{}, fail{};
  run.pc.Inspect([&] {
    vector = run.pc.GetVector(0x24);
    fail = machine::CriticalErrorFailAddress();
  });
  EXPECT_EQ(vector, fail);
}

TEST(Shutdown, QuitFromTheFileMenu) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  run.Press(scan::kEscape);
  run.Press(scan::kRight);     // File
  run.Press(scan::kPageDown);  // "Quit !         F10"
  run.Press(scan::kEnter);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 0);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"Have a nice Velmo !"});
}

}  // namespace
}  // namespace program_test
