#include "host/terminal/terminal_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace host {
namespace {

using Byte = TerminalCharset::Byte;

TEST(TerminalCharset, EachCharacterGetsTheTerminalsOwnByteElseLineDrawingElseAscii) {
  struct Case {
    const char* codeset;
    char32_t character;
    Byte expected;
  };
  const Case cases[] = {
      {"ANSI_X3.4-1968", U'A', {'A', false}},
      {"ANSI_X3.4-1968", U'\u2500', {'q', true}},   // ─
      {"ANSI_X3.4-1968", U'\u2550', {'q', true}},   // ═ a single line there
      {"ANSI_X3.4-1968", U'\u2551', {'x', true}},   // ║
      {"ANSI_X3.4-1968", U'\u2554', {'l', true}},   // ╔
      {"ANSI_X3.4-1968", U'\u2518', {'j', true}},   // ┘
      {"ANSI_X3.4-1968", U'\u256A', {'n', true}},   // ╪
      {"ANSI_X3.4-1968", U'\u2561', {'u', true}},   // ╡
      {"ANSI_X3.4-1968", U'\u2592', {'a', true}},   // ▒
      {"ANSI_X3.4-1968", U'\u2588', {'a', true}},   // █ (blinking: the renderer's own otherwise)
      {"ANSI_X3.4-1968", U'\u00B0', {'f', true}},   // °
      {"ANSI_X3.4-1968", U'\u00B1', {'g', true}},   // ±
      {"ANSI_X3.4-1968", U'\u00B7', {'~', true}},   // ·
      {"ANSI_X3.4-1968", U'\u00E9', {'e', false}},  // é
      {"ANSI_X3.4-1968", U'\u00D6', {'O', false}},  // Ö
      {"ANSI_X3.4-1968", U'\u2191', {'^', false}},  // ↑
      {"ANSI_X3.4-1968", U'\u25BA', {'>', false}},  // ►
      {"ANSI_X3.4-1968", U'\u25A0', {'#', false}},  // ■
      {"ANSI_X3.4-1968", U'\U0001F600', {'?', false}},
      {"ISO-8859-1", U'\u00B0', {'\xB0', false}},
      {"ISO-8859-1", U'\u00BD', {'\xBD', false}},  // ½
      {"ISO-8859-1", U'\u00AB', {'\xAB', false}},  // «
      {"ISO-8859-1", U'\u00D6', {'\xD6', false}},
      {"ISO-8859-1", U'\u2502', {'x', true}},
      {"ISO-8859-1", U'\u03C0', {'{', true}},    // π: not Latin-1, but DEC's
      {"ISO-8859-15", U'\u00BD', {'/', false}},  // ½ gave its place to œ there
      // KOI8-R has the box pieces, the single ones among its control codes (80h-9Fh), which an
      // 8-bit terminal does not show.
      {"KOI8-R", U'\u2550', {'\xA0', false}},
      {"KOI8-R", U'\u2500', {'q', true}},
      // A set of several bytes a character: none of them.
      {"EUC-JP", U'\u2500', {'q', true}},
      {"EUC-JP", U'\u00E9', {'e', false}},
      {"no such character set", U'\u00E9', {'e', false}},
      {"no such character set", U'\u2554', {'l', true}},
  };
  for (const Case& c : cases) {
    TerminalCharset charset(c.codeset);
    EXPECT_FALSE(charset.Utf8());
    EXPECT_EQ(charset.Encode(c.character), c.expected)
        << c.codeset << " U+" << std::hex << static_cast<uint32_t>(c.character);
  }
}

TEST(TerminalCharset, PartialBlocksBecomeLinesShadesBlocksOrCornersWhereTheSetHasNone) {
  struct Case {
    const char* codeset;
    char32_t character, expected;
  };
  const Case cases[] = {
      {"ANSI_X3.4-1968", U'\u2594', U'\u2500'},      // ▔ a frame's top edge
      {"ANSI_X3.4-1968", U'\u2581', U'\u2500'},      // ▁
      {"ANSI_X3.4-1968", U'\u258F', U'\u2502'},      // ▏
      {"ANSI_X3.4-1968", U'\u2595', U'\u2502'},      // ▕
      {"ANSI_X3.4-1968", U'\u2598', U'\u250C'},      // ▘ a frame's top-left corner
      {"ANSI_X3.4-1968", U'\U0001FB7F', U'\u2518'},  // the eighths' bottom-right corner
      {"ANSI_X3.4-1968", U'\u2580', U'\u2592'},      // ▀ half the cell
      {"ANSI_X3.4-1968", U'\u258C', U'\u2592'},      // ▌
      {"ANSI_X3.4-1968", U'\u2587', U'\u2588'},      // ▇ most of it
      {"ANSI_X3.4-1968", U'\u259F', U'\u2593'},      // ▟ three quarters
      {"ANSI_X3.4-1968", U'\u2591', U'\u2591'},      // shades and blocks stay the renderer's
      {"ANSI_X3.4-1968", U'\u2554', U'\u2554'},
      {"ANSI_X3.4-1968", U'x', U'x'},
      {"IBM437", U'\u2580', U'\u2580'},  // a set that has the half block keeps it
      {"UTF-8", U'\u2598', U'\u2598'},
  };
  for (const Case& c : cases) {
    TerminalCharset charset(c.codeset);
    EXPECT_EQ(charset.Substitute(c.character), c.expected)
        << c.codeset << " U+" << std::hex << static_cast<uint32_t>(c.character);
  }
}

TEST(TerminalCharset, AppendSwitchesToLineDrawingAndBackOnlyWhenNeeded) {
  TerminalCharset charset("ANSI_X3.4-1968");
  std::string out;
  bool lineDrawing = false;
  for (char32_t c : std::u32string(U"\u250C\u2500 \u2510A \u00B0\u00E9"))
    charset.Append(out, c, lineDrawing);
  // A space stays in whichever set is on.
  EXPECT_EQ(out, "\x1b(0lq k\x1b(BA \x1b(0f\x1b(Be");
  EXPECT_FALSE(lineDrawing);
  charset.Append(out, U'\u2502', lineDrawing);
  EXPECT_TRUE(lineDrawing);
}

TEST(TerminalCharset, Utf8GoesByItsNames) {
  for (const char* name : {"UTF-8", "utf8", "Utf-8", "UTF8"}) EXPECT_TRUE(IsUtf8Codeset(name));
  for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "UTF-16", ""})
    EXPECT_FALSE(IsUtf8Codeset(name)) << name;
  EXPECT_TRUE(TerminalCharset().Utf8());
}

