// The speed and volume dialog, run on the virtual PC the way F4 opens it: bars and percent
// texts on screen, the keys that change the values, and what reaches the timer.
#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speed_dialog.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "program/program_fixture.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"
#include "vpc/virtual_pc.h"

namespace {

namespace port = machine::port;

constexpr uint32_t kText = 0xB8000;
constexpr uint8_t kLeft = 9;
constexpr uint8_t kTop = 3;
constexpr uint8_t kSpeedRow = kTop + 2;         // 5
constexpr uint8_t kVolumeRow = kTop + 4;        // 7
constexpr uint8_t kBarColumn = kLeft + 12;      // 21
constexpr uint8_t kPercentColumn = kLeft + 53;  // 62
constexpr uint8_t kMarkColumn = kLeft + 2;      // 11, eight cells

namespace scan = machine::scan;

class SpeedDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { pc_ = std::make_unique<vpc::VirtualPc>(program_test::OptionsFor("")); }

  // Opens the dialog at (9, 3) over a screen of a recognisable pattern, which is kept for
  // comparison once the dialog has closed.
  void Open(uint16_t divisor, uint16_t volume) {
    divisor_ = divisor;
    volume_ = volume;
    pc_->StartProgram([this] {
      before_ = program_test::StartOverPattern(*pc_, 'A', 26, 251);
      app::SpeedVolumeDialog(kLeft, kTop, volume_, divisor_);
    });
    pc_->WaitUntilIdle();
    pc_->RecordPortWrites(true);
  }

  void Tap(uint8_t make) { program_test::Tap(*pc_, make); }
  // Cursor keys are grey keys.
  void TapGrey(uint8_t make) { program_test::TapGrey(*pc_, make); }

  uint8_t Char(int column, int row) { return CellOf(column, row).ch; }
  uint8_t Attr(int column, int row) { return CellOf(column, row).attr; }
  program_test::Cell CellOf(int column, int row) {
    return program_test::CellNow(*pc_, column, row);
  }
  std::string Chars(int column, int row, int count) {
    return program_test::TextNow(*pc_, row, column, column + count);
  }
  uint16_t Divisor() {
    uint16_t d = 0;
    pc_->Inspect([&] { d = divisor_; });
    return d;
  }
  uint16_t VolumeValue() {
    uint16_t v = 0;
    pc_->Inspect([&] { v = volume_; });
    return v;
  }

  // The divisors written to timer channel 0 since the last call; each must be a complete
  // 36h, low byte, high byte sequence.
  std::vector<int> TimerDivisors() {
    std::vector<int> divisors;
    std::vector<vpc::PortWrite> timer;
    for (const vpc::PortWrite& w : pc_->TakePortWrites()) {
      if (!w.fromInterrupt && (w.port == port::kTimer0 || w.port == port::kTimerControl))
        timer.push_back(w);
    }
    for (size_t i = 0; i < timer.size(); i += 3) {
      if (i + 2 >= timer.size() || timer[i].port != 0x43 || timer[i].value != 0x36 ||
          timer[i + 1].port != 0x40 || timer[i + 2].port != 0x40) {
        ADD_FAILURE() << "incomplete or disordered timer programming at write " << i;
        break;
      }
      divisors.push_back(timer[i + 1].value | (timer[i + 2].value << 8));
    }
    return divisors;
  }

  // The bar as a pattern of '#' (full, DBh) and '.' (empty, B1h); anything else shows as '?'.
  std::string Bar(uint8_t row) {
    std::string s;
    for (uint8_t i = 0; i < 40; ++i) {
      const uint8_t c = Char(kBarColumn + i, row);
      s += c == 0xDB ? '#' : c == 0xB1 ? '.' : '?';
    }
    return s;
  }
  static std::string Filled(int full) {
    return std::string(full, '#') + std::string(40 - full, '.');
  }

  void ExpectSelected(uint8_t row, uint8_t other) {
    for (uint8_t c = kMarkColumn; c < kMarkColumn + 8; ++c) {
      EXPECT_EQ(Attr(c, row), 0x2E) << "column " << int(c);
      EXPECT_NE(Attr(c, other), 0x2E) << "column " << int(c);
    }
  }

  // Keys waiting in the BIOS type-ahead buffer (head and tail words at 0040:001Ah and 1Ch).
  int BiosKeysWaiting() {
    int waiting = 0;
    pc_->Inspect([&] { waiting = ((pc_->ReadWord(0x41C) - pc_->ReadWord(0x41A) + 32) % 32) / 2; });
    return waiting;
  }

