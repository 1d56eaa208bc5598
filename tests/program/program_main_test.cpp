// The whole program on the virtual PC: start-up messages and exit codes, the command loop's
// playback switches and boxes, and the shutdown.

#include "app/command_loop.h"
#include "app/main_screen.h"
#include "playback/sample_chain.h"
#include "playback/speaker_driver.h"
#include "program_fixture.h"
#include "screen/screen_primitives.h"

namespace program_test {
namespace {

constexpr uint8_t kEsc = 0x01, kF6 = 0x40, kF10 = 0x44, kF12 = 0x58;

// A run of ProgramMain with the given command tail.
class ProgramRun {
 public:
  explicit ProgramRun(const std::string& tail, bool record = false) : pc(OptionsFor(tail)) {
    pc.Inspect([&] { systemTimer = pc.GetVector(8); });
    if (record) pc.RecordPortWrites(true);
    pc.StartProgram(ProgramMain);
    pc.WaitUntilIdle();
  }
  void Press(uint8_t make) {
    pc.KeyByte(make);
    pc.KeyByte(static_cast<uint8_t>(make | 0x80));
  }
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
  // The program's own writes to the given ports, in order.
  std::vector<std::pair<uint16_t, uint8_t>> WritesTo(std::initializer_list<uint16_t> ports) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const vpc::PortWrite& w : pc.TakePortWrites()) {
      if (w.fromInterrupt) continue;
      for (uint16_t p : ports) if (w.port == p) out.emplace_back(w.port, w.value);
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
  run.pc.KeyByte(kF6);
  run.pc.KeyByte(kF6);
  run.pc.KeyByte(kF6 | 0x80);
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

  run.Press(kF6);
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
  run.Press(kF12);
  run.pc.Inspect([&] { gate = run.pc.In(0x61); });
  EXPECT_EQ(gate & 0x03, 0);
  EXPECT_EQ(playback::SoundOn.Load(), 0);
  run.Press(kF12);
  run.pc.Inspect([&] { gate = run.pc.In(0x61); });
  EXPECT_EQ(gate & 0x03, 3);
  EXPECT_EQ(playback::SoundOn.Load(), 1);
}

TEST(CommandLoop, EscapeTwiceLeavesTheScreenAsItWas) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  Screen before;
  run.pc.Inspect([&] { before = ScreenOf(run.pc); });
  run.Press(kEsc);
  run.pc.Inspect([&] { EXPECT_EQ(RowText(run.pc, 0, 0, 8), "  About "); });
  run.Press(kEsc);
  EXPECT_FALSE(run.pc.ProgramFinished());
  run.pc.Inspect([&] { EXPECT_EQ(FirstDifference(ScreenOf(run.pc), before), ""); });
  EXPECT_EQ(screen::WindowDepth, 0);
  EXPECT_EQ(run.TimerVector(), run.HandlerOf(playback::ForwardTick));
}

TEST(CommandLoop, HighQualityModeMasksAllButTheTimerUntilEscape) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path(), true);
  run.pc.TakePortWrites();
  Screen before;
  run.pc.Inspect([&] { before = ScreenOf(run.pc); });
  run.Press(0x02);  // key 1
  run.pc.Inspect([&] {
    EXPECT_EQ(RowText(run.pc, 3, 33, 47), " High Quality ");
    EXPECT_EQ(RowText(run.pc, 5, 26, 53), "  High Quality Playing Mode");
    EXPECT_EQ(RowText(run.pc, 6, 26, 56), "Press Escape Key, to Exit Mode");
  });
  run.Press(0x1C);  // keys other than Escape do nothing
  EXPECT_EQ(screen::WindowDepth, 1);
  run.Press(kEsc);
  EXPECT_EQ(run.WritesTo({0x21}),
            (std::vector<std::pair<uint16_t, uint8_t>>{{0x21, 0xFF}, {0x21, 0xFE}, {0x21, 0x00}, {0x21, 0x00}}));
  run.pc.Inspect([&] { EXPECT_EQ(FirstDifference(ScreenOf(run.pc), before), ""); });
}

TEST(CommandLoop, EqualizerBoxShowsItsMessageUntilEscape) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  run.Press(0x03);  // key 2
  run.pc.Inspect([&] {
    EXPECT_EQ(RowText(run.pc, 3, 36, 47), " Equalizer ");
    EXPECT_EQ(RowText(run.pc, 5, 21, 62), "This function not avaible in this version");
    EXPECT_EQ(CellAt(run.pc, 21, 5).attr, 0x9E);
  });
  run.Press(kEsc);
  EXPECT_EQ(screen::WindowDepth, 0);
}

TEST(Shutdown, F10RestoresTheMachineAndSaysFarewell) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path(), true);
  run.pc.Inspect([&] { run.pc.Out(0x21, 0xB8); });  // some mask to be undone
  run.pc.TakePortWrites();
  run.Press(kF10);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 0);
  EXPECT_EQ(run.WritesTo({0x40, 0x43, 0x21}),
            (std::vector<std::pair<uint16_t, uint8_t>>{
                {0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}, {0x21, 0x00}, {0x21, 0x00}}));
  EXPECT_EQ(run.TimerVector(), run.systemTimer);
  EXPECT_TRUE(Console(run.pc).blinking);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"Have a nice Velmo !"});
  run.pc.Inspect([&] {
    // Mode 3: the standard palette, the screen cleared, the farewell on its top row.
    EXPECT_EQ(run.pc.vga.PaletteRegister(1), 0x01);
    EXPECT_EQ(RowText(run.pc, 0, 0, 19), "Have a nice Velmo !");
    EXPECT_EQ(CellAt(run.pc, 40, 12), (Cell{' ', 0x07}));
    EXPECT_EQ(run.pc.pic.Read(0x21), 0x00);
  });
}

TEST(Shutdown, QuitFromTheFileMenu) {
  TempFile file(Pattern(100));
  ProgramRun run(" " + file.path());
  run.Press(kEsc);
  run.Press(0x4D);  // File
  run.Press(0x51);  // PgDn: "Quit !         F10"
  run.Press(0x1C);
  ASSERT_TRUE(run.pc.ProgramFinished());
  EXPECT_EQ(run.pc.ExitCode(), 0);
  EXPECT_EQ(run.pc.ConsoleLines(), std::vector<std::string>{"Have a nice Velmo !"});
}

}  // namespace
}  // namespace program_test
