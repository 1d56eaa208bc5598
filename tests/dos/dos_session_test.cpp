// QUARN.EXE in DOSBox as a user runs it: the DOS shell with the sound playing on, the ways out
// (F10, and a fatal stop while the sound plays) and what they leave behind for DOS, and the
// stack it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dosbox.h"
#include "host/display/png_file.h"
#include "sound/sound_fixtures.h"
#include "status_testing.h"

namespace dostest {
namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The BIOS's count and the real-time clock, in seconds of the day.
double BiosSeconds(const std::map<std::string, std::string>& state) {
  return std::stod(state.at("ticks")) * 86400.0 / 1573040.0;
}
double RtcSeconds(const std::map<std::string, std::string>& state) {
  const std::string& t = state.at("rtc");  // HH:MM:SS
  return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 +
         std::stoi(t.substr(6, 2));
}

// What the program leaves behind must be what it found: the vectors, the mask and the timer's
// standard rate, and a BIOS clock that tells the time again, and DOS's date the real-time
// clock's (see RunFromAWrongDate).
void ExpectMachineAsBefore(const DosBox& box) {
  const auto before = PcState(box, "BEFORE.TXT");
  const auto after = PcState(box, "AFTER.TXT");
  ASSERT_EQ(before.size(), kPcStateLines) << box.Read("BEFORE.TXT");
  ASSERT_EQ(after.size(), kPcStateLines) << box.Read("AFTER.TXT");
  for (const char* v :
       {"vector 08", "vector 09", "vector 00", "vector 1B", "vector 23", "vector 24", "mask"}) {
    EXPECT_EQ(after.at(v), before.at(v)) << v;
  }
  // Channel 0 counts down from 65536 again (read as up to 65534 in its square-wave mode).
  EXPECT_GT(std::stoi(after.at("timer")), 60000);
  // The RTC has whole seconds; the BIOS count stood still while the program ran (seconds).
  double behind = RtcSeconds(after) - BiosSeconds(after);
  if (behind < -43200) behind += 86400;  // across midnight
  EXPECT_GT(behind, -1.0);
  EXPECT_LT(behind, 1.0);
  EXPECT_EQ(before.at("date"), "2000-01-02");
  EXPECT_EQ(after.at("date"), after.at("rtcdate"));
}

std::vector<std::string> RunBetweenStates(const std::string& command) {
  return {"PCSTATE > BEFORE.TXT", command, "PCSTATE > AFTER.TXT"};
}

// DOS's date set to another day than the real-time clock's first, as a run across midnight
// leaves it when nothing tells DOS that the day has changed (DOSBox has no DATE command).
std::vector<std::string> RunFromAWrongDate(const std::string& command) {
  return {"PCSTATE 20000102 > BEFORE.TXT", command, "PCSTATE > AFTER.TXT"};
}

std::vector<std::string> WithErrorlevel(std::vector<std::string> batch, char tag) {
  // Right after the command, before PCSTATE sets a new errorlevel.
  const auto at = batch.begin() + 2;
  const std::vector<std::string> lines = DosBox::ErrorlevelLines(tag);
  batch.insert(at, lines.begin(), lines.end());
  return batch;
}

// The shell's child writes to the same standard output (OUT.TXT); the farewell comes last.
void ExpectFarewellLast(const DosBox& box) {
  const std::vector<std::string> lines = box.Lines("OUT.TXT");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Have a nice Velmo !");
}

// D, then a command in the shell that writes `file`. The shell comes up at its own pace and the
// program empties the keyboard buffer before it starts it, so the command is typed again until
// it has run.
bool ShellCommandRuns(DosBox& box, const std::string& command, const std::string& file) {
  box.Tap("d");
  for (int attempt = 0; attempt < 5; ++attempt) {
    box.Type(command + "\n");
    if (box.WaitForFile(file, 2000)) return true;
  }
  return false;
}

class DosSession : public ::testing::Test {
 protected:
  DosSession() : box_("session") {
    box_.Put(TestQuarnExe(), "QUARN.EXE");
    box_.Put(TestQuarnExe().parent_path() / "PCSTATE.EXE", "PCSTATE.EXE");
    box_.PutBytes("TONES.RAW", ToneFile({{440, 0.5}, {660, 0.5}, {880, 0.5}}));
  }
  DosBox box_;
};

TEST_F(DosSession, F10SaysFarewellWithErrorlevelZeroAndDosHasTheClocksTimeAndDateAgain) {
  box_.Start(WithErrorlevel(RunFromAWrongDate("QUARN TONES.RAW > OUT.TXT"), 'Q'));
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  // Long enough for a clock that stood still to be seconds behind.
  Sleep(3000);
  box_.Tap("F10");
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();
  EXPECT_EQ(box_.Lines("OUT.TXT"), std::vector<std::string>{"Have a nice Velmo !"});
  EXPECT_EQ(box_.Errorlevel('Q'), 0);
  ExpectMachineAsBefore(box_);
  const auto before = PcState(box_, "BEFORE.TXT");
  const auto after = PcState(box_, "AFTER.TXT");
  EXPECT_EQ(after.at("video"), before.at("video"));
  EXPECT_EQ(after.at("cursor"), before.at("cursor"));
  // The critical-error handler the program had installed answered "fail".
  EXPECT_EQ(box_.Lines("READY.TXT"), std::vector<std::string>{"int 24h answers 3"});
}

// Alt held as High Quality mode begins (Alt+1) and let go inside it, where the keyboard's
// interrupt is masked: the BIOS must not keep Alt down, or the prompt after the run takes no
// letter at all until Alt is pressed again.
TEST_F(DosSession, AltLetGoInHighQualityModeIsNotLeftDownForThePrompt) {
  box_.Start(RunBetweenStates("QUARN TONES.RAW > OUT.TXT"));
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  box_.Press("alt");
  Sleep(200);
  box_.Tap("1");
  Sleep(500);
  box_.Release("alt");
  Sleep(300);
  box_.Tap("Escape");
  box_.Tap("F10");
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();
  EXPECT_EQ(box_.Lines("OUT.TXT"), std::vector<std::string>{"Have a nice Velmo !"});
  const auto before = PcState(box_, "BEFORE.TXT");
  const auto after = PcState(box_, "AFTER.TXT");
  ASSERT_EQ(after.size(), kPcStateLines) << box_.Read("AFTER.TXT");
  EXPECT_EQ(after.at("keyboard"), before.at("keyboard"));
}

TEST_F(DosSession, AFatalStopWhileTheSoundPlaysGivesDosItsTimerBack) {
  box_.Start(WithErrorlevel(RunFromAWrongDate("QUARN TONES.RAW > OUT.TXT"), 'Q'));
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  Sleep(3000);
  box_.Tap("F9");  // the test build divides by zero
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();
  EXPECT_EQ(box_.Lines("OUT.TXT"), std::vector<std::string>{"Fatal error 200: division by zero."});
  EXPECT_EQ(box_.Errorlevel('Q'), 200);
  ExpectMachineAsBefore(box_);
}

// The level of the capture in windows of 0.1 s, after its DC.
std::vector<double> Levels(const soundtest::WavFile& wav) {
  std::vector<double> levels;
  const size_t length = wav.rate / 10 * wav.channels;
  for (size_t from = 0; from + length <= wav.samples.size(); from += length) {
    double mean = 0, power = 0;
    for (size_t i = from; i < from + length; i += wav.channels) mean += wav.samples[i];
    mean /= double(length / wav.channels);
    for (size_t i = from; i < from + length; i += wav.channels)
      power += std::pow(wav.samples[i] - mean, 2);
    levels.push_back(std::sqrt(power / double(length / wav.channels)) / 32768.0);
  }
  return levels;
}

TEST_F(DosSession, TheShellRunsACommandWithTheSoundOnAndF12InItAndExitBringsTheMainScreenBack) {
  box_.Start({"QUARN TONES.RAW > OUT.TXT"});
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  box_.Tap("F11");
  ASSERT_TRUE(box_.WaitForFile("DUMP0.BIN"));
  // Typed keys reach the shell through the program's keyboard hook and the BIOS.
  ASSERT_TRUE(ShellCommandRuns(box_, "echo hello from the shell> SHELL.TXT", "SHELL.TXT"))
      << box_.Log();
  // In the shell F12 switches the speaker off, and on again; the sound plays on meanwhile.
  box_.Chord("ctrl+F6");
  Sleep(1000);
  box_.Tap("F12");
  Sleep(1000);
  box_.Tap("F12");
  Sleep(1000);
  box_.Chord("ctrl+F6");
  box_.Type("exit\n");
  box_.Tap("F11");
  ASSERT_TRUE(box_.WaitForFile("DUMP1.BIN")) << box_.Log();
  box_.Tap("F10");
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();

  EXPECT_EQ(box_.Lines("SHELL.TXT"), std::vector<std::string>{"hello from the shell"});
  // The main screen is back as it was drawn at the start.
  EXPECT_EQ(box_.Read("DUMP1.BIN"), box_.Read("DUMP0.BIN"));
  ExpectFarewellLast(box_);

  const std::vector<fs::path> captures = box_.CaptureFiles();
  ASSERT_EQ(captures.size(), 1u);
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(captures[0].string(), &wav));
  const std::vector<double> levels = Levels(wav);
  // Sound, silence, sound: count the windows of each.
  ASSERT_GT(levels.size(), 20u);
  const double loud = *std::max_element(levels.begin(), levels.end());
  std::string shape;
  for (double level : levels) {
    const char c = level > 0.3 * loud ? 'S' : level < 0.01 * loud ? '.' : '~';
    if (c == '~') continue;
    if (shape.empty() || shape.back() != c) shape.push_back(c);
  }
  EXPECT_EQ(shape, "S.S");
}