  std::unique_ptr<vpc::VirtualPc> pc_;
  uint16_t divisor_ = 0;
  uint16_t volume_ = 0;
  program_test::Screen before_;
};

TEST_F(SpeedDialogTest, OpensWithItsWindowLabelsAndSpeedRowSelected) {
  Open(65, 0);
  EXPECT_EQ(Chars(30, kTop, 16), " Speed / Volume ");
  EXPECT_EQ(Attr(30, kTop), 0xF1);
  EXPECT_EQ(Char(kLeft, kTop + 6), 0xC5);
  EXPECT_EQ(Char(kLeft + 59, kTop + 6), 0xC7);
  EXPECT_EQ(Char(kLeft + 59, kTop + 3), 0xC4);
  EXPECT_EQ(Chars(12, kSpeedRow, 5), "Speed");
  EXPECT_EQ(Chars(12, kVolumeRow, 6), "Volume");
  ExpectSelected(kSpeedRow, kVolumeRow);
  // The mark colours attributes only: the fill to the left of the labels stays a space.
  EXPECT_EQ(Char(11, kSpeedRow), ' ');
  EXPECT_EQ(Attr(10, kSpeedRow), 0x9F);
  EXPECT_EQ(Attr(19, kSpeedRow), 0x9F);
  for (uint8_t i = 0; i < 40; ++i) {
    EXPECT_EQ(Attr(kBarColumn + i, kSpeedRow), 0x1F);
    EXPECT_EQ(Attr(kBarColumn + i, kVolumeRow), 0x1F);
  }
}

struct BarCase {
  uint16_t divisor;
  uint16_t volume;
  int speedCells;
  const char* speedPercent;  // the five cells of the field
  int volumeCells;
  const char* volumePercent;
};

void PrintTo(const BarCase& c, std::ostream* out) {
  *out << "divisor " << c.divisor << ", volume " << c.volume;
}

class SpeedDialogBars : public SpeedDialogTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(SpeedDialogBars, ShowFullCellsAndPercentOfTheFullValue) {
  const BarCase& c = GetParam();
  Open(c.divisor, c.volume);
  EXPECT_EQ(Bar(kSpeedRow), Filled(c.speedCells));
  EXPECT_EQ(Bar(kVolumeRow), Filled(c.volumeCells));
  EXPECT_EQ(Chars(kPercentColumn, kSpeedRow, 5), c.speedPercent);
  EXPECT_EQ(Chars(kPercentColumn, kVolumeRow, 5), c.volumePercent);
  for (uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Attr(kPercentColumn + i, kSpeedRow), 0x9E);
    EXPECT_EQ(Attr(kPercentColumn + i, kVolumeRow), 0x9E);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SpeedDialogBars,
    ::testing::Values(BarCase{65, 0, 15, "39%  ", 0, "0%   "},      // the defaults
                      BarCase{38, 12, 9, "23%  ", 0, "2%   "},      // lowest divisor; 12 no cell
                      BarCase{39, 13, 9, "23%  ", 1, "2%   "},      // 13: the first full cell
                      BarCase{165, 500, 40, "100% ", 40, "100% "},  // both at the top
                      BarCase{164, 499, 39, "99%  ", 39, "99%  "}));

TEST(PercentText, IsTheTruncatedPercentWithoutBlanksOrZeros) {
  struct {
    uint16_t value, full;
    const char* text;
  } cases[] = {{65, 165, "39"}, {38, 165, "23"}, {165, 165, "100"}, {0, 500, "0"},
               {13, 500, "2"},  {4, 500, "0"},   {500, 500, "100"}, {499, 500, "99"}};
  for (const auto& c : cases) {
    const runtime::PString text = app::PercentText(c.value, c.full);
    EXPECT_EQ(std::string(text.text, text.length), c.text) << c.value << "/" << c.full;
  }
}

struct KeyCase {
  const char* what;
  bool volumeRow;
  uint16_t start;
  uint8_t key;
  uint16_t expected;
  std::vector<int> timerDivisors;  // what channel 0 is programmed with
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.what; }

