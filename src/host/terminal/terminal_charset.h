// How the screen's characters reach a terminal that is not in UTF-8: the user's locale names
// another character set (LANG=C, an ISO 8859 locale), and UTF-8 would come out as two or three
// characters of junk each. There, as text-mode programs do, the line and box pieces are drawn
// with the DEC line-drawing set (single lines: it has no double ones), the characters the
// locale's 8-bit set has are sent as its bytes, and the rest as a close ASCII character.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace host {

// The character set of this process's locale for characters (LC_ALL, else LC_CTYPE, else LANG),
// as nl_langinfo(CODESET) names it, without changing the process's locale. A locale that is not
// installed is the C locale's ASCII, as it is to every program, unless its name says its
// character set ("en_US.UTF-8"): then that, which is what the user's terminal speaks.
std::string LocaleCodeset();

// True for the names UTF-8 goes by ("UTF-8", "utf8").
bool IsUtf8Codeset(std::string_view codeset);

class TerminalCharset {
 public:
  // One byte of output: in the terminal's own set, or in the DEC line-drawing set.
  struct Byte {
    char byte = '?';
    bool lineDrawing = false;
    friend bool operator==(const Byte&, const Byte&) = default;
  };

  // A terminal whose characters are in `codeset` (as LocaleCodeset names it).
  explicit TerminalCharset(std::string_view codeset = "UTF-8");
  ~TerminalCharset();
  TerminalCharset(const TerminalCharset&) = delete;
  TerminalCharset& operator=(const TerminalCharset&) = delete;

  bool Utf8() const { return utf8_; }

  // What the cell of `c` shows instead where this terminal has no c: a partial block becomes a
  // line, a shade or the whole block by how much of the cell it fills (so that the renderer's
  // own way with shades and blocks applies), and a frame corner a box corner. Everything else,
  // and everything in UTF-8, stays.
  char32_t Substitute(char32_t c) const;

  // The byte that shows c (not for UTF-8). The answers are kept: not for two threads at once.
  Byte Encode(char32_t c) const;

  // Appends the byte of c (not for UTF-8), switching the terminal between its own set and line
  // drawing as needed; `lineDrawing` is the switch's state and is kept up to date.
  void Append(std::string& out, char32_t c, bool& lineDrawing) const;

  // The switches between the two sets.
  static constexpr char kLineDrawingOn[] = "\x1b(0";
  static constexpr char kLineDrawingOff[] = "\x1b(B";

 private:
  // The byte of c in the terminal's own set, or 0 where it has none.
  char OwnByte(char32_t c) const;

  bool utf8_;
  iconv_t toOwn_ = reinterpret_cast<iconv_t>(-1);
  mutable std::unordered_map<char32_t, Byte> known_;
};

}  // namespace host
