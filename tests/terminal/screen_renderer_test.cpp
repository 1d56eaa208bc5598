/*
 * Draws emulated text screens with the renderer and checks what a terminal would then show. A test
 * builds a ScreenSnapshot, passes it to Render, and feeds the bytes to a MiniTerminal, which
 * replays them into cells that the test compares by character and colour. Renderer and terminal
 * both keep state from frame to frame, so a second frame on the same pair shows what the renderer
 * counts as changed, and a second terminal shows whether it draws everything again. Where the
 * exact bytes matter, tests also look at the output string itself.
 */
#include "host/terminal/screen_renderer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "screen/glyph_set.h"
#include "vpc/font/cp437.h"
#include "vpc/font/rom_font.h"

namespace host {
namespace {

// Just enough of a terminal to replay what the renderer writes: cursor addressing, erase,
// truecolor and 16-colour SGR, a palette that OSC 4 sets, blink, private modes, UTF-8 text; or,
// as a terminal not in UTF-8, Latin-1 text and the DEC line-drawing set, as xterm draws it.
class MiniTerminal {
 public:
  // One character position, and also the form of the pen, whose character is not used. An entry of
  // 0 or more wins over the direct colour beside it.
  struct Cell {
    char32_t character = U' ';
    Rgb foreground{0xAA, 0xAA, 0xAA}, background{0, 0, 0};
    bool blink = false;
    int foregroundEntry = -1, backgroundEntry = -1;  // palette entries, -1 for direct colour
  };

  // The row count only sizes cells_; it is not kept.
  explicit MiniTerminal(int columns = 80, int rows = 25, bool utf8 = true)
      : columns_(columns), cells_(columns * rows), utf8_(utf8) {}

