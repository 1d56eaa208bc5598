// The menu bar over the program's own menu tree: layout, moving around, results, and the
// screen given back.

#include "screen/menu_bar.h"
#include "app/command_loop.h"
#include "program_fixture.h"
#include "runtime/heap.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace program_test {
namespace {

namespace scan = machine::scan;

// Runs the bar as the command loop does, over a screen with a marked row 0.
class MenuRun : public ::testing::Test {
 protected:
  MenuRun() : pc_(OptionsFor("")) {
    pc_.StartProgram([this] {
      runtime::RuntimeStart();
      screen::InitScreen();
      screen::FillScreen('.', 0x1E);
      screen::PutText(0, 0, 0x4E, runtime::PStr("row zero as the program left it"));
      bar_ = app::BuildMainMenu();
      free_ = runtime::HeapTotalFree();
      before_ = ScreenOf(pc_);
      result_ = screen::RunMenuBar(app::kMainMenuStyle, app::kMenuBarRow, true, bar_);
      freeAfter_ = runtime::HeapTotalFree();
    });
    pc_.WaitUntilIdle();
  }
  void Press(uint8_t make) { Tap(pc_, make); }
  Cell At(int c, int r) { return CellNow(pc_, c, r); }
  // The open box's left frame column, found on row 1.
  int BoxLeft() {
    for (int c = 0; c < 80; ++c)
      if (At(c, 1).ch == 0xC0) return c;
    return -1;
  }
  // The item rows (from 1) painted in the selection attribute.
  std::vector<int> SelectedItems(int left, int items) {
    std::vector<int> rows;
    for (int k = 1; k <= items; ++k)
      if (At(left + 1, 1 + k).attr == 0x0F) rows.push_back(k);
    return rows;
  }

  vpc::VirtualPc pc_;
  runtime::Ptr<screen::MenuBar> bar_ = runtime::Ptr<screen::MenuBar>::Nil();
  uint32_t free_ = 0, freeAfter_ = 0;
  Screen before_;
  int result_ = -1;
};

TEST_F(MenuRun, OpensWithTheFirstTitleAndItsFirstItemSelected) {
  std::string row0;
  pc_.Inspect([&] { row0 = RowText(pc_, 0); });
  EXPECT_EQ(row0.substr(0, 30), "  About  File  PlayMode  Play ");
  // The selected title's run: "About" at columns 2-6 and one cell either side.
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(At(c, 0).attr, 0x0F) << c;
  EXPECT_EQ(At(0, 0).attr, 0xF0);
  EXPECT_EQ(At(8, 0).attr, 0xF0);
  // About's box: longest item 14 characters, two items: columns 1-18, rows 1-4.
  EXPECT_EQ(At(1, 1), (Cell{0xC0, 0x9E}));
  EXPECT_EQ(At(18, 1), (Cell{0xC2, 0x9E}));
  EXPECT_EQ(At(1, 4), (Cell{0xC5, 0x9E}));
  EXPECT_EQ(At(18, 4), (Cell{0xC7, 0x9E}));
  EXPECT_EQ(At(3, 2), (Cell{'Q', 0x0F}));
  EXPECT_EQ(At(3, 3), (Cell{'V', 0x9F}));
  // The selection bar covers exactly the inside width.
  EXPECT_EQ(At(2, 2).attr, 0x0F);
  EXPECT_EQ(At(17, 2).attr, 0x0F);
  EXPECT_EQ(At(18, 2).attr, 0x9E);
  EXPECT_EQ(At(1, 2).attr, 0x9E);
}

TEST_F(MenuRun, RightAndLeftWrapAroundTheTitles) {
  const std::vector<std::pair<uint8_t, int>> steps{{scan::kRight, 8},  {scan::kRight, 14},
                                                   {scan::kRight, 24}, {scan::kRight, 1},
                                                   {scan::kLeft, 24},  {scan::kLeft, 14}};
  for (const auto& [key, left] : steps) {
    Press(key);
    EXPECT_EQ(BoxLeft(), left) << "after " << std::hex << int{key};
    EXPECT_EQ(At(left, 0).attr, 0x0F);  // the run's first cell is the box's left frame
    EXPECT_EQ(SelectedItems(left, 2), std::vector<int>{1});  // a new box starts at its first item
  }
}

TEST_F(MenuRun, UpDownPageKeysMoveTheSelectionWithWrapAround) {
  Press(scan::kRight);  // File: four items
  const int left = 8;
  const std::vector<std::pair<uint8_t, int>> steps{
      {scan::kUp, 4},   {scan::kDown, 1},     {scan::kDown, 2},  {scan::kPageDown, 4},
      {scan::kDown, 1}, {scan::kPageDown, 4}, {scan::kPageUp, 1}};
  for (const auto& [key, item] : steps) {
    Press(key);
    EXPECT_EQ(SelectedItems(left, 4), std::vector<int>{item}) << "after " << std::hex << int{key};
  }
}

TEST_F(MenuRun, RepeatedMakeCodeMovesOnlyOnce) {
  Press(scan::kRight);
  pc_.KeyByte(scan::kDown);
  pc_.KeyByte(scan::kDown);  // auto-repeat: the port's byte does not change
  pc_.KeyByte(scan::kDown);
  EXPECT_EQ(SelectedItems(8, 4), std::vector<int>{2});
}

TEST_F(MenuRun, EnterReturnsTheItemsCommandAndGivesBackScreenAndHeap) {
  Press(scan::kLeft);  // Play
  Press(scan::kDown);
  Press(scan::kDown);  // "Back/Normal Play     F6"
  Press(scan::kEnter);
  pc_.WaitUntilIdle();
  ASSERT_TRUE(pc_.ProgramFinished());
  EXPECT_EQ(result_, 0x40);
  pc_.Inspect([&] { EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), ""); });
  EXPECT_EQ(freeAfter_, free_);
  EXPECT_EQ(screen::WindowDepth, 0);
}

TEST_F(MenuRun, EscapeReturnsOneWhateverIsSelected) {
  Press(scan::kRight);
  Press(scan::kRight);
  Press(scan::kDown);
  Press(scan::kEscape);
  pc_.WaitUntilIdle();
  ASSERT_TRUE(pc_.ProgramFinished());
  EXPECT_EQ(result_, 1);
  pc_.Inspect([&] { EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), ""); });
}

TEST_F(MenuRun, OtherKeysAreIgnored) {
  for (uint8_t key : {0x1E, 0x02, 0x3B, 0x58, 0x39}) Press(key);
  EXPECT_FALSE(pc_.ProgramFinished());
  EXPECT_EQ(BoxLeft(), 1);
  EXPECT_EQ(SelectedItems(1, 2), std::vector<int>{1});
}

}  // namespace
}  // namespace program_test
