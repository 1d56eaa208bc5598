// Turns snapshots of the VGA text screen into terminal output: page 0 in the middle of the
// terminal with the border colour around it, only the cells whose look changed, one
// synchronized-output block per frame.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include "host/terminal/colour_map.h"
#include "host/terminal/front_end_port.h"
#include "host/terminal/glyph_shape.h"
#include "host/terminal/terminal_charset.h"

namespace host {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Appends the UTF-8 form of c.
void AppendUtf8(std::string& out, char32_t c);

class ScreenRenderer {
 public:
  // `charset`, which must outlive the renderer: the terminal's characters (unset: UTF-8).
  ScreenRenderer(const GlyphClassifier& glyphs, ColourDepth depth,
                 const TerminalCharset* charset = nullptr);

  // Appends what brings the terminal from the last frame drawn to `screen`; appends nothing
  // when nothing visible changed. The first frame, and the first after Invalidate, clears the
  // terminal and draws every cell.
  void Render(const ScreenSnapshot& screen, std::string& out);

  // The terminal no longer shows the last frame (resized, handed to someone else, or showing
  // the too-small notice): the next Render draws everything.
  void Invalidate() { valid_ = false; }

  // The terminal's size (0 x 0: not known): the screen is centred in it, and the rest is the
  // border colour. A new size draws everything.
  void SetTerminalSize(int columns, int rows);

  // The one line shown instead of the screen when the terminal is too small, as much of it as
  // fits into `columns`.
  static void RenderTooSmall(int columns, int rows, std::string& out);

 private:
  // A cell as the terminal shows it. With the palette set (kPalette16) the colours are the
  // attribute's colour numbers, the entries of the terminal's palette; otherwise RGB.
  struct Look {
    char32_t character = 0;
    Rgb foreground, background;
    uint8_t foregroundEntry = 0, backgroundEntry = 0;
    bool blink = false;
    friend bool operator==(const Look&, const Look&) = default;
  };

  Look LookOf(const ScreenSnapshot& s, uint8_t code, uint8_t attribute) const;
  // The SGR that changes the terminal's pen from `pen` (unknown unless penKnown) to `look`.
  void AppendPen(std::string& out, const Look& pen, bool penKnown, const Look& look) const;
  void AppendBorder(std::string& out, const ScreenSnapshot& s) const;
  void MoveTo(std::string& out, int row, int column) const;

  const GlyphClassifier& glyphs_;
  ColourDepth depth_;
  const TerminalCharset* narrow_;  // a terminal not in UTF-8, else null
  bool valid_ = false;
  int columns_ = 0, rows_ = 0, top_ = 0, left_ = 0;
  uint8_t border_ = 0;
  uint32_t paletteLoads_ = 0;
  std::array<Look, kScreenColumns * kScreenRows> drawn_{};
  bool cursorVisible_ = false;
  std::array<Rgb, 16> sentPalette_{};
  bool paletteSent_ = false;
  int cursorRow_ = -1, cursorColumn_ = -1;

  // The character generator image the character table was made from.
  std::array<uint8_t, 256 * 32> font_{};
  int fontHeight_ = 0;
  std::array<char32_t, 256> characters_{};
  bool haveCharacters_ = false;
};

}  // namespace host
