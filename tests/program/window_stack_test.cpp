// Windows: frame, shadow and title cells, plain windows, the seven saved screens, the status
// line.

#include "screen/window_stack.h"
#include "program_fixture.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace program_test {
namespace {

using runtime::PStr;

using Windows = program_test::DottedScreenTest;

// The screen before, with a window drawn by hand from the description of its cells.
class Painter {
 public:
  explicit Painter(Screen s) : s_(std::move(s)) {}
  Painter& Put(int c, int r, uint8_t ch, uint8_t attr) {
    s_[r * 80 + c] = Cell{ch, attr};
    return *this;
  }
  Painter& Attr(int c, int r, uint8_t attr) {
    s_[r * 80 + c].attr = attr;
    return *this;
  }
  Painter& Fill(int c1, int r1, int c2, int r2, uint8_t ch, uint8_t attr) {
    for (int r = r1; r <= r2; ++r)
      for (int c = c1; c <= c2; ++c) Put(c, r, ch, attr);
    return *this;
  }
  Painter& Text(int c, int r, const std::string& t, uint8_t attr) {
    for (size_t i = 0; i < t.size(); ++i)
      Put(c + static_cast<int>(i), r, static_cast<uint8_t>(t[i]), attr);
    return *this;
  }
  const Screen& screen() const { return s_; }

 private:
  Screen s_;
};

TEST_F(Windows, TitledFramedWindowHasTitleBarFrameAndShadow) {
  Run([] {
    screen::OpenWindow(18, 3, 64, 8, {9, 15, 1}, PStr("Equalizer"), screen::kStandardFrame);
  });
  Painter want(before_);
  want.Fill(18, 3, 64, 8, ' ', 0x9F).Fill(18, 3, 64, 3, ' ', 0xF1).Text(36, 3, " Equalizer ", 0xF1);
  want.Put(18, 8, 0xC5, 0x9F).Fill(19, 8, 63, 8, 0xC6, 0x9F).Put(64, 8, 0xC7, 0x9F);
  for (int r = 4; r <= 7; ++r) want.Put(18, r, 0xC3, 0x9F).Put(64, r, 0xC4, 0x9F);
  for (int c = 20; c <= 66; ++c) want.Attr(c, 9, 0x07);
  for (int r = 4; r <= 8; ++r) want.Attr(65, r, 0x07).Attr(66, r, 0x07);
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), want.screen()), "");
  EXPECT_EQ(screen::WindowDepth, 1);

  Run([] { screen::CloseWindow(); });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), "");
  EXPECT_EQ(screen::WindowDepth, 0);
}

TEST_F(Windows, UntitledWindowDrawsTheTopPiecesInTheBodyAttribute) {
  Run([] { screen::OpenWindow(18, 3, 64, 8, {9, 15, 0}, PStr(""), screen::kStandardFrame); });
  EXPECT_EQ(CellAt(pc_, 18, 3), (Cell{0xC0, 0x9F}));
  for (int c = 19; c <= 63; ++c) ASSERT_EQ(CellAt(pc_, c, 3), (Cell{0xC1, 0x9F})) << c;
  EXPECT_EQ(CellAt(pc_, 64, 3), (Cell{0xC2, 0x9F}));
}

TEST_F(Windows, SmallestFramedWindowIsFourCorners) {
  Run([] { screen::OpenWindow(10, 10, 11, 11, {1, 14, 0}, PStr(""), screen::kStandardFrame); });
  Painter want(before_);
  want.Put(10, 10, 0xC0, 0x1E)
      .Put(11, 10, 0xC2, 0x1E)
      .Put(10, 11, 0xC5, 0x1E)
      .Put(11, 11, 0xC7, 0x1E);
  for (int c = 12; c <= 13; ++c) want.Attr(c, 12, 0x07).Attr(c, 11, 0x07);
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), want.screen()), "");
}

TEST_F(Windows, PlainWindowIsOnlyABlockOfSpaces) {
  Run([] { screen::OpenWindow(5, 5, 20, 9, {0, 7, 7}, PStr("Ignored"), screen::kPlainFrame); });
  Painter want(before_);
  want.Fill(5, 5, 20, 9, ' ', 0x07);
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), want.screen()), "");
  Run([] { screen::CloseWindow(); });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), "");
}

TEST_F(Windows, DegenerateRectangleAndCloseAtDepthZeroChangeNothing) {
  Run([] {
    screen::OpenWindow(10, 3, 10, 8, {9, 15, 1}, PStr("x"), screen::kStandardFrame);
    screen::OpenWindow(10, 8, 30, 8, {9, 15, 1}, PStr("x"), screen::kStandardFrame);
    screen::CloseWindow();
  });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), "");
  EXPECT_EQ(screen::WindowDepth, 0);
}

TEST_F(Windows, EighthWindowSavesNothingAndEachCloseGoesOneLevelFurtherBack) {
  // screens[k] is the screen with k windows open (each marked in the top-left cell).
  std::vector<Screen> screens{before_};
  for (int k = 1; k <= 8; ++k) {
    Run([k] {
      screen::OpenWindow(static_cast<uint8_t>(2 * k), static_cast<uint8_t>(k),
                         static_cast<uint8_t>(2 * k + 20), static_cast<uint8_t>(k + 6), {9, 15, 1},
                         PStr("W"), screen::kStandardFrame);
      screen::PutText(0, 0, 0x4F, runtime::PChar(static_cast<char>('0' + k)));
    });
    screens.push_back(ScreenOf(pc_));
  }
  EXPECT_EQ(screen::WindowDepth, 7);
  for (int close = 1; close <= 7; ++close) {
    Run([] { screen::CloseWindow(); });
    EXPECT_EQ(screen::WindowDepth, 7 - close);
    EXPECT_EQ(FirstDifference(ScreenOf(pc_), screens[7 - close]), "") << "close " << close;
  }
  Run([] { screen::CloseWindow(); });
  EXPECT_EQ(screen::WindowDepth, 0);
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), "");
}

TEST_F(Windows, StatusLinePlacesSeparatorAndRightTextByTheRightTextsLength) {
  Run([] { screen::DrawStatusLine(PStr("left"), PStr("Quarnelvoxette 2.0"), 0xF0, 0xF4); });
  Painter want(before_);
  want.Fill(0, 24, 79, 24, ' ', 0xF0).Text(1, 24, "left", 0xF0).Put(59, 24, 0xB3, 0xF0);
  want.Text(61, 24, "Quarnelvoxette 2.0", 0xF4);
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), want.screen()), "");

  Run([] { screen::DrawStatusLine(PStr("left"), PStr(""), 0xF0, 0xF4); });
  Painter empty(before_);
  empty.Fill(0, 24, 79, 24, ' ', 0xF0).Text(1, 24, "left", 0xF0).Put(77, 24, 0xB3, 0xF0);
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), empty.screen()), "");
}

}  // namespace
}  // namespace program_test
