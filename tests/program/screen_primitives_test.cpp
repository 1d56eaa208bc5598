// The drawing primitives: clipping, the hot-text marks, the two attribute runs, page bounds and
// the row copy.

#include "screen/screen_primitives.h"
#include "program_fixture.h"
#include "runtime/heap.h"
#include "runtime/system.h"

namespace program_test {
namespace {

using runtime::PStr;

class Primitives : public program_test::DottedScreenTest {
 protected:
  // Copies before_ and replaces just the listed cells, so a comparison also catches a stray write
  // elsewhere. Entries are column, row, cell, stored at row * 80 + column: {78, 3} lands at 318.
  Screen Expect(std::initializer_list<std::tuple<int, int, Cell>> cells) {
    Screen s = before_;
    for (const auto& [c, r, cell] : cells) s[r * 80 + c] = cell;
    return s;
  }
};

TEST_F(Primitives, PutTextClipsAtTheRightEdgeAndBelowTheLastRow) {
  Run([] {
    // Columns 78 and 79 take "ab". Without clipping, "cde" would run on into row 4, whose first
    // cell directly follows column 79 of row 3.
    screen::PutText(78, 3, 0x4F, PStr("abcde"));
    screen::PutText(0, 25, 0x4F, PStr("x"));
    screen::PutText(5, 5, 0x4F, PStr(""));
  });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), Expect({{78, 3, {'a', 0x4F}}, {79, 3, {'b', 0x4F}}})),
            "");
}

TEST_F(Primitives, PutHotTextMarksTakeNoCells) {
  Run([] {
    // The marks switch between the two attributes: F, enclosed by them, gets 0x74 and the rest
    // 0x70. Six characters fill four cells, columns 10 to 13.
    screen::PutHotText(10, 2, 0x70, 0x74, PStr("~F~ile"));
    screen::PutHotText(10, 3, 0x70, 0x74, PStr("Edit"));
  });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), Expect({{10, 2, {'F', 0x74}},
                                                   {11, 2, {'i', 0x70}},
                                                   {12, 2, {'l', 0x70}},
                                                   {13, 2, {'e', 0x70}},
                                                   {10, 3, {'E', 0x70}},
                                                   {11, 3, {'d', 0x70}},
                                                   {12, 3, {'i', 0x70}},
                                                   {13, 3, {'t', 0x70}}})),
            "");
}

TEST_F(Primitives, FillRectEndColumnIsExclusiveAndEmptyRangesDrawNothing) {
  Run([] {
    screen::FillRect(4, 4, 4, 9, 'x', 0x20);  // end = first
    screen::FillRect(4, 9, 8, 4, 'x', 0x20);  // first row below the last
    // The last row is inclusive, unlike the end column: 24 to 24 fills one row, and 80 ends at
    // column 79.
    screen::FillRect(0, 24, 80, 24, ' ', 0xF0);
  });
  Screen want = before_;
  for (int c = 0; c < 80; ++c) want[24 * 80 + c] = Cell{' ', 0xF0};
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), want), "");
}

TEST_F(Primitives, AttrRunColoursCountCellsAndAttrSpanOneFewer) {
  Run([] {
    // Colouring begins one column right of the one given: from 4, a count of 3 reaches columns 5
    // to 7 here, but just 5 and 6 with SetAttrSpan. Characters stay as they were.
    screen::SetAttrRun(4, 1, 0x2A, 3);
    screen::SetAttrSpan(4, 2, 0x2A, 3);
    // Both calls come down to zero cells, so row 3 must stay unchanged.
    screen::SetAttrRun(4, 3, 0x2A, 0);
    screen::SetAttrSpan(4, 3, 0x2A, 1);
  });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), Expect({{5, 1, {'.', 0x2A}},
                                                   {6, 1, {'.', 0x2A}},
                                                   {7, 1, {'.', 0x2A}},
                                                   {5, 2, {'.', 0x2A}},
                                                   {6, 2, {'.', 0x2A}}})),
            "");
}

TEST_F(Primitives, FillScreenStopsAtTheEndOfPageZero) {
  Run([] {
    // Page 1 gets the dotted screen first, so a fill running on into it would show up as a
    // difference.
    screen::CopyVideoPage(0, 1);
    screen::FillScreen('#', 0x47);
  });
  EXPECT_EQ(CellAt(pc_, 79, 24), (Cell{'#', 0x47}));
  EXPECT_EQ(FirstDifference(ScreenOf(pc_, 1), before_), "");
}

TEST_F(Primitives, SaveAndRestoreRowGiveBackTheRowAndTheHeap) {
  uint32_t freeBefore = 0, freeAfter = 0;
  Run([&] {
    freeBefore = runtime::HeapTotalFree();
    const machine::FarPtr saved = screen::SaveRow(7);
    screen::FillRect(0, 7, 80, 7, 'z', 0x5C);
    // Puts the row back and also releases the saved copy, which is why the free memory must match;
    // saved is not valid afterwards.
    screen::RestoreRow(7, saved);
    freeAfter = runtime::HeapTotalFree();
  });
  EXPECT_EQ(FirstDifference(ScreenOf(pc_), before_), "");
  EXPECT_EQ(freeAfter, freeBefore);
}

TEST(UpperCaseText, TurnsOnlyAsciiLettersIntoCapitals) {
  // Digits, punctuation and the two bytes above 0x7F must come through unchanged.
  const runtime::PString got = screen::UpperCaseText(PStr("c:\\snd\\my_song2.raw \x82\xA4"));
  EXPECT_EQ(std::string(got.text, got.length), "C:\\SND\\MY_SONG2.RAW \x82\xA4");
}

}  // namespace
}  // namespace program_test
