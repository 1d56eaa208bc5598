// The Version and About pages and their line renderer, on the virtual PC.
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/demo.h"
#include "app/text_pages.h"
#include "machine/machine.h"
#include "program/program_fixture.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"
#include "vpc/virtual_pc.h"

namespace {

using program_test::CellAt;
using program_test::RowText;

class TextPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { pc_ = std::make_unique<vpc::VirtualPc>(program_test::OptionsFor("")); }

  // Runs `page` over a screen of a recognisable pattern, kept for comparison.
  void Show(void (*page)()) {
    pc_->StartProgram([this, page] {
      before_ = program_test::StartOverPattern(*pc_, 'a', 26, 253);
      page();
    });
    pc_->WaitUntilIdle();
  }

  program_test::Cell At(int column, int row) { return program_test::CellNow(*pc_, column, row); }
  std::string Text(int row, int first, int end) {
    return program_test::TextNow(*pc_, row, first, end);
  }
  // The first and last column of a row, within first ... end - 1, that differ from the blank
  // fill of the window body; -1 when there is none.
  std::pair<int, int> VisibleSpan(int row, int first, int end, uint8_t fill) {
    std::pair<int, int> span{-1, -1};
    for (int c = first; c < end; ++c) {
      const program_test::Cell cell = At(c, row);
      if (cell.ch != ' ' || cell.attr != fill) {
        if (span.first < 0) span.first = c;
        span.second = c;
      }
    }
    return span;
  }

  std::unique_ptr<vpc::VirtualPc> pc_;
  program_test::Screen before_;
};

TEST_F(TextPagesTest, VersionLineIsCentredLeftOfTheMiddleWithItsSpacesUndrawn) {
  Show(app::ShowVersionPage);
  EXPECT_EQ(Text(3, 34, 43), " Version ");
  EXPECT_EQ(At(34, 3).attr, 0xF1);
  // 46 bytes with the CR: the first byte, a space, falls on column 14 and the first visible
  // character on column 23.
  for (int c = 8; c < 23; ++c) EXPECT_EQ(At(c, 6), (program_test::Cell{' ', 0x9F})) << c;
  EXPECT_EQ(Text(6, 23, 59), "Quarnelvoxette, Version 2.0.509.Beta");
  EXPECT_EQ(At(23, 6).attr, 0x9B);
  EXPECT_EQ(At(58, 6).attr, 0x9B);
  EXPECT_EQ(At(59, 6), (program_test::Cell{' ', 0x9F}));
  // The spaces between the words are not drawn either: they keep the body's attribute.
  EXPECT_EQ(At(38, 6), (program_test::Cell{' ', 0x9F}));
}

TEST_F(TextPagesTest, VersionPageFillsRowsSixToEighteenWithCentredLines) {
  Show(app::ShowVersionPage);
  for (int row = 7; row <= 18; ++row) {
    const std::pair<int, int> span = VisibleSpan(row, 8, 70, 0x9F);
    if (row == 11 || row == 17) {
      // The empty line and the line of four spaces draw nothing: the fill shows through.
      EXPECT_EQ(span.first, -1) << "row " << row;
      continue;
    }
    ASSERT_GE(span.first, 8) << "row " << row;
    EXPECT_EQ(At(span.first, row).attr, 0x9B) << "row " << row;
    // Centred three columns left of the middle: both ends as far from column 36 or 37.
    EXPECT_TRUE(span.first + span.second == 72 || span.first + span.second == 73)
        << "row " << row << ": " << span.first << " to " << span.second;
  }
  EXPECT_EQ(VisibleSpan(5, 8, 70, 0x9F).first, -1);
  EXPECT_EQ(VisibleSpan(19, 8, 70, 0x9F).first, -1);
}

