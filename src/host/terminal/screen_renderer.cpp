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

ScreenRenderer::ScreenRenderer(const GlyphClassifier& glyphs, ColourDepth depth)
    : glyphs_(glyphs), depth_(depth) {}

void ScreenRenderer::Render(const ScreenSnapshot& s, std::string& out) {
  if (!haveCharacters_ || s.cellHeight != fontHeight_ ||
      memcmp(font_.data(), s.font, font_.size()) != 0) {
    memcpy(font_.data(), s.font, font_.size());
    fontHeight_ = s.cellHeight;
    glyphs_.Classify(s.font, fontHeight_, characters_);
    haveCharacters_ = true;
  }

  bool full = !valid_;
  size_t start = out.size();
  // Synchronized output (mode 2026) keeps a frame from showing half drawn; terminals without
  // it ignore the private mode.
  out += "\x1b[?2026h\x1b[?25l";
  if (full) out += "\x1b[0m\x1b[2J";
  size_t afterPrologue = out.size();
  const bool palette = depth_ == ColourDepth::kPalette16;
  if (palette) {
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

  // The pen and position of the terminal while this frame is written; unknown at its start.
  bool penKnown = false;
  Look pen;
  int atRow = -1, atColumn = -1;

  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      int index = row * kScreenColumns + column;
      uint8_t code = s.cells[2 * index];
      uint8_t attribute = s.cells[2 * index + 1];
      Look look;
      look.character = characters_[code];
      int background = attribute >> 4;
      if (s.blinking) {
        background &= 0x07;
        look.blink = (attribute & 0x80) != 0;
      }
      if (palette) {
        // The terminal's palette entries hold the colours: a cell names its entries.
        look.foregroundEntry = static_cast<uint8_t>(attribute & 0x0F);
        look.backgroundEntry = static_cast<uint8_t>(background);
      } else {
        look.foreground = DacColour(s.palette[attribute & 0x0F]);
        look.background = DacColour(s.palette[background]);
      }
      if (!full && look == drawn_[index]) continue;
      drawn_[index] = look;

      if (row != atRow || column != atColumn) AppendMoveTo(out, row, column);
      const bool newForeground = !penKnown || !(pen.foreground == look.foreground) ||
                                 pen.foregroundEntry != look.foregroundEntry;
      const bool newBackground = !penKnown || !(pen.background == look.background) ||
                                 pen.backgroundEntry != look.backgroundEntry;
      if (newForeground || newBackground || pen.blink != look.blink) {
        out += "\x1b[";
        if (!penKnown) {
          out += "0;";
        } else if (pen.blink && !look.blink) {
          out += "25;";
        }
        if (look.blink && (!penKnown || !pen.blink)) out += "5;";
        if (newForeground) {
          if (palette) AppendSgrPaletteColour(out, look.foregroundEntry, false);
          else AppendSgrColour(out, depth_, look.foreground, false);
          out.push_back(';');
        }
        if (newBackground) {
          if (palette) AppendSgrPaletteColour(out, look.backgroundEntry, true);
          else AppendSgrColour(out, depth_, look.background, true);
          out.push_back(';');
        }
        out.back() = 'm';
        pen = look;
        penKnown = true;
      }
      AppendUtf8(out, look.character);
      atRow = row;
      // After the last column the terminal waits to wrap; its position is not to be trusted.
      atColumn = column + 1 < kScreenColumns ? column + 1 : -1;
    }
  }

  bool cursorChanged = full || s.cursorVisible != cursorVisible_ ||
                       (s.cursorVisible && (s.cursorRow != cursorRow_ ||
                                            s.cursorColumn != cursorColumn_));
  if (out.size() == afterPrologue && !full && !cursorChanged) {
    out.resize(start);
    return;
  }
  if (penKnown) out += "\x1b[0m";
  cursorVisible_ = s.cursorVisible;
  cursorRow_ = s.cursorRow;
  cursorColumn_ = s.cursorColumn;
  if (s.cursorVisible && s.cursorRow < kScreenRows && s.cursorColumn < kScreenColumns) {
    AppendMoveTo(out, s.cursorRow, s.cursorColumn);
    out += "\x1b[?25h";
  }
  out += "\x1b[?2026l";
  valid_ = true;
}

void ScreenRenderer::RenderTooSmall(int columns, int rows, std::string& out) {
  out += "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H";
  std::string line = "quarn needs a terminal of at least 80 x 25; this one is " +
                     std::to_string(columns) + " x " + std::to_string(rows);
  out += line;
  out += "\x1b[?2026l";
}

}  // namespace host
