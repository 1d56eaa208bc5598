#include "host/terminal/terminal_report.h"

#include <stdlib.h>
#include <string.h>

namespace host {
namespace {

constexpr char kEsc = '\x1b';

bool StartsWith(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, strlen(prefix), prefix) == 0;
}

bool StartsWith(const std::string& s, const char* prefix) { return StartsWith(s, 0, prefix); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// XTGETTCAP names and values come hex-encoded; a malformed one decodes to nothing.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// A CSI reply: ESC [ ? parameters final.
void TakeCsiReply(const std::string& params, char final, TerminalReport& report) {
  if (final == 'c') report.deviceAttributes = true;
  if (final == 'u') report.kittyFlags = atoi(params.c_str());
  if (final == 'y' && !params.empty() && params.back() == '$') {
    int mode = atoi(params.c_str());
    size_t semicolon = params.find(';');
    int state = semicolon == std::string::npos ? 0 : atoi(params.c_str() + semicolon + 1);
    if (mode == 2004) report.bracketedPaste = state;
    if (mode == 25) report.cursorVisible = state;
  }
}

// The body of a DCS reply (between ESC P and ST).
void TakeDcsReply(const std::string& body, TerminalReport& report) {
  if (StartsWith(body, ">|")) {
    report.version = body.substr(2);
  } else if (StartsWith(body, "1$r") && body.size() > 3 && body.back() == 'm') {
    report.sgr = body.substr(3, body.size() - 4);
  } else if (StartsWith(body, "1+r")) {
    // One or more name=value pairs, separated by semicolons.
    size_t at = 3;
    while (at <= body.size()) {
      size_t end = body.find(';', at);
      if (end == std::string::npos) end = body.size();
      std::string pair = body.substr(at, end - at);
      size_t equals = pair.find('=');
      std::string name = Unhex(pair.substr(0, equals));
      if (!name.empty())
        report.capabilities[name] =
            equals == std::string::npos ? "" : Unhex(pair.substr(equals + 1));
      at = end + 1;
    }
  }
}

void TakeOscReply(const std::string& body, TerminalReport& report) {
  if (StartsWith(body, "4;") && body.find(";rgb:") != std::string::npos)
    report.paletteAnswered = true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The name in an XTVERSION answer: "XTerm(379)" -> "xterm", "tmux 3.3a" -> "tmux".
std::string TerminalName(const std::string& version) {
  size_t end = version.find_first_of("( ");
  return Lower(version.substr(0, end));
}

// Terminals that draw box drawing, block elements and the legacy-computing block themselves,
// whatever the font: the exact frame corners are safe there. All of them have direct colour.
bool DrawsLegacyComputing(const std::string& name) {
  return name == "kitty" || name == "foot" || name == "wezterm" || name == "ghostty";
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

ColourDepth ChooseDepth(const TerminalReport& report, const TerminalEnvironment& env,
                        const std::string& name) {
  // The terminal's own account of a direct colour it was given: kept as such, or made one of
  // 256.
  if (Contains(report.sgr, "38:2:") || Contains(report.sgr, "38;2;"))
    return ColourDepth::kTrueColour;
  if (Contains(report.sgr, "38:5:") || Contains(report.sgr, "38;5;")) return ColourDepth::k256;
  if (report.capabilities.count("RGB") != 0) return ColourDepth::kTrueColour;
  auto colors = report.capabilities.find("colors");
  if (colors != report.capabilities.end()) {
    long n = strtol(colors->second.c_str(), nullptr, 10);
    if (n >= 16777216) return ColourDepth::kTrueColour;
    if (n >= 256) return ColourDepth::k256;
  }
  // Under GNU screen COLORTERM is the terminal's that screen runs in (kitty's, say), and screen
  // before 5.0 drops a direct colour: nothing would have a colour. tmux answers the questions
  // above.
  const bool screen = StartsWith(env.term, "screen");
  if (!screen && (env.colorterm == "truecolor" || env.colorterm == "24bit"))
    return ColourDepth::kTrueColour;
  if (DrawsLegacyComputing(name)) return ColourDepth::kTrueColour;
  if (Contains(env.term, "direct")) return ColourDepth::kTrueColour;
  // xterm has had 256 colours in every build for many years, whatever TERM it sets; it puts
  // XTERM_VERSION into the environment of what it runs.
  if (!env.xtermVersion.empty() || name == "xterm") return ColourDepth::k256;
  if (Contains(env.term, "256")) return ColourDepth::k256;
  return report.paletteAnswered ? ColourDepth::kPalette16 : ColourDepth::k16;
}

CornerStyle ChooseCorners(const TerminalReport& report, const TerminalEnvironment& env,
                          const std::string& name) {
  // The Linux console's fonts know box drawing but not the legacy-computing corners.
  if (StartsWith(env.term, "linux")) return CornerStyle::kBoxDrawing;
  if (DrawsLegacyComputing(name)) return CornerStyle::kEighths;
  // A terminal that named itself is one of the others; tmux hides the one it runs in.
  if (!report.version.empty()) return CornerStyle::kQuadrants;
  if (env.term == "xterm-kitty" || !env.kittyWindowId.empty() || StartsWith(env.term, "foot") ||
      env.termProgram == "WezTerm" || env.termProgram == "ghostty")
    return CornerStyle::kEighths;
  // VTE (GNOME Terminal and others) has drawn the block itself since 0.60.
  if (atoi(env.vteVersion.c_str()) >= 6000) return CornerStyle::kEighths;
  return CornerStyle::kQuadrants;
}

}  // namespace

const char kStateQueries[] = "\x1b[?2004$p\x1b[?25$p\x1b[c";

const char kProbeQueries[] =
    "\x1b[>0q"                               // XTVERSION
    "\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"  // a direct colour, and how the terminal keeps it
    "\x1bP+q524742\x1b\\"                    // XTGETTCAP RGB
    "\x1bP+q636f6c6f7273\x1b\\"              // XTGETTCAP colors
    "\x1b]4;1;?\x1b\\"                       // palette entry 1
    "\x1b[c";

std::string TakeReplies(std::string& buffer, TerminalReport& report) {
  std::string input;
  size_t i = 0;
  while (i < buffer.size()) {
    if (buffer[i] != kEsc) {
      input.push_back(buffer[i++]);
      continue;
    }
    if (i + 1 >= buffer.size()) break;  // maybe the start of a reply
    const char kind = buffer[i + 1];
    if (kind == '[') {
      if (i + 2 >= buffer.size()) break;
      if (buffer[i + 2] != '?') {
        input.push_back(buffer[i++]);
        continue;
      }
      size_t j = i + 3;
      while (j < buffer.size() && static_cast<uint8_t>(buffer[j]) >= 0x20 &&
             static_cast<uint8_t>(buffer[j]) <= 0x3F)
        ++j;
      if (j >= buffer.size()) break;  // incomplete
      TakeCsiReply(buffer.substr(i + 3, j - i - 3), buffer[j], report);
      i = j + 1;
    } else if (kind == 'P' || kind == ']') {
      // A string reply ends with ST (ESC \), an OSC reply also with BEL. Any other escape cuts
      // it: then it was no reply but keys (Alt+P, say), and they are input.
      size_t j = i + 2;
      while (j < buffer.size() && buffer[j] != kEsc && !(kind == ']' && buffer[j] == '\a')) ++j;
      if (j >= buffer.size() || (buffer[j] == kEsc && j + 1 >= buffer.size())) break;
      const std::string body = buffer.substr(i + 2, j - i - 2);
      if (buffer[j] == '\a') {
        TakeOscReply(body, report);
        i = j + 1;
      } else if (buffer[j + 1] == '\\') {
        if (kind == 'P')
          TakeDcsReply(body, report);
        else
          TakeOscReply(body, report);
        i = j + 2;
      } else {
        input.append(buffer, i, j - i);
        i = j;
      }
    } else {
      input.push_back(buffer[i++]);
    }
  }
  buffer.erase(0, i);
  return input;
}

TerminalEnvironment TerminalEnvironment::FromProcess() {
  auto get = [](const char* name) {
    const char* value = getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  TerminalEnvironment env;
  env.term = get("TERM");
  env.colorterm = get("COLORTERM");
  env.termProgram = get("TERM_PROGRAM");
  env.xtermVersion = get("XTERM_VERSION");
  env.vteVersion = get("VTE_VERSION");
  env.kittyWindowId = get("KITTY_WINDOW_ID");
  return env;
}

bool MayProbe(const TerminalEnvironment& env) { return !StartsWith(env.term, "linux"); }

TerminalCapabilities CapabilitiesOf(const TerminalReport& report, const TerminalEnvironment& env) {
  const std::string name = TerminalName(report.version);
  TerminalCapabilities caps;
  caps.mayProbe = MayProbe(env);
  // DECRQM: 1 set, 3 permanently set, 2 reset, 4 permanently reset, 0 not known.
  caps.bracketedPaste = report.bracketedPaste == 1 || report.bracketedPaste == 3;
  caps.cursorVisible =
      report.cursorVisible == 0 || report.cursorVisible == 1 || report.cursorVisible == 3;
  // Flag 2 (report event types) is the one that brings releases.
  caps.kittyKeyboard = report.kittyFlags >= 0 && (report.kittyFlags & 2) != 0;
  caps.depth = ChooseDepth(report, env, name);
  caps.corners = ChooseCorners(report, env, name);
  return caps;
}

}  // namespace host