  // Pen, cursor, palette and character set carry over from call to call, but an escape sequence
  // must be whole within one call. A failed ASSERT leaves only the function it stands in, so after
  // one in Osc or Control this loop goes on with the next bytes, the test already marked as
  // failed.
  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      uint8_t b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == ']') {
        size_t end = bytes.find("\x1b\\", i);
        ASSERT_NE(end, std::string::npos);
        Osc(bytes.substr(i + 2, end - i - 2));
        i = end + 2;
        continue;
      }
      // Has to come before the general escape branch below, which accepts nothing but '[' after
      // the escape.
      if (b == 0x1B && i + 2 < bytes.size() && bytes[i + 1] == '(') {
        ASSERT_FALSE(utf8_) << "a character set switch to a UTF-8 terminal";
        ASSERT_TRUE(bytes[i + 2] == '0' || bytes[i + 2] == 'B');
        lineDrawing = bytes[i + 2] == '0';
        i += 3;
        continue;
      }
      if (b == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        size_t j = i + 2;
        bool privateMode = j < bytes.size() && bytes[j] == '?';
        if (privateMode) ++j;
        // Starting with one 0 gives Control a p[0] even when no digits were sent: "[H" yields {0},
        // "[6;11H" yields {6, 11}.
        std::vector<int> params(1, 0);
        while (j < bytes.size() && (isdigit(bytes[j]) || bytes[j] == ';')) {
          if (bytes[j] == ';')
            params.push_back(0);
          else
            params.back() = params.back() * 10 + (bytes[j] - '0');
          ++j;
        }
        ASSERT_LT(j, bytes.size());
        Control(privateMode, params, bytes[j]);
        i = j + 1;
        continue;
      }
      // Newline and carriage return fail here too: the renderer has to place text by cursor
      // addressing alone.
      ASSERT_GE(b, 0x20) << "control byte in output";
      char32_t c = b;
      if (!utf8_) {
        ASSERT_TRUE(b < 0x80 || b >= 0xA0) << "C1 control byte in output";
        // Indexed from 60h to 7Eh: 'q' is 71h, so entry 17, the horizontal line U+2500. Bytes
        // below 60h, such as spaces, digits and capitals, stay themselves while line drawing is
        // on.
        static constexpr char32_t kLineDrawing[] =
            U"\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0"
            U"\u00B1\u2424\u240B\u2518\u2510\u250C\u2514"
            U"\u253C\u23BA\u23BB\u2500\u23BC\u23BD\u251C"
            U"\u2524\u2534\u252C\u2502\u2264\u2265\u03C0"
            U"\u2260\u00A3\u00B7";
        if (lineDrawing && b >= 0x60 && b < 0x7F) c = kLineDrawing[b - 0x60];
        ++i;
      } else {
        // The lead byte gives the length, and the mask keeps its payload bits. E2 96 94 has length
        // 3: E2h & 0Fh is 2, then 2 << 6 | 16h is 96h, and 96h << 6 | 14h is 2594h.
        size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        c = length == 1 ? b : b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
        i += length;
      }
      // No wrapping is modelled. After the last cell of a row column_ equals columns_, which is
      // fine as long as a cursor move comes before the next character.
      ASSERT_LT(column_, columns_);
      // The entry numbers are stored along with the colours, so that a palette change later still
      // reaches cells already drawn.
      Cell& cell = cells_[row_ * columns_ + column_];
      cell.character = c;
      cell.foreground = pen_.foreground;
      cell.background = pen_.background;
      cell.blink = pen_.blink;
      cell.foregroundEntry = pen_.foregroundEntry;
      cell.backgroundEntry = pen_.backgroundEntry;
      ++column_;
    }
  }

  // Zero-based, unlike the addresses in the byte stream. The colours in the cell are the direct
  // ones; for output in palette entries use Foreground and Background.
  const Cell& At(int row, int column) const { return cells_[row * columns_ + column]; }
  // The colours a cell shows now, through the palette for the entries it names.
  Rgb Foreground(int row, int column) const {
    const Cell& c = At(row, column);
    return c.foregroundEntry < 0 ? c.foreground : palette[c.foregroundEntry];
  }
  Rgb Background(int row, int column) const {
    const Cell& c = At(row, column);
    return c.backgroundEntry < 0 ? c.background : palette[c.backgroundEntry];
  }
  // xterm's own colours until OSC 4 changes them.
  Rgb palette[16] = {{0, 0, 0},          {0xCD, 0, 0},    {0, 0xCD, 0},    {0xCD, 0xCD, 0},
                     {0, 0, 0xEE},       {0xCD, 0, 0xCD}, {0, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
                     {0x7F, 0x7F, 0x7F}, {0xFF, 0, 0},    {0, 0xFF, 0},    {0xFF, 0xFF, 0},
                     {0x5C, 0x5C, 0xFF}, {0xFF, 0, 0xFF}, {0, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
  // Counts every entry set, even one set to the colour it had, so tests can tell how many the
  // renderer sent.
  int paletteSets = 0;
  bool cursorVisible = true;
  // Up by one when a synchronized update begins, down by one when it ends; 0 after a frame means
  // the two were paired.
  int syncDepth = 0;
  bool lineDrawing = false;
  int row_ = 0, column_ = 0;

 private:
  // Takes one palette entry per sequence, with two hex digits a channel. Any other OSC fails the
  // test and shows its body.
  void Osc(const std::string& body) {
    unsigned entry, r, g, b;
    ASSERT_EQ(sscanf(body.c_str(), "4;%u;rgb:%2x/%2x/%2x", &entry, &r, &g, &b), 4) << body;
    ASSERT_LT(entry, 16u);
    palette[entry] = Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    ++paletteSets;
  }

  // Of the private modes only the cursor (25) and synchronized output (2026) have an effect;
  // others pass without one. Any other control the renderer starts to use must be added here, or
  // the test fails.
  void Control(bool privateMode, const std::vector<int>& p, char final) {
    if (privateMode) {
      ASSERT_TRUE(final == 'h' || final == 'l');
      if (p[0] == 25) cursorVisible = final == 'h';
      if (p[0] == 2026) syncDepth += final == 'h' ? 1 : -1;
      return;
    }
    switch (final) {
      case 'H':
        // Addresses count from 1, and a missing or zero one means 1: "6;11" is row_ 5, column_ 10.
        row_ = (p.size() > 0 && p[0] ? p[0] : 1) - 1;
        column_ = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
        break;
      case 'J':
        ASSERT_EQ(p[0], 2);
        // Erasing fills with the pen's colours and leaves the cursor alone, so the order of
        // colour, erase and cursor move in a frame matters.
        for (Cell& c : cells_) c = Cell{U' ', pen_.foreground, pen_.background, false};
        break;
      case 'm':
        for (size_t k = 0; k < p.size(); ++k) {
          if (p[k] == 0) {
            pen_ = Cell{};
          } else if (p[k] == 5) {
            pen_.blink = true;
          } else if (p[k] == 25) {
            pen_.blink = false;
          } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() + 0 && p[k + 1] == 2) {
            // Only the direct form 38;2;r;g;b is understood. The indexed form 38;5;n ends in the
            // failure below, so output in 256 colours cannot be replayed here.
            Rgb c{static_cast<uint8_t>(p[k + 2]), static_cast<uint8_t>(p[k + 3]),
                  static_cast<uint8_t>(p[k + 4])};
            (p[k] == 38 ? pen_.foreground : pen_.background) = c;
            (p[k] == 38 ? pen_.foregroundEntry : pen_.backgroundEntry) = -1;
            // Steps over the mode and the three channels, which would otherwise be read as
            // attributes of their own: a blue of 5 would switch blink on.
            k += 4;
          } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 90 && p[k] <= 97)) {
            // 30-37 give entries 0-7 and 90-97 give 8-15: 93 is 3 + 8 = 11.
            pen_.foregroundEntry = p[k] % 10 + (p[k] >= 90 ? 8 : 0);
          } else if ((p[k] >= 40 && p[k] <= 47) || (p[k] >= 100 && p[k] <= 107)) {
            pen_.backgroundEntry = p[k] % 10 + (p[k] >= 100 ? 8 : 0);
          } else {
            FAIL() << "unexpected SGR " << p[k];
          }
        }
        break;
      default: FAIL() << "unexpected control " << final;
    }
  }

  int columns_;
  std::vector<Cell> cells_;
  bool utf8_;
  Cell pen_;
};