// A child of the shell that leaves another video mode behind, here 320 x 200 graphics: back from
// the shell, the main screen is on the monitor again as it was before.
TEST_F(DosSession, AShellChildThatLeftAGraphicsModeGetsTheMainScreenBackInTextMode) {
  // mov ax,0013h; int 10h; mov ax,4C00h; int 21h
  box_.PutBytes("GRAPHICS.COM", {0xB8, 0x13, 0x00, 0xCD, 0x10, 0xB8, 0x00, 0x4C, 0xCD, 0x21});
  box_.Start({"QUARN TONES.RAW > OUT.TXT"});
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  box_.Tap("F11");
  ASSERT_TRUE(box_.WaitForFile("DUMP0.BIN"));
  const fs::path before = box_.Screenshot();
  ASSERT_FALSE(before.empty()) << "no screenshot from DOSBox";
  ASSERT_TRUE(ShellCommandRuns(box_, "GRAPHICS > G.TXT", "G.TXT")) << box_.Log();
  box_.Type("exit\n");
  box_.Tap("F11");
  ASSERT_TRUE(box_.WaitForFile("DUMP1.BIN")) << box_.Log();
  const fs::path after = box_.Screenshot();
  ASSERT_FALSE(after.empty()) << "no screenshot from DOSBox";
  box_.Tap("F10");
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();
  ExpectFarewellLast(box_);

  int width[2] = {}, height[2] = {};
  std::vector<host::RgbDot> dots[2];
  ASSERT_TRUE(Ok(host::ReadPng(before.string(), &width[0], &height[0], &dots[0])));
  ASSERT_TRUE(Ok(host::ReadPng(after.string(), &width[1], &height[1], &dots[1])));
  EXPECT_EQ(width[1], width[0]);
  EXPECT_EQ(height[1], height[0]);
  EXPECT_TRUE(dots[1] == dots[0]) << "the screen after the shell differs from the one before";
}

