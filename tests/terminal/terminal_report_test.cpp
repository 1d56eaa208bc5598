// What terminals answer to the questions quarn asks, as recorded from xterm 379, kitty 0.26.5,
// foot 1.13.1 and tmux 3.3a, and the colours and corners each is given.
#include "host/terminal/terminal_report.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// The answers to kProbeQueries, in the order they came.
const char kXtermAnswers[] =
    "\x1bP>|XTerm(379)\x1b\\\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"
    "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
const char kKittyAnswers[] =
    "\x1bP>|kitty(0.26.5)\x1b\\\x1bP1$r38:2:1:2:3m\x1b\\\x1bP0+r524742\x1b\\"
    "\x1bP1+r636f6c6f7273=323536\x1b\\\x1b]4;1;rgb:cccc/0404/0303\x1b\\\x1b[?62;c";
const char kFootAnswers[] =
    "\x1bP>|foot(1.13.1)\x1b\\\x1bP1$r0;38:2::1:2:3m\x1b\\\x1bP1+r524742=38\x1b\\"
    "\x1bP1+r636f6c6f7273=323536\x1b\\\x1b]4;1;rgb:cccc/9393/9393\x1b\\\x1b[?62;4;22c";
const char kTmuxAnswers[] = "\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c";

TerminalReport Parse(std::string answers, std::string* typed = nullptr) {
  TerminalReport report;
  std::string input = TakeReplies(answers, report);
  EXPECT_TRUE(answers.empty()) << "left over: " << answers.size() << " bytes";
  if (typed != nullptr)
    *typed = input;
  else
    EXPECT_EQ(input, "");
  return report;
}

TEST(TerminalReport, RepliesAreReadAndTypedKeysKept) {
  TerminalReport xterm = Parse(kXtermAnswers);
  EXPECT_TRUE(xterm.deviceAttributes);
  EXPECT_EQ(xterm.version, "XTerm(379)");
  EXPECT_EQ(xterm.sgr, "0;38:2::1:2:3");
  EXPECT_TRUE(xterm.capabilities.empty());
  EXPECT_TRUE(xterm.paletteAnswered);

  TerminalReport foot = Parse(kFootAnswers);
  EXPECT_EQ(foot.capabilities.at("RGB"), "8");
  EXPECT_EQ(foot.capabilities.at("colors"), "256");
  TerminalReport kitty = Parse(kKittyAnswers);
  EXPECT_EQ(kitty.capabilities.count("RGB"), 0u) << "0+r: not known";
  EXPECT_EQ(kitty.sgr, "38:2:1:2:3");

  // Keys typed while the answers come, an arrow and Alt+P among them, stay keys.
  std::string typed;
  TerminalReport mixed =
      Parse(std::string("a\x1b[A") + "\x1bPq" + kTmuxAnswers + "\x1b[?2004;1$y", &typed);
  EXPECT_EQ(typed, "a\x1b[A\x1bPq");
  EXPECT_EQ(mixed.version, "tmux 3.3a");
  EXPECT_EQ(mixed.bracketedPaste, 1);

  // A reply cut short waits for the rest.
  TerminalReport partial;
  std::string buffer = "\x1bP>|XTer";
  EXPECT_EQ(TakeReplies(buffer, partial), "");
  EXPECT_EQ(buffer, "\x1bP>|XTer");
  buffer += "m(379)\x1b\\";
  TakeReplies(buffer, partial);
  EXPECT_EQ(partial.version, "XTerm(379)");
}