// The register value behind each of the 16 attribute colours. They are not simply 0 to 15: colour
// 6 holds 14h, which the tests expect as the brown AA5500.
constexpr uint8_t kDefaultPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// A blank 80 x 25 screen in one attribute, with the ROM font and default palette. What is not set
// here stays zero from the memset: no blinking, a hidden cursor, border 0 and no palette loads.
std::unique_ptr<ScreenSnapshot> MakeScreen(uint8_t attribute = 0x1F) {
  auto s = std::make_unique<ScreenSnapshot>();
  memset(s.get(), 0, sizeof *s);
  for (int i = 0; i < 2000; ++i) {
    s->cells[2 * i] = ' ';
    s->cells[2 * i + 1] = attribute;
  }
  // The snapshot has 32 bytes for each glyph, the ROM table 16, hence the two strides; the second
  // half of each slot stays zero.
  for (int c = 0; c < 256; ++c) memcpy(s->font + 32 * c, vpc::kRomFont8x16 + 16 * c, 16);
  memcpy(s->palette, kDefaultPalette, 16);
  s->textMode = true;
  s->cellHeight = 16;
  return s;
}

// Does no clipping: text past column 79 runs on into the next row. The text may hold any code but
// 0, which ends it.
void Put(ScreenSnapshot& s, int row, int column, const char* text, uint8_t attribute) {
  for (; *text; ++text, ++column) {
    s.cells[2 * (row * 80 + column)] = static_cast<uint8_t>(*text);
    s.cells[2 * (row * 80 + column) + 1] = attribute;
  }
}

// C0h-CFh: the edges of a window as the program loads them, lines on the cell's outer edges.
void LoadFrameGlyphs(ScreenSnapshot& s) {
  for (int i = 0; i < screen::kGlyphCount; ++i)
    memcpy(s.font + 32 * (screen::kFirstGlyphCode + i), screen::GlyphTable16 + 16 * i, 16);
}

class ScreenRendererTest : public ::testing::Test {
 protected:
  // Has to stand before renderer_, since members are built in the order of declaration and
  // renderer_ is built from it.
  GlyphClassifier glyphs_{vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode};
  ScreenRenderer renderer_{glyphs_, ColourDepth::kTrueColour};
  MiniTerminal terminal_;

  // Feeds the same terminal each time, so what earlier frames drew stays visible, and returns the
  // bytes of this frame alone.
  std::string Draw(const ScreenSnapshot& s) {
    std::string out;
    renderer_.Render(s, out);
    terminal_.Feed(out);
    return out;
  }
};

