// The DOS shell: the order of RunDosShell around a child program, and F12 through the keyboard
// hook while the child runs, on the virtual PC with a stand-in child.
#include <gtest/gtest.h>

#include <memory>

#include "app/command_loop.h"
#include "app/dos_shell.h"
#include "machine/ports.h"
#include "playback/speaker_driver.h"
#include "program_fixture.h"
#include "vpc/virtual_pc.h"

namespace {

namespace port = machine::port;

using program_test::CellAt;
using program_test::OptionsFor;
using program_test::Pattern;
using program_test::TempFile;

// What the machine looked like from inside the child.
struct ChildView {
  bool ran = false;
  std::string program;
  std::string tail;
  machine::FarPtr keyboardVector{};
  machine::FarPtr divideVector{};
  uint8_t videoMode = 0;
  uint16_t cursorShape = 0;
  bool bufferEmpty = false;
  bool interruptsEnabled = false;
  bool blinking = false;
  uint8_t topLeft = 0;
  uint8_t soundAfterF12 = 0;
  uint8_t gateAfterF12 = 0;
  uint16_t keysBuffered = 0;
  int ticksInChild = 0;
};

class DosShellTest : public ::testing::Test {
 protected:
  // `childStarts` false: the child cannot be started (nothing runnable under that name).
  void Start(bool childStarts) {
    vpc::Options options = OptionsFor(" " + file.path());
    options.environment = {"COMSPEC=/bin/sh", "PATH=/bin"};
    options.runner = [this, childStarts](const std::string& program,
                                         const std::string& tail) -> uint16_t {
      if (!childStarts) {
        child.program = program;
        return 2;  // file not found
      }
      vpc::VirtualPc& m = *pc;
      ChildView& v = child;
      v.ran = true;
      v.program = program;
      v.tail = tail;
      m.Inspect([&] {
        v.keyboardVector = m.GetVector(9);
        v.divideVector = m.GetVector(0);
        v.videoMode = m.ReadByte(0x449);
        v.cursorShape = m.ReadWord(0x460);
        v.bufferEmpty = m.ReadWord(0x41A) == m.ReadWord(0x41C);
        v.interruptsEnabled = m.InterruptFlag();
        v.blinking = m.vga.Blinking();
        v.topLeft = m.ReadByte(0xB8000);
      });
      // The user presses F12 in the child, and time passes: the sound goes on meanwhile.
      m.RecordPortWrites(true);
      program_test::Tap(m, machine::scan::kF12);
      m.AdvanceMilliseconds(20);
      for (const vpc::PortWrite& w : m.TakePortWrites()) v.ticksInChild += w.port == port::kTimer2;
      m.Inspect([&] {
        v.soundAfterF12 = playback::SoundOn.Load();
        v.gateAfterF12 = m.speakerPort.Bits() & 0x03;
        v.keysBuffered = static_cast<uint16_t>(m.ReadWord(0x41C) - m.ReadWord(0x41A));
      });
      return 0;
    };
    pc = std::make_unique<vpc::VirtualPc>(options);
    pc->StartProgram([] { ProgramMain(); });
    pc->AdvanceMilliseconds(50);
    pc->Inspect([&] { programKeyboardVector = pc->GetVector(9); });
  }

  void PressShellKey() {
    pc->KeyByte(machine::scan::kD);
    pc->AdvanceMilliseconds(50);
    pc->KeyByte(machine::scan::BreakCode(machine::scan::kD));
    pc->AdvanceMilliseconds(50);
  }

  TempFile file{Pattern(20000)};
  ChildView child;
  std::unique_ptr<vpc::VirtualPc> pc;
  machine::FarPtr programKeyboardVector{};
};

TEST_F(DosShellTest, RunsComspecWithTheScreenAndVectorsOfAFreshDosAndComesBack) {
  Start(true);
  machine::FarPtr runtimeDivide{};
  pc->Inspect([&] { runtimeDivide = pc->GetVector(0); });
  PressShellKey();
  ASSERT_TRUE(child.ran);
  EXPECT_EQ(child.program, "/bin/sh");
  EXPECT_EQ(child.tail, "");
  // The hook is in front of the BIOS handler, on a cleared mode-3 screen with a visible cursor.
  EXPECT_NE(child.keyboardVector, programKeyboardVector);
  EXPECT_EQ(child.videoMode, 3);
  EXPECT_EQ(child.cursorShape, 0x0D0E);
  EXPECT_TRUE(child.blinking);
  EXPECT_EQ(child.topLeft, ' ');
  EXPECT_TRUE(child.bufferEmpty);
  EXPECT_TRUE(child.interruptsEnabled);
  // The run-time's own vectors are the system's while the child runs.
  EXPECT_NE(child.divideVector, runtimeDivide);
  // F12 in the child: the hook switched the speaker off, and the key still went on to the BIOS.
  EXPECT_EQ(child.soundAfterF12, 0);
  EXPECT_EQ(child.gateAfterF12, 0);
  EXPECT_EQ(child.keysBuffered, 2u);
  EXPECT_GT(child.ticksInChild, 300);  // 20 ms at 18,357 ticks a second

  // After the child: the program's keyboard vector and its own vectors back, the main screen
  // redrawn with bright backgrounds and no cursor, the keys of the child dropped.
  pc->Inspect([&] {
    EXPECT_EQ(pc->GetVector(9), programKeyboardVector);
    EXPECT_EQ(pc->GetVector(0), runtimeDivide);
    EXPECT_FALSE(pc->vga.Blinking());
    EXPECT_EQ(pc->ReadWord(0x460), 0x2000);
    EXPECT_EQ(pc->ReadWord(0x41A), pc->ReadWord(0x41C));
    EXPECT_EQ(CellAt(*pc, 2, 0).ch, 'F');
    EXPECT_EQ(pc->vga.PaletteRegister(1), 0x08);
    EXPECT_EQ(app::ShellRequested, 0);
    EXPECT_EQ(app::QuitRequested, 0);
    EXPECT_EQ(playback::SoundOn.Load(), 0);
  });
  // One F12 in the command loop switches the sound on again: the same flag.
  pc->KeyByte(machine::scan::kF12);
  pc->AdvanceMilliseconds(50);
  pc->Inspect([&] {
    EXPECT_EQ(playback::SoundOn.Load(), 1);
    EXPECT_EQ(pc->speakerPort.Bits() & 0x03, 0x03);
  });
}

TEST_F(DosShellTest, AChildThatCannotStartOnlyClearsAndRedrawsTheScreen) {
  Start(false);
  PressShellKey();
  EXPECT_EQ(child.program, "/bin/sh");
  EXPECT_FALSE(child.ran);
  pc->Inspect([&] {
    EXPECT_EQ(CellAt(*pc, 2, 0).ch, 'F');
    EXPECT_EQ(pc->GetVector(9), programKeyboardVector);
    EXPECT_EQ(pc->ReadWord(0x460), 0x2000);
    EXPECT_FALSE(pc->vga.Blinking());
  });
  // The command loop goes on: F10 still ends the program normally.
  pc->KeyByte(machine::scan::kF10);
  pc->AdvanceMilliseconds(50);
  EXPECT_TRUE(pc->ProgramFinished());
  EXPECT_EQ(pc->ExitCode(), 0);
}

}  // namespace