class SpeedDialogKeys : public SpeedDialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SpeedDialogKeys, ChangeTheSelectedValueWithinItsLimits) {
  const KeyCase& c = GetParam();
  const uint16_t otherDivisor = 100;
  const uint16_t otherVolume = 250;
  Open(c.volumeRow ? otherDivisor : c.start, c.volumeRow ? c.start : otherVolume);
  if (c.volumeRow) TapGrey(scan::kDown);
  TimerDivisors();  // what opening and selecting wrote
  Tap(c.key);
  if (c.volumeRow) {
    EXPECT_EQ(VolumeValue(), c.expected) << c.what;
    EXPECT_EQ(Divisor(), otherDivisor) << c.what;
  } else {
    EXPECT_EQ(Divisor(), c.expected) << c.what;
    EXPECT_EQ(VolumeValue(), otherVolume) << c.what;
  }
  const std::vector<int> divisors = TimerDivisors();
  if (c.timerDivisors.empty()) {
    EXPECT_TRUE(divisors.empty()) << c.what;
  } else {
    // A tap leaves the make code in the port for at least one pass; each pass that takes it
    // programs the timer again.
    ASSERT_FALSE(divisors.empty()) << c.what;
    EXPECT_EQ(divisors.front(), c.timerDivisors.front()) << c.what;
    EXPECT_EQ(divisors.back(), c.timerDivisors.back()) << c.what;
  }
  EXPECT_FALSE(pc_->ProgramFinished());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedDialogKeys,
    ::testing::Values(
        KeyCase{"+ at the highest divisor", false, 165, scan::kKeypadPlus, 165, {}},
        KeyCase{"- at the lowest divisor", false, 38, scan::kKeypadMinus, 38, {}},
        KeyCase{"+ up to the highest divisor", false, 164, scan::kKeypadPlus, 165, {165}},
        KeyCase{"- down to the lowest divisor", false, 39, scan::kKeypadMinus, 38, {38}},
        KeyCase{"/ at 65 still reprograms", false, 65, scan::kSlash, 65, {65}},
        KeyCase{"/ resets the divisor", false, 150, scan::kSlash, 65, {65}},
        KeyCase{"+ at the highest volume", true, 500, scan::kKeypadPlus, 500, {}},
        KeyCase{"- at the lowest volume", true, 0, scan::kKeypadMinus, 0, {}},
        KeyCase{"+ up to the highest volume", true, 499, scan::kKeypadPlus, 500, {}},
        KeyCase{"- down to the lowest volume", true, 1, scan::kKeypadMinus, 0, {}},
        KeyCase{"/ resets the volume", true, 321, scan::kSlash, 0, {}}));

TEST_F(SpeedDialogTest, HeldPlusRaisesTheDivisorStepByStepToTheTimerAndStopsAtTheTop) {
  Open(65, 0);
  pc_->KeyByte(scan::kKeypadPlus);
  pc_->AdvanceMilliseconds(300);
  const uint16_t midway = Divisor();
  EXPECT_GT(midway, 70);
  EXPECT_LT(midway, 165);
  pc_->AdvanceMilliseconds(3000);
  EXPECT_EQ(Divisor(), 165);
  pc_->KeyByte(scan::BreakCode(scan::kKeypadPlus));
  pc_->AdvanceMilliseconds(100);

  // Every new divisor went to the timer once, in order, and nothing past the top.
  std::vector<int> expected;
  for (int d = 66; d <= 165; ++d) expected.push_back(d);
  EXPECT_EQ(TimerDivisors(), expected);
  EXPECT_EQ(Bar(kSpeedRow), Filled(40));
  EXPECT_EQ(Chars(kPercentColumn, kSpeedRow, 5), "100% ");
}

TEST_F(SpeedDialogTest, HeldMinusLowersTheDivisorToTheBottomAndReleaseStopsIt) {
  Open(65, 0);
  pc_->KeyByte(scan::kKeypadMinus);
  pc_->AdvanceMilliseconds(2000);
  pc_->KeyByte(scan::BreakCode(scan::kKeypadMinus));
  std::vector<int> expected;
  for (int d = 64; d >= 38; --d) expected.push_back(d);
  EXPECT_EQ(TimerDivisors(), expected);
  EXPECT_EQ(Divisor(), 38);
  EXPECT_EQ(Bar(kSpeedRow), Filled(9));
  EXPECT_EQ(Chars(kPercentColumn, kSpeedRow, 5), "23%  ");

  // Released: the break code stays in the port and changes nothing.
  pc_->AdvanceMilliseconds(200);
  EXPECT_TRUE(TimerDivisors().empty());
  EXPECT_EQ(Divisor(), 38);
}

