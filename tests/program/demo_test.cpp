// The demo scroller on the virtual PC: the colour band on row 10, the lines in turn, the keys.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/demo.h"
#include "machine/machine.h"
#include "program/program_fixture.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"
#include "vpc/virtual_pc.h"

namespace {

using program_test::CellAt;

constexpr int kShowRow = 10;
constexpr uint8_t kBand[16] = {0x00, 0x08, 0x04, 0x06, 0x05, 0x0C, 0x0D, 0x0E,
                               0x0F, 0x0B, 0x0A, 0x07, 0x03, 0x02, 0x08, 0x01};
constexpr int kNoBand = -1;

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The demo's lines, split at their CR LF.
std::vector<std::string> DemoLines() {
  std::vector<std::string> lines;
  const std::string text = app::DemoText;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_ = std::make_unique<vpc::VirtualPc>(program_test::OptionsFor(""));
    pc_->StartProgram([this] {
      before_ = program_test::StartOverPattern(*pc_, '0', 43, 247);
      app::RunDemo();
    });
    pc_->WaitUntilIdle();
  }

  // The column where the band starts on row 10, when the row holds exactly the band and
  // attribute 00h everywhere else; kNoBand otherwise.
  int Band() {
    int found = kNoBand;
    pc_->Inspect([&] {
      for (int j = 0; j <= 64 && found == kNoBand; ++j) {
        bool match = true;
        for (int c = 0; c < 80 && match; ++c) {
          const uint8_t want = (c >= j && c < j + 16) ? kBand[c - j] : 0x00;
          match = CellAt(*pc_, c, kShowRow).attr == want;
        }
        if (match) found = j;
      }
    });
    return found;
  }
  std::string ShownLine() {
    std::string s;
    pc_->Inspect([&] { s = program_test::RowText(*pc_, kShowRow); });
    return s;
  }
  // Every row but the show's row is blank: spaces in 07h.
  bool RestIsBlank() {
    bool blank = true;
    pc_->Inspect([&] {
      for (int r = 0; r < 25; ++r) {
        if (r == kShowRow) continue;
        for (int c = 0; c < 80; ++c) {
          if (!(CellAt(*pc_, c, r) == program_test::Cell{' ', 0x07})) blank = false;
        }
      }
    });
    return blank;
  }
  // Keys waiting in the BIOS type-ahead buffer (head and tail words at 0040:001Ah and 1Ch).
  int BiosKeysWaiting() {
    int waiting = 0;
    pc_->Inspect([&] { waiting = ((pc_->ReadWord(0x41C) - pc_->ReadWord(0x41A) + 32) % 32) / 2; });
    return waiting;
  }
  double Milliseconds() { return static_cast<double>(pc_->Now()) * 1000.0 / 1193182.0; }

  std::unique_ptr<vpc::VirtualPc> pc_;
  program_test::Screen before_;
};

TEST_F(DemoTest, BandSweepsOneColumnPerStepFromTheLeftEdgeToTheRightEdge) {
  const std::vector<std::string> lines = DemoLines();
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_TRUE(RestIsBlank());
  const std::string first = ShownLine();
  EXPECT_EQ(Trim(first), lines[0]);
  // Centred: the line of k characters and its CR start at column 40 - (k + 1) div 2.
  const size_t start = 40 - (lines[0].size() + 1) / 2;
  EXPECT_EQ(first.substr(start, lines[0].size()), lines[0]);

  // Every step seen, in order; the characters stay as the band passes over them.
  std::vector<int> steps{Band()};
  while (ShownLine() == first && Milliseconds() < 10000) {
    pc_->AdvanceMilliseconds(5);
    if (ShownLine() != first) break;
    const int j = Band();
    ASSERT_NE(j, kNoBand) << "row 10 is not a band at " << Milliseconds() << " ms";
    if (j != steps.back()) steps.push_back(j);
  }
  std::vector<int> expected;
  for (int j = 0; j <= 64; ++j) expected.push_back(j);
  EXPECT_EQ(steps, expected);
  // The next line starts with the band at the left edge again.
  EXPECT_EQ(Trim(ShownLine()), lines[1]);
  EXPECT_EQ(Band(), 0);
  EXPECT_TRUE(RestIsBlank());
}