TEST_F(ScreenRendererTest, FirstFrameDrawsEverythingThenOnlyChanges) {
  auto screen = MakeScreen();
  // The low half of the attribute is the foreground, the high half the background: F0h is black on
  // bright white, 4Eh yellow on red.
  Put(*screen, 0, 0, "Quarnelvox", 0xF0);
  Put(*screen, 24, 70, "Ready", 0x4E);
  std::string first = Draw(*screen);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  // rfind from position 0 can match only at the start, so this checks how the frame begins; the
  // next line checks its last 8 bytes, the length of the closing sequence.
  EXPECT_EQ(first.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 8), "\x1b[?2026l");
  EXPECT_EQ(terminal_.syncDepth, 0);
  EXPECT_FALSE(terminal_.cursorVisible);
  EXPECT_EQ(terminal_.At(0, 0).character, U'Q');
  EXPECT_EQ(terminal_.At(0, 0).background, (Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(terminal_.At(0, 0).foreground, (Rgb{0, 0, 0}));
  EXPECT_EQ(terminal_.At(12, 40).background, (Rgb{0, 0, 0xAA}));
  EXPECT_EQ(terminal_.At(24, 74).character, U'y');
  EXPECT_EQ(terminal_.At(24, 74).foreground, (Rgb{0xFF, 0xFF, 0x55}));
  EXPECT_EQ(terminal_.At(24, 79).character, U' ');

  EXPECT_EQ(Draw(*screen), "") << "nothing changed, nothing written";

  Put(*screen, 10, 33, "X", 0x1F);
  std::string change = Draw(*screen);
  EXPECT_LT(change.size(), 80u) << change;
  EXPECT_EQ(change.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(terminal_.At(10, 33).character, U'X');
  EXPECT_EQ(terminal_.At(10, 33).foreground, (Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(terminal_.At(10, 32).character, U' ');
  EXPECT_EQ(terminal_.At(0, 0).character, U'Q');
}

TEST_F(ScreenRendererTest, PaletteAndBlinkChangeTheLookOfCellsNotTheirBytes) {
  auto screen = MakeScreen(0x1F);
  Put(*screen, 3, 3, "B", 0x9F);
  Draw(*screen);
  // Bright backgrounds: 9 is light blue, no blinking.
  EXPECT_EQ(terminal_.At(3, 3).background, (Rgb{0x55, 0x55, 0xFF}));
  EXPECT_FALSE(terminal_.At(3, 3).blink);

  // With blinking on, the attribute's top bit means blink and only three bits are left for the
  // background: 9Fh turns from background 9 into a blinking background 1.
  screen->blinking = true;
  Draw(*screen);
  EXPECT_EQ(terminal_.At(3, 3).background, (Rgb{0, 0, 0xAA}));
  EXPECT_TRUE(terminal_.At(3, 3).blink);
  EXPECT_FALSE(terminal_.At(3, 4).blink);

  // Register 1 := 08h darkens every blue background at once.
  screen->palette[1] = 0x08;
  Draw(*screen);
  EXPECT_EQ(terminal_.At(0, 0).background, (Rgb{0, 0, 0x55}));
  EXPECT_EQ(terminal_.At(24, 79).background, (Rgb{0, 0, 0x55}));
  EXPECT_EQ(terminal_.At(3, 3).background, (Rgb{0, 0, 0x55}));
}

TEST(ScreenRendererPalette, SixteenColoursWithTheVgaPaletteAreTheVgaColours) {
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  ScreenRenderer renderer(glyphs, ColourDepth::kPalette16);
  MiniTerminal terminal;
  auto screen = MakeScreen(0x1F);
  Put(*screen, 7, 20, "About", 0x6E);  // the About page: yellow on brown
  std::string out;
  renderer.Render(*screen, out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.paletteSets, 16);
  EXPECT_EQ(terminal.Foreground(7, 20), (Rgb{0xFF, 0xFF, 0x55}));
  EXPECT_EQ(terminal.Background(7, 20), (Rgb{0xAA, 0x55, 0x00}));
  EXPECT_EQ(terminal.Background(12, 40), (Rgb{0, 0, 0xAA}));

  // The main screen's darker blue: one palette entry changes, no cell is drawn again.
  screen->palette[1] = 0x08;
  out.clear();
  renderer.Render(*screen, out);
  terminal.Feed(out);
  // The 16 of the first frame and one more for register 1.
  EXPECT_EQ(terminal.paletteSets, 17);
  // This looks for a sequence that resets the pen and sets colours; its absence stands for no cell
  // having been drawn.
  EXPECT_EQ(out.find("\x1b[0;"), std::string::npos) << out;
  EXPECT_EQ(terminal.Background(12, 40), (Rgb{0, 0, 0x55}));
  EXPECT_EQ(terminal.Background(7, 20), (Rgb{0xAA, 0x55, 0x00}));

  // A terminal drawn anew (after the DOS shell, whose end put the terminal's own palette back)
  // gets all 16 again.
  renderer.Invalidate();
  // A new terminal starts with xterm's blue, 0000EE, so the check on 000055 passes only if entry 1
  // is sent again.
  MiniTerminal fresh;
  out.clear();
  renderer.Render(*screen, out);
  fresh.Feed(out);
  EXPECT_EQ(fresh.paletteSets, 16);
  EXPECT_EQ(fresh.Background(12, 40), (Rgb{0, 0, 0x55}));
}

TEST_F(ScreenRendererTest, LoadedGlyphsRedrawTheirCellsAndAModeSetBringsThemBack) {
  auto screen = MakeScreen();
  uint8_t frame[] = {0xC0, 0xC1, 0xC2};
  for (int i = 0; i < 3; ++i) screen->cells[2 * (5 * 80 + 10 + i)] = frame[i];
  Draw(*screen);
  EXPECT_EQ(terminal_.At(5, 11).character, U'\u2534');  // the ROM's box piece

  // Only the first scan line is set, the rest are zero: a line along the cell's top edge, expected
  // as U+2594.
  const uint8_t top[16] = {0xFF};
  memcpy(screen->font + 32 * 0xC1, top, 16);
  // The cell's code and attribute are as before, so the renderer must notice the changed font
  // itself.
  std::string out = Draw(*screen);
  EXPECT_EQ(terminal_.At(5, 11).character, U'\u2594');
  EXPECT_LT(out.size(), 80u) << "only the cell using the glyph is drawn";

  memcpy(screen->font + 32 * 0xC1, vpc::kRomFont8x16 + 16 * 0xC1, 16);
  Draw(*screen);
  EXPECT_EQ(terminal_.At(5, 11).character, U'\u2534');
}

TEST_F(ScreenRendererTest, CursorFollowsTheSnapshot) {
  auto screen = MakeScreen();
  Draw(*screen);
  EXPECT_FALSE(terminal_.cursorVisible);
  screen->cursorVisible = true;
  screen->cursorRow = 5;
  screen->cursorColumn = 10;
  std::string out = Draw(*screen);
  // The snapshot counts from 0 and the terminal from 1, so row 5, column 10 goes out as 6;11. The
  // cursor is placed before it is shown.
  EXPECT_NE(out.find("\x1b[6;11H\x1b[?25h"), std::string::npos) << out;
  EXPECT_TRUE(terminal_.cursorVisible);
  EXPECT_EQ(terminal_.row_, 5);
  EXPECT_EQ(terminal_.column_, 10);
  // A change elsewhere puts the cursor back where the snapshot has it.
  Put(*screen, 20, 20, "Z", 0x1F);
  // Drawing the Z moves the terminal's cursor to row 20, so the renderer has to address it again
  // although the snapshot's cursor has not moved.
  Draw(*screen);
  EXPECT_TRUE(terminal_.cursorVisible);
  EXPECT_EQ(terminal_.row_, 5);
  EXPECT_EQ(terminal_.column_, 10);
  screen->cursorVisible = false;
  Draw(*screen);
  EXPECT_FALSE(terminal_.cursorVisible);
}

TEST_F(ScreenRendererTest, InvalidateDrawsTheWholeScreenAgain) {
  auto screen = MakeScreen();
  Draw(*screen);
  renderer_.Invalidate();
  MiniTerminal fresh;
  std::string out;
  // Not through Draw, which would feed terminal_: the blank terminal shows blue only where this
  // frame itself paints it.
  renderer_.Render(*screen, out);
  fresh.Feed(out);
  EXPECT_EQ(fresh.At(24, 79).background, (Rgb{0, 0, 0xAA}));
  EXPECT_EQ(fresh.At(0, 0).background, (Rgb{0, 0, 0xAA}));
}

// A program setting its palette is painting its whole screen, as on a user's redraw: every cell
// goes out again, though none changed, since the terminal may show something else there now
// (another program's writes).
TEST_F(ScreenRendererTest, APaletteSetDrawsTheWholeScreenAgainThoughNothingChanged) {
  auto screen = MakeScreen();
  Put(*screen, 0, 0, "Quarnelvox", 0xF0);
  Draw(*screen);
  // Written behind the renderer's back. It compares with what it last drew, not with what the
  // terminal shows, so the next Draw writes nothing and the junk stays.
  terminal_.Feed("\x1b[1;1HJUNK\x1b[13;30Hjunk");
  ASSERT_EQ(terminal_.At(0, 0).character, U'J');
  EXPECT_EQ(Draw(*screen), "") << "nothing changed, nothing written";

  // The registers keep their values; the count alone has to bring about the redraw.
  ++screen->paletteLoads;
  const std::string out = Draw(*screen);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(terminal_.At(0, 0).character, U'Q');
  EXPECT_EQ(terminal_.At(12, 29).character, U' ');
  EXPECT_EQ(terminal_.At(12, 29).background, (Rgb{0, 0, 0xAA}));
  EXPECT_EQ(Draw(*screen), "") << "and then only changes again";
}

TEST(ScreenRendererTooSmall, SaysWhatSizeIsNeededOnOneLine) {
  // The longest wording that fits is expected, and an exact fit counts: the third line is 25
  // characters in 25 columns, the fourth 14 in 14. When even the shortest is too long it is cut,
  // as at 3 columns.
  const struct {
    int columns;
    const char* line;
  } cases[] = {
      {70, "quarn needs a terminal of at least 80 x 25; this one is 70 x 20"},
      {40, "quarn needs 80 x 25; this is 40 x 20"},
      {25, "needs 80 x 25, is 25 x 20"},
      {14, "80 x 25 needed"},
      {8, "80x25"},
      {3, "80x"},
  };
  for (const auto& c : cases) {
    std::string out;
    ScreenRenderer::RenderTooSmall(c.columns, 20, out);
    const std::string prologue = "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H";
    ASSERT_EQ(out.rfind(prologue, 0), 0u);
    // Leaves off the 8 bytes that end the synchronized update, so what remains is the message
    // alone.
    EXPECT_EQ(out.substr(prologue.size(), out.size() - prologue.size() - 8), c.line) << c.columns;
  }
}

TEST_F(ScreenRendererTest, ALargerTerminalHasTheScreenInTheMiddleAndTheBorderColourAround) {
  MiniTerminal large(100, 31);
  renderer_.SetTerminalSize(100, 31);
  auto screen = MakeScreen(0x1F);
  Put(*screen, 0, 0, "F", 0xF0);
  Put(*screen, 24, 79, "Z", 0xF4);
  std::string out;
  renderer_.Render(*screen, out);
  large.Feed(out);
  // 20 columns and 6 rows to spare: 10 on each side, 3 above and below.
  EXPECT_EQ(large.At(3, 10).character, U'F');
  // The margins shift the screen's last cell from row 24, column 79 to row 24 + 3, column 79 + 10.
  EXPECT_EQ(large.At(27, 89).character, U'Z');
  EXPECT_EQ(large.At(3, 9).background, (Rgb{0, 0, 0}));
  EXPECT_EQ(large.At(2, 50).background, (Rgb{0, 0, 0}));
  EXPECT_EQ(large.At(28, 50).background, (Rgb{0, 0, 0}));
  EXPECT_EQ(large.At(15, 90).background, (Rgb{0, 0, 0}));
  EXPECT_EQ(large.At(15, 50).background, (Rgb{0, 0, 0xAA}));
  // The border is the overscan register's colour; a new one draws everything again.
  screen->border = 0x01;
  out.clear();
  renderer_.Render(*screen, out);
  large.Feed(out);
  EXPECT_EQ(large.At(0, 0).background, (Rgb{0, 0, 0xAA}));
  EXPECT_EQ(large.At(3, 10).character, U'F');
}

TEST(ScreenRendererBlocks, ShadesAndFullBlocksAreFlatCellsWhereColoursAllow) {
  GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  auto screen = MakeScreen(0x1F);
  const char blocks[] = {'\xB0', '\xB1', '\xB2', '\xDB', 0};
  Put(*screen, 5, 10, blocks, 0x9F);  // bright white on bright blue
  const Rgb white{0xFF, 0xFF, 0xFF}, lightBlue{0x55, 0x55, 0xFF};
  {
    ScreenRenderer renderer(glyphs, ColourDepth::kTrueColour);
    MiniTerminal terminal;
    std::string out;
    renderer.Render(*screen, out);
    terminal.Feed(out);
    // Each shade moves the background a quarter, half or three quarters of the way to the
    // foreground, rounded to the nearest value. From 55h (85) to FFh (255) that is 127.5, 170 and
    // 212.5, so 80h, AAh and D5h; blue is FFh in both colours and stays.
    const Rgb expected[4] = {{0x80, 0x80, 0xFF}, {0xAA, 0xAA, 0xFF}, {0xD5, 0xD5, 0xFF}, white};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(terminal.At(5, 10 + i).character, U' ') << i;
      EXPECT_EQ(terminal.At(5, 10 + i).background, expected[i]) << i;
    }
  }
  {
    // Sixteen colours have no mixes: the shades stay characters, the full block is a cell.
    ScreenRenderer renderer(glyphs, ColourDepth::kPalette16);
    MiniTerminal terminal;
    std::string out;
    renderer.Render(*screen, out);
    terminal.Feed(out);
    EXPECT_EQ(terminal.At(5, 10).character, U'\u2591');
    EXPECT_EQ(terminal.Background(5, 10), lightBlue);
    EXPECT_EQ(terminal.At(5, 12).character, U'\u2593');
    // A space whose background is the block's foreground colour, which needs no mixing.
    EXPECT_EQ(terminal.At(5, 13).character, U' ');
    EXPECT_EQ(terminal.Background(5, 13), white);
  }
}

// Every code of the ROM set in every colour, blinking and not, and a loaded frame (single and twin
// lines), in each colour depth and corner style: the bytes a UTF-8 terminal gets, as a checksum of
// what this renderer sent before terminals without UTF-8 got a way of their own.
TEST(ScreenRendererUtf8, EveryCharacterGoesOutAsItAlwaysHas) {
  auto screen = MakeScreen(0x1F);
  for (int i = 0; i < 2000; ++i) {
    // Codes run through 0-255 again and again. Code c in pass n gets attribute 7c + n (mod 256),
    // so code 1 has 7, then 8, up to 14 in the eighth pass. As 7 is odd, a full pass uses each
    // attribute once.
    screen->cells[2 * i] = static_cast<uint8_t>(i);
    screen->cells[2 * i + 1] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  LoadFrameGlyphs(*screen);
  // FNV-1a in 64 bits, run on through all 24 frames (3 corner styles, 4 depths, blinking or not),
  // so the order of the loops is part of the result.
  uint64_t hash = 0xcbf29ce484222325ull;
  size_t bytes = 0;
  for (CornerStyle corners :
       {CornerStyle::kEighths, CornerStyle::kQuadrants, CornerStyle::kBoxDrawing}) {
    GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode, corners);
    for (ColourDepth depth :
         {ColourDepth::kTrueColour, ColourDepth::k256, ColourDepth::k16, ColourDepth::kPalette16}) {
      for (bool blinking : {false, true}) {
        screen->blinking = blinking;
        // A new renderer for each combination, so that each one sends a full first frame and not
        // just differences.
        ScreenRenderer renderer(glyphs, depth);
        std::string out;
        renderer.Render(*screen, out);
        for (char c : out) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
        bytes += out.size();
      }
    }
  }
  EXPECT_EQ(bytes, 707155u);
  // Any change to the output alters this value, and a failure prints the new one in hex. It cannot
  // tell which combination changed; the byte count above says only whether the length did.
  EXPECT_EQ(hash, 0x63d1aebf1bb637a8ull) << std::hex << "0x" << hash;
}

// A terminal not in UTF-8: frames, loaded or the ROM's box pieces, in the line-drawing set (twin
// lines single there), what the terminal's own set has as its bytes, the rest as ASCII, blocks
// and shades as the renderer has them where colours allow; every frame ends in the own set.
TEST(ScreenRendererNarrow, FramesInLineDrawingTheRestInTheTerminalsOwnSet) {
  auto screen = MakeScreen(0x1F);
  LoadFrameGlyphs(*screen);
  // Rows 2-4: a loaded frame, single and twin; ROM box pieces, single, double and mixed.
  const char* rows[] = {
      "\xC0\xC1\xC2 \xC8\xC9\xCA \xDA\xBB\xD1", "\xC3 \xC4 \xCB \xCC \xBA\xB9\xB3",
      "\xC5\xC6\xC7 \xCD\xCE\xCF \xD4\xBC\xD9", "\x82\xF8\xAB\x18\x10\xB3", "\xB1\xDF\xDB"};
  for (int r = 0; r < 5; ++r) Put(*screen, 2 + r, 10, rows[r], 0x1F);
  // What screen rows 2-4 should show. The twin-line frame, C8h-CFh, is expected with the same
  // single lines as C0h-C7h.
  const std::u32string frames[] = {U"\u250C\u2500\u2510 \u250C\u2500\u2510 \u250C\u2510\u252C",
                                   U"\u2502 \u2502 \u2502 \u2502 \u2502\u2524\u2502",
                                   U"\u2514\u2500\u2518 \u2514\u2500\u2518 \u2514\u2518\u2518"};
  struct Case {
    const char* codeset;
    std::u32string text;  // row 5: é ° ½ ↑ ► │
  };
  const Case cases[] = {
      {"ANSI_X3.4-1968", U"e\u00B0/^>\u2502"},
      {"ISO-8859-1", U"\u00E9\u00B0\u00BD^>\u2502"},
  };
  for (const Case& c : cases) {
    // The two styles draw a loaded frame's corners with different characters in UTF-8; here both
    // must end as the same line-drawing corners.
    for (CornerStyle corners : {CornerStyle::kQuadrants, CornerStyle::kEighths}) {
      for (ColourDepth depth : {ColourDepth::kTrueColour, ColourDepth::k16}) {
        SCOPED_TRACE(std::string(c.codeset) + (corners == CornerStyle::kEighths ? " eighths" : "") +
                     (depth == ColourDepth::k16 ? " 16 colours" : " direct colour"));
        TerminalCharset charset(c.codeset);
        GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode, corners);
        ScreenRenderer renderer(glyphs, depth, &charset);
        // Not in UTF-8, so Feed accepts character set switches and fails on bytes 80h-9Fh.
        MiniTerminal terminal(80, 25, false);
        std::string out;
        renderer.Render(*screen, out);
        terminal.Feed(out);
        EXPECT_FALSE(terminal.lineDrawing) << "the frame ends in line drawing";
        if (std::string(c.codeset) == "ANSI_X3.4-1968") {
          // In this set even é has to go out as plain ASCII, and line drawing uses 7-bit bytes as
          // well.
          for (char b : out) ASSERT_LT(static_cast<uint8_t>(b), 0x80);
        }
        for (int r = 0; r < 3; ++r)
          for (size_t i = 0; i < frames[r].size(); ++i)
            EXPECT_EQ(terminal.At(2 + r, 10 + static_cast<int>(i)).character, frames[r][i])
                << "row " << r << " column " << i;
        for (size_t i = 0; i < c.text.size(); ++i)
          EXPECT_EQ(terminal.At(5, 10 + static_cast<int>(i)).character, c.text[i]) << i;
        // ▒ and ▀ (half the cell): a half shade, a mix of the colours where there is direct colour.
        const char32_t shade = depth == ColourDepth::k16 ? U'\u2592' : U' ';
        EXPECT_EQ(terminal.At(6, 10).character, shade);
        EXPECT_EQ(terminal.At(6, 11).character, shade);
        EXPECT_EQ(terminal.At(6, 12).character, U' ');  // █: the cell in its colour
      }
    }
  }
}

}  // namespace
}  // namespace host
