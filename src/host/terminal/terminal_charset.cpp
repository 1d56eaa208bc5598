#include "host/terminal/terminal_charset.h"

#include <langinfo.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>

#include <string_view>

namespace host {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Characters that come out as one.
template <typename To>
struct Group {
  std::u32string_view characters;
  To to;
};

template <typename To, size_t N>
To Find(const Group<To> (&groups)[N], char32_t c) {
  for (const Group<To>& g : groups)
    if (g.characters.find(c) != std::u32string_view::npos) return g.to;
  return To{};
}

// The letters of the DEC line-drawing set. Double and mixed lines are single lines there.
constexpr Group<char> kLineDrawing[] = {
    {U"\u2500\u2550", 'q'},
    {U"\u2502\u2551", 'x'},
    {U"\u250C\u2552\u2553\u2554", 'l'},
    {U"\u2510\u2555\u2556\u2557", 'k'},
    {U"\u2514\u2558\u2559\u255A\u221F", 'm'},
    {U"\u2518\u255B\u255C\u255D", 'j'},
    {U"\u251C\u255E\u255F\u2560", 't'},
    {U"\u2524\u2561\u2562\u2563", 'u'},
    {U"\u252C\u2564\u2565\u2566", 'w'},
    {U"\u2534\u2567\u2568\u2569", 'v'},
    {U"\u253C\u256A\u256B\u256C", 'n'},
    // The checkerboard is the set's only shade, and the nearest it has to a block.
    {U"\u2591\u2592\u2593\u2588", 'a'},
    {U"\u2666\u25C6", '`'},
    {U"\u00B0", 'f'},
    {U"\u00B1", 'g'},
    {U"\u2264", 'y'},
    {U"\u2265", 'z'},
    {U"\u03C0", '{'},
    {U"\u2260", '|'},
    {U"\u00A3", '}'},
    {U"\u00B7\u2219\u2022", '~'},
};

// What a cell filled in part shows where the terminal has no such block: up to a quarter of the
// cell the line it edges the cell with, about half a shade of half the colour, more the block;
// a quarter block or eighths in a corner are a frame's corner.
constexpr Group<char32_t> kBlockStandIns[] = {
    {U"\u2581\u2582\u2594", U'\u2500'},
    {U"\u258E\u258F\u2595", U'\u2502'},
    {U"\u2580\u2583\u2584\u2585\u258B\u258C\u258D\u2590\u259A\u259E", U'\u2592'},
    {U"\u2586\u2587\u2589\u258A", U'\u2588'},
    {U"\u2599\u259B\u259C\u259F", U'\u2593'},
    {U"\u2598\U0001FB7D", U'\u250C'},
    {U"\u259D\U0001FB7E", U'\u2510'},
    {U"\u2596\U0001FB7C", U'\u2514'},
    {U"\u2597\U0001FB7F", U'\u2518'},
};

// ASCII for the rest of code page 437: the letter without its accent, the arrow's direction, a
// look-alike. What has none is '?'.
constexpr Group<char> kAsciiStandIns[] = {
    {U"\u263A\u263B\u25D8\u25CB\u25D9\u2642\u2640", 'o'},        // ☺☻◘○◙♂♀
    {U"\u00F4\u00F6\u00F2\u00F3\u00BA", 'o'},                    // ôöòóº
    {U"\u2665\u2663\u2660\u266A\u266B\u263C", '*'},              // ♥♣♠♪♫☼
    {U"\u25BA\u2192\u00BB", '>'},                                // ►→»
    {U"\u25C4\u2190\u00AB", '<'},                                // ◄←«
    {U"\u2195\u21A8\u2320\u2321", '|'},                          // ↕↨⌠⌡
    {U"\u203C\u00A1", '!'},                                      // ‼¡
    {U"\u00B6\u20A7", 'P'},                                      // ¶₧
    {U"\u00A7\u03A3", 'S'},                                      // §Σ
    {U"\u25AC\u2194\u2310\u00AC", '-'},                          // ▬↔⌐¬
    {U"\u2191\u25B2\u2302", '^'},                                // ↑▲⌂
    {U"\u2193\u25BC\u221A", 'v'},                                // ↓▼√
    {U"\u00E2\u00E4\u00E0\u00E5\u00E6\u00E1\u00AA\u03B1", 'a'},  // âäàåæáªα
    {U"\u00C4\u00C5\u00C6", 'A'},                                // ÄÅÆ
    {U"\u00E7\u00A2", 'c'},                                      // ç¢
    {U"\u00C7", 'C'},                                            // Ç
    {U"\u00E9\u00EA\u00EB\u00E8\u03B5", 'e'},                    // éêëèε
    {U"\u00C9", 'E'},                                            // É
    {U"\u00EF\u00EE\u00EC\u00ED", 'i'},                          // ïîìí
    {U"\u00FC\u00FB\u00F9\u00FA\u00B5", 'u'},                    // üûùúµ
    {U"\u00DC", 'U'},                                            // Ü
    {U"\u00D6\u0398\u03A9", 'O'},                                // ÖΘΩ
    {U"\u00FF", 'y'},                                            // ÿ
    {U"\u00A5", 'Y'},                                            // ¥
    {U"\u0192\u03C6", 'f'},                                      // ƒφ
    {U"\u00F1\u2229\u207F", 'n'},                                // ñ∩ⁿ
    {U"\u00D1", 'N'},                                            // Ñ
    {U"\u00BD\u00BC\u00F7", '/'},                                // ½¼÷
    {U"\u00DF", 'B'},                                            // ß
    {U"\u0393", 'G'},                                            // Γ
    {U"\u03C3", 's'},                                            // σ
    {U"\u03C4", 't'},                                            // τ
    {U"\u03A6", 'F'},                                            // Φ
    {U"\u03B4", 'd'},                                            // δ
    {U"\u221E", '8'},                                            // ∞
    {U"\u2261", '='},                                            // ≡
    {U"\u2248", '~'},                                            // ≈
    {U"\u00B2", '2'},                                            // ²
    {U"\u25A0", '#'},                                            // ■
    {U"\u00A0", ' '},                                            // no-break space
};

}  // namespace