TEST_F(DemoTest, AfterTheNineteenthLineTheFirstComesAgainWithoutAPause) {
  const std::vector<std::string> lines = DemoLines();
  ASSERT_EQ(lines.size(), 19u);
  std::vector<std::string> shown{Trim(ShownLine())};
  std::vector<double> startedAt{Milliseconds()};
  while (shown.size() < 21 && Milliseconds() < 200000) {
    pc_->AdvanceMilliseconds(10);
    const std::string line = Trim(ShownLine());
    if (line != shown.back()) {
      shown.push_back(line);
      startedAt.push_back(Milliseconds());
      EXPECT_TRUE(RestIsBlank()) << "at line " << shown.size();
    }
  }
  ASSERT_EQ(shown.size(), 21u);
  for (size_t n = 0; n < 19; ++n) EXPECT_EQ(shown[n], lines[n]) << "line " << n + 1;
  EXPECT_EQ(shown[19], lines[0]);
  EXPECT_EQ(shown[20], lines[1]);
  // Every line takes its 65 steps, the wrap included: no pause before the first line again.
  const double oneLine = startedAt[1] - startedAt[0];
  EXPECT_GT(oneLine, 65 * 14.0);
  EXPECT_NEAR(startedAt[19] - startedAt[18], oneLine, 20.0);
  EXPECT_NEAR(startedAt[20] - startedAt[19], oneLine, 20.0);
}

// Vertical retraces that ended in (from, to], by the adapter's frame timing.
int RetraceEnds(vpc::Clock from, vpc::Clock to) {
  constexpr vpc::Clock kEnd = vpc::Vga::kRetraceStart + vpc::Vga::kRetraceClocks;
  auto endsUpTo = [](vpc::Clock t) {
    return t < kEnd ? 0 : (t - kEnd) / vpc::Vga::kFrameClocks + 1;
  };
  return static_cast<int>(endsUpTo(to) - endsUpTo(from));
}

TEST_F(DemoTest, AStepWaitsThreeRetracesAndOtherKeysOnlyCutItShort) {
  pc_->AdvanceMilliseconds(300);
  // Undisturbed: a step counts three retraces.
  const int j = Band();
  ASSERT_GE(j, 0);
  ASSERT_LT(j, 40);
  for (int ms = 0; Band() == j && ms < 200; ++ms) pc_->AdvanceMilliseconds(1);
  ASSERT_EQ(Band(), j + 1);
  const vpc::Clock stepStart = pc_->Now();
  for (int ms = 0; Band() == j + 1 && ms < 200; ++ms) pc_->AdvanceMilliseconds(1);
  ASSERT_EQ(Band(), j + 2);
  EXPECT_EQ(RetraceEnds(stepStart, pc_->Now()), 3);

  // A stream of key presses and releases, Escape's release among them: each change of the
  // port ends a step's wait after one retrace, but nothing ends the show.
  const uint8_t keys[] = {0x39, 0xB9, 0x1C, 0x9C, 0x81, 0xE0, 0x48, 0xE0, 0xC8};
  const int before = Band();
  const vpc::Clock from = pc_->Now();
  for (int i = 0; i < 60; ++i) {
    pc_->KeyByte(keys[i % 9]);
    pc_->AdvanceMilliseconds(5);
    ASSERT_FALSE(pc_->ProgramFinished()) << "after key " << int{keys[i % 9]};
  }
  const int steps = Band() - before;
  const int retraces = RetraceEnds(from, pc_->Now());
  EXPECT_GT(steps, retraces / 3 + 1) << retraces << " retraces";
  // Every step empties the BIOS buffer before it notes the port, so it never fills up.
  EXPECT_LE(BiosKeysWaiting(), 2);
  pc_->AdvanceMilliseconds(200);
  EXPECT_FALSE(pc_->ProgramFinished());
  EXPECT_TRUE(RestIsBlank());
}

TEST_F(DemoTest, EscapeCutsTheStepShortEndsTheShowAndRestoresTheScreen) {
  pc_->AdvanceMilliseconds(500);
  // Escape comes just as a step begins its wait.
  const int j = Band();
  ASSERT_GE(j, 0);
  ASSERT_LT(j, 60);
  for (int ms = 0; Band() == j && ms < 200; ++ms) pc_->AdvanceMilliseconds(1);
  ASSERT_EQ(Band(), j + 1);

  const vpc::Clock pressed = pc_->Now();
  pc_->KeyByte(machine::scan::kEscape);
  for (int ms = 0; !pc_->ProgramFinished() && ms < 200; ++ms) pc_->AdvanceMilliseconds(1);
  ASSERT_TRUE(pc_->ProgramFinished());
  // The show ends after the retrace under way, not after the step's three.
  EXPECT_LE(RetraceEnds(pressed, pc_->Now()), 1);
  program_test::Screen after;
  pc_->Inspect([&] { after = program_test::ScreenOf(*pc_); });
  EXPECT_EQ(program_test::FirstDifference(after, before_), "");
  EXPECT_EQ(screen::WindowDepth, 0);
}

}  // namespace