TEST(TerminalReport, ColoursAndCornersForEachTerminal) {
  TerminalEnvironment xtermEnv{"xterm", "", "", "XTerm(379)", "", ""};
  TerminalEnvironment plainXterm{"xterm", "", "", "", "", ""};
  // A case a row.
  // clang-format off
  const struct {
    const char* name;
    std::string answers;
    TerminalEnvironment env;
    ColourDepth depth;
    CornerStyle corners;
  } cases[] = {
      {"xterm, TERM=xterm", kXtermAnswers, xtermEnv, ColourDepth::kTrueColour, CornerStyle::kQuadrants},
      // The same xterm when its answers do not come through: XTERM_VERSION says xterm.
      {"xterm, no answers", "", xtermEnv, ColourDepth::k256, CornerStyle::kQuadrants},
      // TERM=xterm and nothing else: 16 colours, the VGA's own where the palette can be set.
      {"TERM=xterm, palette told", "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\", plainXterm,
       ColourDepth::kPalette16, CornerStyle::kQuadrants},
      {"TERM=xterm, nothing told", "", plainXterm, ColourDepth::k16, CornerStyle::kQuadrants},
      {"kitty", kKittyAnswers, {"xterm-kitty", "truecolor", "", "", "", "1"},
       ColourDepth::kTrueColour, CornerStyle::kEighths},
      {"foot", kFootAnswers, {"foot", "truecolor", "", "", "", ""}, ColourDepth::kTrueColour,
       CornerStyle::kEighths},
      // tmux: the terminal it runs in is hidden, so are its corners; KITTY_WINDOW_ID is left
      // over from where the tmux server started.
      {"tmux", kTmuxAnswers, {"tmux-256color", "", "tmux", "", "", "1"}, ColourDepth::k256,
       CornerStyle::kQuadrants},
      {"GNOME Terminal", "", {"xterm-256color", "truecolor", "", "", "7200", ""},
       ColourDepth::kTrueColour, CornerStyle::kEighths},
      // GNU screen in kitty, which answers only the device attributes: COLORTERM and
      // KITTY_WINDOW_ID are kitty's, and screen drops a direct colour.
      {"GNU screen", "\x1b[?1;2c", {"screen", "truecolor", "", "", "", "1"}, ColourDepth::k16,
       CornerStyle::kEighths},
      {"GNU screen, TERM of 256 colours", "\x1b[?1;2c",
       {"screen.xterm-256color", "truecolor", "", "", "", ""}, ColourDepth::k256,
       CornerStyle::kQuadrants},
      {"Linux console", "", {"linux", "", "", "", "", ""}, ColourDepth::k16, CornerStyle::kBoxDrawing},
      {"TERM=xterm-direct", "", {"xterm-direct", "", "", "", "", ""}, ColourDepth::kTrueColour,
       CornerStyle::kQuadrants},
      {"a 256-colour DECRQSS", "\x1bP1$r0;38:5:16m\x1b\\", {"xterm", "truecolor", "", "", "", ""},
       ColourDepth::k256, CornerStyle::kQuadrants},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string answers = c.answers;
    TerminalReport report;
    TakeReplies(answers, report);
    const TerminalCapabilities choice = CapabilitiesOf(report, c.env);
    EXPECT_EQ(choice.depth, c.depth) << c.name;
    EXPECT_EQ(choice.corners, c.corners) << c.name;
  }
}

// What is found on is put back; what the terminal does not tell is taken as a terminal starts.
TEST(TerminalReport, ModesFoundKittyFlagsInForceAndWhoIsAsked) {
  const struct {
    const char* answers;
    bool paste, cursor, kitty;
  } cases[] = {
      {"", false, true, false},
      {"\x1b[?2004;1$y\x1b[?25;2$y", true, false, false},
      {"\x1b[?2004;4$y\x1b[?25;3$y", false, true, false},
      {"\x1b[?2004;0$y\x1b[?25;0$y", false, true, false},
      {"\x1b[?11u", false, true, true},
      // Flags in force without event types give no releases.
      {"\x1b[?1u", false, true, false},
  };
  for (const auto& c : cases) {
    const TerminalCapabilities caps = CapabilitiesOf(Parse(c.answers), TerminalEnvironment{});
    EXPECT_EQ(caps.bracketedPaste, c.paste) << c.answers;
    EXPECT_EQ(caps.cursorVisible, c.cursor) << c.answers;
    EXPECT_EQ(caps.kittyKeyboard, c.kitty) << c.answers;
  }
  EXPECT_TRUE(MayProbe(TerminalEnvironment{"xterm-256color", "", "", "", "", ""}));
  EXPECT_FALSE(MayProbe(TerminalEnvironment{"linux", "", "", "", "", ""}));
}

}  // namespace
}  // namespace host
