// What a terminal says about itself when quarn takes it, and what quarn makes of that.
//
// TERM alone says little: xterm runs with TERM=xterm and has direct colour, tmux hides the
// terminal it runs in, ssh passes TERM and nothing else. So quarn asks the terminal: its name
// and version (XTVERSION), how it stores a direct colour that was just set (DECRQSS for SGR),
// two of its terminfo capabilities (XTGETTCAP "RGB" and "colors"), and whether it tells its
// palette (an OSC 4 query), and then looks at the environment for what went unanswered.
#pragma once

#include <map>
#include <string>

#include "host/terminal/colour_map.h"
#include "host/terminal/glyph_shape.h"

namespace host {

struct TerminalReport {
  bool deviceAttributes = false;  // primary device attributes answered: every question before
                                  // it has had its answer, if any
  int kittyFlags = -1;            // the kitty keyboard flags in force; -1 without the protocol
  int bracketedPaste = 0;         // DECRQM state of mode 2004 (0 = not known, 1/3 set, 2/4 reset)
  int cursorVisible = 0;          // the same for mode 25
  std::string version;            // XTVERSION: "XTerm(379)", "kitty(0.26.5)", "tmux 3.3a"
  std::string sgr;                // DECRQSS for SGR, as the terminal keeps it: "0;38:2::1:2:3"
  std::map<std::string, std::string> capabilities;  // XTGETTCAP answers: name -> value
  bool paletteAnswered = false;  // an OSC 4 query of a palette colour was answered
};

// The questions, each answered (or not) before the device attributes that end them. Probes
// asks for the version, the direct colour, the capabilities and the palette; it is sent on the
// alternate screen, so that a terminal that shows what it does not understand shows it there.
extern const char kStateQueries[];  // bracketed paste and cursor modes, then DA1
extern const char kProbeQueries[];  // XTVERSION, DECRQSS, XTGETTCAP, OSC 4, then DA1

// Takes the complete replies out of `buffer` into `report` and returns the rest: what the user
// typed meanwhile. An incomplete reply at the end stays in `buffer` for more input. A string
// that looks like a reply but is cut by another escape sequence is typed input.
std::string TakeReplies(std::string& buffer, TerminalReport& report);

// The variables of the environment that say something about the terminal (empty = unset).
struct TerminalEnvironment {
  std::string term, colorterm, termProgram, xtermVersion, vteVersion, kittyWindowId;
  static TerminalEnvironment FromProcess();
};

// What quarn makes of a terminal, all in one place: whether it may be asked what it can do, what
// it had on when it was found (to put back), whether its keys come with releases, and the
// colours and frame corners it gets.
struct TerminalCapabilities {
  // The probe questions (kProbeQueries) may be asked: not on the Linux console, which prints
  // the questions it does not understand.
  bool mayProbe = true;
  // Found on when quarn took the terminal, so turned on again when it gives it back. A mode the
  // terminal did not tell is taken to be as a terminal starts: paste plain, cursor shown.
  bool bracketedPaste = false;
  bool cursorVisible = true;
  // The kitty keyboard protocol with its event types (key releases) is in force.
  bool kittyKeyboard = false;
  // Direct colour where the terminal keeps a direct colour as one (or says RGB, or COLORTERM
  // does), 256 colours where it says so or is xterm; otherwise 16, and the VGA's own 16 where
  // the terminal tells (so lets us set) its palette.
  ColourDepth depth = ColourDepth::k16;
  // The exact legacy-computing corners only where the terminal draws them itself.
  CornerStyle corners = CornerStyle::kQuadrants;
};

// Whether a terminal in this environment may be asked the probe questions.
bool MayProbe(const TerminalEnvironment& env);

// The capabilities of the terminal that gave `report` (the answers to every question asked, the
// kitty flags those in force after the push) in the environment `env`.
TerminalCapabilities CapabilitiesOf(const TerminalReport& report, const TerminalEnvironment& env);

}  // namespace host