bool IsUtf8Codeset(std::string_view codeset) {
  std::string letters;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    letters.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return letters == "utf8";
}

std::string LocaleCodeset() {
  if (locale_t own = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string codeset = nl_langinfo_l(CODESET, own);
    freelocale(own);
    return codeset;
  }
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // language_territory.codeset@modifier
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    const size_t at = name.find('@', dot);
    std::string codeset = name.substr(dot + 1, at == std::string::npos ? at : at - dot - 1);
    if (!codeset.empty()) return codeset;
  }
  return "ANSI_X3.4-1968";
}

TerminalCharset::TerminalCharset(std::string_view codeset) : utf8_(IsUtf8Codeset(codeset)) {
  if (!utf8_) toOwn_ = iconv_open(std::string(codeset).c_str(), "UTF-32LE");
}

TerminalCharset::~TerminalCharset() {
  if (toOwn_ != kNoConverter) iconv_close(toOwn_);
}

char TerminalCharset::OwnByte(char32_t c) const {
  if (toOwn_ == kNoConverter) return 0;
  char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
  char out[16];
  char* inAt = in;
  char* outAt = out;
  size_t inLeft = sizeof in, outLeft = sizeof out;
  iconv(toOwn_, nullptr, nullptr, nullptr, nullptr);
  if (iconv(toOwn_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) return 0;
  if (iconv(toOwn_, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1)) return 0;
  // One character, one byte: a set of several bytes a character (or shifts) would take the
  // cell's neighbours with it. 80h-9Fh are control characters to an 8-bit terminal.
  if (outAt - out != 1 || static_cast<uint8_t>(out[0]) < 0xA0) return 0;
  return out[0];
}

char32_t TerminalCharset::Substitute(char32_t c) const {
  if (utf8_ || c < 0x80 || OwnByte(c) != 0) return c;
  const char32_t standIn = Find(kBlockStandIns, c);
  return standIn != 0 ? standIn : c;
}

TerminalCharset::Byte TerminalCharset::Encode(char32_t c) const {
  if (c >= 0x20 && c < 0x7F) return Byte{static_cast<char>(c), false};
  if (auto found = known_.find(c); found != known_.end()) return found->second;
  Byte b;
  if (const char own = OwnByte(c); own != 0)
    b = Byte{own, false};
  else if (const char letter = Find(kLineDrawing, c); letter != 0)
    b = Byte{letter, true};
  else
    b = Byte{Find(kAsciiStandIns, c), false};
  if (b.byte == 0) b.byte = '?';
  known_.emplace(c, b);
  return b;
}

void TerminalCharset::Append(std::string& out, char32_t c, bool& lineDrawing) const {
  const Byte b = Encode(c);
  // A space is a space in both sets: the frame's inside needs no switching back.
  if (b.lineDrawing != lineDrawing && b.byte != ' ') {
    out += b.lineDrawing ? kLineDrawingOn : kLineDrawingOff;
    lineDrawing = b.lineDrawing;
  }
  out.push_back(b.byte);
}

}  // namespace host
