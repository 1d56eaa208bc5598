#include "host/terminal/screen_renderer.h"

#include <string.h>

namespace host {
namespace {

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void AppendMoveTo(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out.push_back(';');
  AppendNumber(out, column + 1);
  out.push_back('H');
}

// `quarters` of a, the rest b.
Rgb Mix(Rgb a, Rgb b, int quarters) {
  auto channel = [quarters](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>((x * quarters + y * (4 - quarters) + 2) / 4);
  };
  return Rgb{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

ScreenRenderer::ScreenRenderer(const GlyphClassifier& glyphs, ColourDepth depth,
                               const TerminalCharset* charset)
    : glyphs_(glyphs), depth_(depth), narrow_(charset && !charset->Utf8() ? charset : nullptr) {}

void ScreenRenderer::SetTerminalSize(int columns, int rows) {
  // Centred in a larger terminal; at the top left of one that does not tell its size.
  const int top = rows > kScreenRows ? (rows - kScreenRows) / 2 : 0;
  const int left = columns > kScreenColumns ? (columns - kScreenColumns) / 2 : 0;
  if (columns == columns_ && rows == rows_ && top == top_ && left == left_) return;
  columns_ = columns;
  rows_ = rows;
  top_ = top;
  left_ = left;
  valid_ = false;
}

void ScreenRenderer::MoveTo(std::string& out, int row, int column) const {
  AppendMoveTo(out, row + top_, column + left_);
}

ScreenRenderer::Look ScreenRenderer::LookOf(const ScreenSnapshot& s, uint8_t code,
                                            uint8_t attribute) const {
  Look look;
  look.character = characters_[code];
  int background = attribute >> 4;
  if (s.blinking) {
    background &= 0x07;
    look.blink = (attribute & 0x80) != 0;
  }
  const int foreground = attribute & 0x0F;
  if (depth_ == ColourDepth::kPalette16) {
    // The terminal's palette entries hold the colours: a cell names its entries.
    look.foregroundEntry = static_cast<uint8_t>(foreground);
    look.backgroundEntry = static_cast<uint8_t>(background);
  } else {
    look.foreground = DacColour(s.palette[foreground]);
    look.background = DacColour(s.palette[background]);
  }
  if (look.blink) return look;
  // A full block is its cell in the foreground colour, and a shade its cell in a mix of the
  // two colours: drawn as the background of a space they meet the next cell without a seam,
  // where a font's or a terminal's own block can leave one (and a shade's dots a pattern
  // that does not line up from cell to cell). A shade needs colours to mix.
  int quarters = 0;
  switch (look.character) {
    case U'\u2588': quarters = 4; break;
    case U'\u2591': quarters = 1; break;
    case U'\u2592': quarters = 2; break;
    case U'\u2593': quarters = 3; break;
    default: return look;
  }
  if (quarters == 4) {
    look.character = U' ';
    look.background = look.foreground;
    look.backgroundEntry = look.foregroundEntry;
  } else if (depth_ == ColourDepth::kTrueColour || depth_ == ColourDepth::k256) {
    look.character = U' ';
    look.background = Mix(look.foreground, look.background, quarters);
  }
  return look;
}

void ScreenRenderer::AppendPen(std::string& out, const Look& pen, bool penKnown,
                               const Look& look) const {
  const bool palette = depth_ == ColourDepth::kPalette16;
  const bool newForeground = !penKnown || !(pen.foreground == look.foreground) ||
                             pen.foregroundEntry != look.foregroundEntry;
  const bool newBackground = !penKnown || !(pen.background == look.background) ||
                             pen.backgroundEntry != look.backgroundEntry;
  if (!newForeground && !newBackground && pen.blink == look.blink) return;
  out += "\x1b[";
  if (!penKnown) {
    out += "0;";
  } else if (pen.blink && !look.blink) {
    out += "25;";
  }
  if (look.blink && (!penKnown || !pen.blink)) out += "5;";
  if (newForeground) {
    if (palette)
      AppendSgrPaletteColour(out, look.foregroundEntry, false);
    else
      AppendSgrColour(out, depth_, look.foreground, false);
    out.push_back(';');
  }
  if (newBackground) {
    if (palette)
      AppendSgrPaletteColour(out, look.backgroundEntry, true);
    else
      AppendSgrColour(out, depth_, look.background, true);
    out.push_back(';');
  }
  out.back() = 'm';
}

void ScreenRenderer::AppendBorder(std::string& out, const ScreenSnapshot& s) const {
  if (columns_ <= kScreenColumns && rows_ <= kScreenRows) return;
  // The overscan colour, as the VGA draws it around the text; with the palette set, the entry
  // that holds it (or black's).
  Look border;
  border.background = DacColour(s.border);
  for (int c = 0; c < 16; ++c)
    if (s.palette[c] == s.border) {
      border.backgroundEntry = static_cast<uint8_t>(c);
      break;
    }
  border.foreground = border.background;
  border.foregroundEntry = border.backgroundEntry;
  AppendPen(out, Look{}, false, border);
  const std::string line(static_cast<size_t>(columns_), ' ');
  for (int row = 0; row < rows_; ++row) {
    const bool screenRow = row >= top_ && row < top_ + kScreenRows;
    if (!screenRow) {
      AppendMoveTo(out, row, 0);
      out += line;
    } else {
      if (left_ > 0) {
        AppendMoveTo(out, row, 0);
        out.append(static_cast<size_t>(left_), ' ');
      }
      const int right = columns_ - left_ - kScreenColumns;
      if (right > 0) {
        AppendMoveTo(out, row, left_ + kScreenColumns);
        out.append(static_cast<size_t>(right), ' ');
      }
    }
  }
  out += "\x1b[0m";
}

void ScreenRenderer::Render(const ScreenSnapshot& s, std::string& out) {
  if (!haveCharacters_ || s.cellHeight != fontHeight_ ||
      memcmp(font_.data(), s.font, font_.size()) != 0) {
    memcpy(font_.data(), s.font, font_.size());
    fontHeight_ = s.cellHeight;
    glyphs_.Classify(s.font, fontHeight_, characters_);
    if (narrow_)
      for (char32_t& c : characters_) c = narrow_->Substitute(c);
    haveCharacters_ = true;
  }

  // A program that sets its palette is painting its whole screen (its user asked for a redraw,
  // perhaps because something else wrote over the terminal): draw it all, even where the cells
  // are what was sent before, since the terminal may no longer show them.
  bool full = !valid_ || s.border != border_ || s.paletteLoads != paletteLoads_;
  border_ = s.border;
  paletteLoads_ = s.paletteLoads;
  size_t start = out.size();
  // Synchronized output (mode 2026) keeps a frame from showing half drawn; terminals without
  // it ignore the private mode.
  out += "\x1b[?2026h\x1b[?25l";
  if (full) out += "\x1b[0m\x1b[2J";
  size_t afterPrologue = out.size();
  if (depth_ == ColourDepth::kPalette16) {
    // The VGA's colours into the terminal's palette, each entry when it changes (the main
    // screen's darker blue is a palette register change: one entry, no cell).
    for (int c = 0; c < 16; ++c) {
      const Rgb colour = DacColour(s.palette[c]);
      if (!full && paletteSent_ && colour == sentPalette_[c]) continue;
      AppendSetPaletteEntry(out, AnsiEntryOfColour(c), colour);
      sentPalette_[c] = colour;
    }
    paletteSent_ = true;
  }
  if (full) AppendBorder(out, s);

  // The pen and position of the terminal while this frame is written; unknown at its start.
  bool penKnown = false;
  Look pen;
  int atRow = -1, atColumn = -1;
  // Between frames the terminal is in its own character set, whatever a frame switched to.
  bool lineDrawing = false;

  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      int index = row * kScreenColumns + column;
      const Look look = LookOf(s, s.cells[2 * index], s.cells[2 * index + 1]);
      if (!full && look == drawn_[index]) continue;
      drawn_[index] = look;

      if (row != atRow || column != atColumn) MoveTo(out, row, column);
      AppendPen(out, pen, penKnown, look);
      pen = look;
      penKnown = true;
      if (narrow_)
        narrow_->Append(out, look.character, lineDrawing);
      else
        AppendUtf8(out, look.character);
      atRow = row;
      // After the last column the terminal waits to wrap; its position is not to be trusted.
      atColumn = column + 1 < kScreenColumns ? column + 1 : -1;
    }
  }

  bool cursorChanged =
      full || s.cursorVisible != cursorVisible_ ||
      (s.cursorVisible && (s.cursorRow != cursorRow_ || s.cursorColumn != cursorColumn_));
  if (out.size() == afterPrologue && !full && !cursorChanged) {
    out.resize(start);
    return;
  }
  if (lineDrawing) out += TerminalCharset::kLineDrawingOff;
  if (penKnown) out += "\x1b[0m";
  cursorVisible_ = s.cursorVisible;
  cursorRow_ = s.cursorRow;
  cursorColumn_ = s.cursorColumn;
  if (s.cursorVisible && s.cursorRow < kScreenRows && s.cursorColumn < kScreenColumns) {
    MoveTo(out, s.cursorRow, s.cursorColumn);
    out += "\x1b[?25h";
  }
  out += "\x1b[?2026l";
  valid_ = true;
}

void ScreenRenderer::RenderTooSmall(int columns, int rows, std::string& out) {
  out += "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H";
  // The longest way of saying it that fits on one line of this terminal.
  const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  const std::string sayings[] = {
      "quarn needs a terminal of at least 80 x 25; this one is " + size,
      "quarn needs 80 x 25; this is " + size,
      "needs 80 x 25, is " + size,
      "80 x 25 needed",
      "80x25",
  };
  std::string line = sayings[4];
  for (const std::string& saying : sayings) {
    if (columns <= 0 || static_cast<int>(saying.size()) <= columns) {
      line = saying;
      break;
    }
  }
  if (columns > 0 && static_cast<int>(line.size()) > columns)
    line.resize(static_cast<size_t>(columns));
  out += line;
  out += "\x1b[?2026l";
}

}  // namespace host