// A child of the shell that sets the system timer back to its standard rate before it ends, as
// programs that reprogram the timer do: back from the shell, the sound plays at its speed again.
TEST_F(DosSession, AShellChildThatResetTheTimersRateLeavesTheSoundAtItsSpeed) {
  // mov al,36h; out 43h,al; xor al,al; out 40h,al; out 40h,al; mov ax,4C00h; int 21h
  box_.PutBytes("STDRATE.COM", {0xB0, 0x36, 0xE6, 0x43, 0x30, 0xC0, 0xE6, 0x40, 0xE6, 0x40, 0xB8,
                                0x00, 0x4C, 0xCD, 0x21});
  box_.Start({"QUARN TONES.RAW > OUT.TXT"});
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  ASSERT_TRUE(ShellCommandRuns(box_, "STDRATE > R.TXT", "R.TXT")) << box_.Log();
  box_.Type("exit\n");
  box_.Tap("F11");
  ASSERT_TRUE(box_.WaitForFile("DUMP0.BIN")) << box_.Log();
  // The rate the program left, seen from a second shell.
  ASSERT_TRUE(ShellCommandRuns(box_, "PCSTATE > INSHELL.TXT", "INSHELL.TXT")) << box_.Log();
  box_.Type("exit\n");
  box_.Tap("F11");
  ASSERT_TRUE(box_.WaitForFile("DUMP1.BIN")) << box_.Log();
  box_.Tap("F10");
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();
  ExpectFarewellLast(box_);

  const auto state = PcState(box_, "INSHELL.TXT");
  ASSERT_EQ(state.size(), kPcStateLines) << box_.Read("INSHELL.TXT");
  // Channel 0 counts down from the default speed's divisor, 65.
  EXPECT_LE(std::stoi(state.at("timer")), 65);
}