// Sets the locale variables for the life of the object, and puts back what was there.
class Environment {
 public:
  Environment(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* values[3] = {lcAll, lcCtype, lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = getenv(kNames[i]);
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
      if (values[i])
        setenv(kNames[i], values[i], 1);
      else
        unsetenv(kNames[i]);
    }
  }
  ~Environment() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> saved_[3];
};

TEST(LocaleCodeset, IsTheLocalesForCharactersOrWhatAMissingOnesNameSays) {
  struct Case {
    const char *lcAll, *lcCtype, *lang;
    bool utf8;
    const char* codeset;  // expected exactly, where not null
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false, "ANSI_X3.4-1968"},
      {nullptr, nullptr, "C", false, "ANSI_X3.4-1968"},
      {nullptr, nullptr, "C.UTF-8", true, nullptr},
      {"C", nullptr, "C.UTF-8", false, "ANSI_X3.4-1968"},  // LC_ALL first
      {nullptr, "C", "C.UTF-8", false, "ANSI_X3.4-1968"},  // then LC_CTYPE
      {"", "C.UTF-8", "C", true, nullptr},                 // an empty one is unset
      // Not installed: what the name says, else ASCII as in the C locale.
      {nullptr, nullptr, "xx_QQ.UTF-8", true, nullptr},
      {nullptr, nullptr, "xx_QQ.ISO-8859-1@euro", false, "ISO-8859-1"},
      {nullptr, nullptr, "xx_QQ", false, "ANSI_X3.4-1968"},
  };
  for (const Case& c : cases) {
    Environment environment(c.lcAll, c.lcCtype, c.lang);
    const std::string codeset = LocaleCodeset();
    const std::string said = std::string(c.lcAll ? c.lcAll : "-") + " " +
                             (c.lcCtype ? c.lcCtype : "-") + " " + (c.lang ? c.lang : "-");
    EXPECT_EQ(IsUtf8Codeset(codeset), c.utf8) << said << ": " << codeset;
    if (c.codeset) {
      EXPECT_EQ(codeset, c.codeset) << said;
    }
  }
}

}  // namespace
}  // namespace host