TEST_F(TextPagesTest, AboutPageShowsItsFixedLinesInYellowOnBrown) {
  Show(app::ShowAboutPage);
  EXPECT_EQ(Text(4, 31, 47), " Quarnelvoxette ");
  EXPECT_EQ(At(31, 4).attr, 0xF1);
  // Each line's CR counts, and its leading spaces shift it right.
  EXPECT_EQ(Text(12, 22, 60), "with speed from 5000 t/s to 12000 t/s.");
  EXPECT_EQ(Text(13, 24, 57), "Maximal size of sample is 600 Kb.");
  EXPECT_EQ(Text(14, 20, 60), "And normal speed of playing is 8000 t/s.");
  EXPECT_EQ(At(22, 12).attr, 0x6E);
  EXPECT_EQ(At(21, 12), (program_test::Cell{' ', 0x6F}));
  EXPECT_EQ(At(23, 13), (program_test::Cell{' ', 0x6F}));
  EXPECT_EQ(At(19, 14), (program_test::Cell{' ', 0x6F}));
  for (int row = 7; row <= 16; ++row) {
    const std::pair<int, int> span = VisibleSpan(row, 9, 71, 0x6F);
    ASSERT_GE(span.first, 9) << "row " << row;
    EXPECT_EQ(At(span.first, row).attr, 0x6E) << "row " << row;
  }
}

TEST_F(TextPagesTest, OnlyEscapeClosesAPageAndTheScreenComesBack) {
  for (void (*page)() : {app::ShowVersionPage, app::ShowAboutPage}) {
    pc_.reset();
    SetUp();
    Show(page);
    // Key presses, releases, grey keys and Escape's own release leave the page open.
    for (uint8_t key : {0x1C, 0x9C, 0x39, 0xB9, 0xE0, 0x48, 0xE0, 0xC8, 0x81, 0x3E, 0xBE}) {
      pc_->KeyByte(key);
      pc_->AdvanceMilliseconds(30);
      ASSERT_FALSE(pc_->ProgramFinished()) << "key " << int{key};
    }
    EXPECT_EQ(screen::WindowDepth, 1);
    pc_->KeyByte(machine::scan::kEscape);
    ASSERT_TRUE(pc_->ProgramFinished());
    program_test::Screen after;
    pc_->Inspect([&] { after = program_test::ScreenOf(*pc_); });
    EXPECT_EQ(program_test::FirstDifference(after, before_), "");
    EXPECT_EQ(screen::WindowDepth, 0);
  }
}

// DrawCentredLine on its own, over a row filled with a marker, run as the program.
class CentredLineTest : public ::testing::Test {
 protected:
  void SetUp() override { pc_ = std::make_unique<vpc::VirtualPc>(program_test::OptionsFor("")); }

  // Draws the first line of `block` on row 5 (rows 4 to 6 prefilled with '.' in 70h) and
  // returns how far the position moved.
  long Draw(const char* block, uint8_t offset = 0) {
    long moved = 0;
    pc_->RunAsProgram([&] {
      screen::FillRect(0, 4, 80, 6, '.', 0x70);
      app::TextPosition position = block;
      app::DrawCentredLine(offset, 5, 0x1E, position);
      moved = position - block;
    });
    return moved;
  }
  std::string Row(int row) {
    std::string s;
    pc_->Inspect([&] { s = RowText(*pc_, row); });
    return s;
  }
  uint8_t AttrAt(int column, int row) {
    uint8_t a = 0;
    pc_->Inspect([&] { a = CellAt(*pc_, column, row).attr; });
    return a;
  }

  std::unique_ptr<vpc::VirtualPc> pc_;
};

TEST_F(CentredLineTest, BytesOutsideTheDrawableSetLeaveTheirCells) {
  // Twelve bytes and the CR: starts at column 34. Space, '~', '{', '|', '}', DEL, a control
  // code, a high byte and the CR are not drawn.
  const char block[] = "!a b~{|}\x7F\x01\xB0z\r\nnext\r\n";
  EXPECT_EQ(Draw(block), 14);
  EXPECT_EQ(Row(5).substr(33, 14), ".!a.b.......z.");
  EXPECT_EQ(AttrAt(34, 5), 0x1E);
  EXPECT_EQ(AttrAt(35, 5), 0x1E);
  EXPECT_EQ(AttrAt(36, 5), 0x70);
  EXPECT_EQ(AttrAt(45, 5), 0x1E);
  EXPECT_EQ(AttrAt(46, 5), 0x70);
  EXPECT_EQ(Row(4), std::string(80, '.'));
  EXPECT_EQ(Row(6), std::string(80, '.'));
}