TEST_F(SpeedDialogTest, CursorKeysStopAtTheFirstAndLastRow) {
  Open(100, 100);
  TapGrey(scan::kUp);
  ExpectSelected(kSpeedRow, kVolumeRow);
  Tap(scan::kKeypadMinus);
  EXPECT_LT(Divisor(), 100);
  EXPECT_EQ(VolumeValue(), 100);

  TapGrey(scan::kDown);
  ExpectSelected(kVolumeRow, kSpeedRow);
  TapGrey(scan::kDown);
  ExpectSelected(kVolumeRow, kSpeedRow);
  const uint16_t divisor = Divisor();
  Tap(scan::kKeypadPlus);
  EXPECT_GT(VolumeValue(), 100);
  EXPECT_EQ(Divisor(), divisor);

  TapGrey(scan::kUp);
  ExpectSelected(kSpeedRow, kVolumeRow);
  // Each pass empties the BIOS buffer before it reads the port: the taps did not pile up.
  EXPECT_EQ(BiosKeysWaiting(), 0);
  // The labels keep their characters under the mark.
  EXPECT_EQ(Chars(12, kSpeedRow, 5), "Speed");
  EXPECT_EQ(Chars(12, kVolumeRow, 6), "Volume");
}

TEST_F(SpeedDialogTest, ResetFrom500ClearsTheWholePercentField) {
  Open(65, 500);
  EXPECT_EQ(Chars(kPercentColumn, kVolumeRow, 5), "100% ");
  TapGrey(scan::kDown);
  Tap(scan::kSlash);
  EXPECT_EQ(VolumeValue(), 0);
  EXPECT_EQ(Chars(kPercentColumn, kVolumeRow, 5), "0%   ");
  EXPECT_EQ(Bar(kVolumeRow), Filled(0));
  for (uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Attr(kPercentColumn + i, kVolumeRow), 0x9E);
  }
  // The cell after the field is the window's fill.
  EXPECT_EQ(Char(kPercentColumn + 5, kVolumeRow), ' ');
  EXPECT_EQ(Attr(kPercentColumn + 5, kVolumeRow), 0x9F);
}

TEST_F(SpeedDialogTest, HeldEnterRedrawsHarmlesslyWhileHeldF4Waits) {
  Open(65, 0);
  const uint32_t cell = kText + 2 * (80 * kSpeedRow + kBarColumn);
  auto scribble = [&] { pc_->Inspect([&] { pc_->WriteByte(cell, 'X'); }); };

  // Enter is a key of the dialog: each pass takes it and draws the bars again.
  pc_->KeyByte(scan::kEnter);
  pc_->AdvanceMilliseconds(200);
  scribble();
  pc_->AdvanceMilliseconds(30);
  EXPECT_EQ(Char(kBarColumn, kSpeedRow), 0xDB);
  pc_->KeyByte(scan::BreakCode(scan::kEnter));
  EXPECT_EQ(Divisor(), 65);
  EXPECT_EQ(VolumeValue(), 0);
  EXPECT_TRUE(TimerDivisors().empty());
  EXPECT_FALSE(pc_->ProgramFinished());

  // F4, the key that opened the dialog, is not: the dialog keeps waiting and draws nothing.
  pc_->KeyByte(scan::kF4);
  scribble();
  pc_->AdvanceMilliseconds(200);
  pc_->KeyByte(scan::BreakCode(scan::kF4));
  pc_->AdvanceMilliseconds(30);
  EXPECT_EQ(Char(kBarColumn, kSpeedRow), 'X');
  EXPECT_FALSE(pc_->ProgramFinished());

  Tap(scan::kKeypadPlus);
  EXPECT_GT(Divisor(), 65);
}

TEST_F(SpeedDialogTest, EscapeEndsAtOnceFromEitherRowAndRestoresTheScreen) {
  for (const bool volumeRow : {false, true}) {
    pc_.reset();
    SetUp();
    Open(100, 200);
    if (volumeRow) TapGrey(scan::kDown);
    Tap(scan::kKeypadPlus);
    const uint16_t divisor = Divisor();
    const uint16_t volume = VolumeValue();
    pc_->KeyByte(scan::kEscape);
    ASSERT_TRUE(pc_->ProgramFinished()) << "volume row " << volumeRow;
    EXPECT_EQ(divisor_, divisor);
    EXPECT_EQ(volume_, volume);
    EXPECT_NE(volumeRow ? volume_ : divisor_, volumeRow ? 200 : 100);
    program_test::Screen after;
    pc_->Inspect([&] { after = program_test::ScreenOf(*pc_); });
    EXPECT_EQ(program_test::FirstDifference(after, before_), "") << "volume row " << volumeRow;
    EXPECT_EQ(screen::WindowDepth, 0);
  }
}

}  // namespace