// The deepest the stack reached over a run through every screen: the menus, the dialog, the
// pages, High Quality mode, the equalizer, the demo and the shell. The stack is at least twice
// that.
TEST_F(DosSession, StackHighWaterMarkOfAFullRunIsAtMostHalfTheStack) {
  box_.Start({"QUARN TONES.RAW > OUT.TXT"});
  ASSERT_TRUE(box_.WaitForFile("READY.TXT")) << box_.Log();
  int dumps = 0;
  // Each step ends with a dump, which the program writes when it polls the keyboard again.
  auto step = [&](const std::vector<std::string>& keys) {
    for (const std::string& key : keys) box_.Tap(key);
    box_.Tap("F11");
    const std::string name = "DUMP" + std::to_string(dumps++) + ".BIN";
    ASSERT_TRUE(box_.WaitForFile(name)) << name;
  };
  step({"Escape", "Right", "Down", "Right", "Down", "Right", "Left", "Escape"});
  step({"F4", "KP_Add", "Down", "KP_Subtract", "Up", "slash", "Escape"});
  step({"4", "Escape", "6", "Escape"});
  step({"1", "Escape", "2", "Escape"});
  step({"3"});
  Sleep(1000);
  step({"Escape"});
  ASSERT_TRUE(ShellCommandRuns(box_, "dir > DIR.TXT", "DIR.TXT")) << box_.Log();
  box_.Type("exit\n");
  step({"F6", "7"});
  box_.Tap("F10");
  ASSERT_TRUE(box_.WaitForEnd()) << box_.Log();
  ExpectFarewellLast(box_);

  const std::vector<std::string> lines = box_.Lines("STACK.TXT");
  ASSERT_EQ(lines.size(), 2u) << box_.Read("STACK.TXT");
  unsigned used = 0, size = 0, interruptUsed = 0, interruptSize = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "stack %u of %u", &used, &size), 2) << lines[0];
  ASSERT_EQ(
      std::sscanf(lines[1].c_str(), "interrupt stack %u of %u", &interruptUsed, &interruptSize), 2)
      << lines[1];
  RecordProperty("stack_used", static_cast<int>(used));
  RecordProperty("interrupt_stack_used", static_cast<int>(interruptUsed));
  EXPECT_GT(used, 1000u) << "the mark was not measured";
  EXPECT_LE(2 * used, size);
  EXPECT_LE(2 * interruptUsed, interruptSize);
}

}  // namespace
}  // namespace dostest