TEST_F(CentredLineTest, EmptyAndBlankLinesDrawNothingAndMoveOn) {
  struct {
    const char* block;
    long moved;
  } cases[] = {{"\r\nX\r\n", 2}, {"    \r\nX\r\n", 6}, {"\nX\r\n", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Draw(c.block), c.moved) << c.block;
    EXPECT_EQ(Row(5), std::string(80, '.')) << c.block;
  }
}

TEST_F(CentredLineTest, LineLengthCountsTheCrAndStopsAtEighty) {
  EXPECT_EQ(app::LineLength("\r\n"), 1);
  EXPECT_EQ(app::LineLength("\n"), 0);
  EXPECT_EQ(app::LineLength("abc\r\ndef\r\n"), 4);
  const std::string longLine = std::string(100, 'x') + "\r\n";
  EXPECT_EQ(app::LineLength(longLine.c_str()), 80);
}

TEST_F(CentredLineTest, CharactersLeftOfColumnZeroAreDroppedNotWrapped) {
  // 79 characters and the CR with the Version page's offset 3: the start is column -3.
  std::string line;
  for (int i = 0; i < 79; ++i) line += static_cast<char>('A' + i % 26);
  const std::string block = line + "\r\n";
  EXPECT_EQ(Draw(block.c_str(), 3), 81);
  EXPECT_EQ(Row(5).substr(0, 76), line.substr(3, 76));
  EXPECT_EQ(Row(5).substr(76), "....");
  EXPECT_EQ(Row(4), std::string(80, '.'));
  EXPECT_EQ(Row(6), std::string(80, '.'));
}

// The constant blocks: their line counts, CR LF endings and lengths, and only characters the
// renderer draws (or spaces, which it skips on purpose).
std::vector<std::string> Lines(const char* block, int count) {
  std::vector<std::string> lines;
  const char* p = block;
  for (int n = 0; n < count; ++n) {
    const char* end = p;
    while (*end != '\0' && *end != '\r') ++end;
    EXPECT_EQ(std::string(end, end[0] ? 2 : 0), "\r\n") << "line " << n + 1;
    if (*end == '\0') break;
    lines.emplace_back(p, end);
    p = end + 2;
  }
  EXPECT_EQ(*p, '\0') << "bytes after the last line";
  return lines;
}

void ExpectPrintable(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 79u) << line;
    for (const char c : line) {
      EXPECT_TRUE(c == ' ' || app::DrawableChars.Contains(static_cast<uint8_t>(c))) << line;
    }
  }
}

TEST(PageTexts, KeepTheirLineCountsAndFixedLines) {
  const std::vector<std::string> version = Lines(app::VersionText, 13);
  ASSERT_EQ(version.size(), 13u);
  EXPECT_EQ(version[0], "         Quarnelvoxette, Version 2.0.509.Beta");
  EXPECT_EQ(version[5], "");
  EXPECT_EQ(version[11], "    ");
  ExpectPrintable(version);

  const std::vector<std::string> about = Lines(app::AboutText, 10);
  ASSERT_EQ(about.size(), 10u);
  EXPECT_EQ(about[5], "  with speed from 5000 t/s to 12000 t/s.");
  EXPECT_EQ(about[6], "  Maximal size of sample is 600 Kb.");
  EXPECT_EQ(about[7], " And normal speed of playing is 8000 t/s.");
  ExpectPrintable(about);

  const std::vector<std::string> demo = Lines(app::DemoText, 19);
  ASSERT_EQ(demo.size(), 19u);
  for (const std::string& line : demo) {
    EXPECT_GE(line.size(), 14u) << line;
    EXPECT_LE(line.size(), 65u) << line;
  }
  ExpectPrintable(demo);
}

}  // namespace
