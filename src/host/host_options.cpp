#include "host/host_options.h"

#include <cstring>
#include <optional>

#include "host/text/option_table.h"
#include "host/text/quoted.h"

namespace host {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What --help lists; an option of these given without its value is told its form from here.
constexpr OptionHelp kOptions[] = {
    {"--display=terminal|window|none|auto",
     "where the screen goes (auto: the terminal when\n"
     "standard input and output are one, else a window\n"
     "when there is a desktop, else none)"},
    {"--aspect=crt|square",
     "the window's picture: 4:3 as on a monitor (the\n"
     "default), or square dots"},
    {"--audio=auto|wav:PATH|none", "the sound card (auto), a WAV file, or nothing"},
    {"--speaker=signal|pc|piezo",
     "the speaker's electrical signal (the default), or\n"
     "as a PC's small cone or a piezo disc would sound"},
    {"--keys=PATH", "a key script to type instead of the keyboard"},
    {"--ega", "emulate an EGA instead of a VGA"},
    {"--help, --version", ""},
};

}  // namespace

Status ParseHostOptions(int argc, const char* const* argv, HostOptions& options) {
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      // The first non-option starts the program's command tail; what follows is the program's.
      optionsDone = true;
      options.programArguments.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--ega") {
      options.ega = true;
    } else if (StartsWith(arg, "--display=")) {
      const std::string v = arg.substr(10);
      if (v == "none") {
        options.display = DisplayKind::kNone;
      } else if (v == "terminal") {
        options.display = DisplayKind::kTerminal;
      } else if (v == "window") {
        options.display = DisplayKind::kWindow;
      } else if (v == "auto") {
        options.display = DisplayKind::kAuto;
      } else {
        return Status::Failed("unknown display '" + Quoted(v) +
                              "' (use terminal, window, none or auto)");
      }
    } else if (StartsWith(arg, "--audio=")) {
      const std::string v = arg.substr(8);
      if (v == "auto") {
        options.audio = AudioKind::kAuto;
      } else if (v == "none") {
        options.audio = AudioKind::kNone;
      } else if (StartsWith(v, "wav:") && v.size() > 4) {
        options.audio = AudioKind::kWav;
        options.wavPath = v.substr(4);
      } else {
        return Status::Failed("unknown audio '" + Quoted(v) + "' (use auto, none or wav:PATH)");
      }
    } else if (StartsWith(arg, "--speaker=")) {
      const std::string v = arg.substr(10);
      const std::optional<vpc::Loudspeaker> speaker = vpc::LoudspeakerNamed(v);
      if (!speaker) {
        return Status::Failed("unknown speaker '" + Quoted(v) + "' (use signal, pc or piezo)");
      }
      options.speaker = *speaker;
    } else if (StartsWith(arg, "--aspect=")) {
      const std::string v = arg.substr(9);
      if (v == "crt") {
        options.aspect = Aspect::kCrt;
      } else if (v == "square") {
        options.aspect = Aspect::kSquare;
      } else {
        return Status::Failed("unknown aspect '" + Quoted(v) + "' (use crt or square)");
      }
    } else if (StartsWith(arg, "--keys=") && arg.size() > 7) {
      options.keysPath = arg.substr(7);
    } else if (const std::string_view form = FormNeedingValue(kOptions, arg); !form.empty()) {
      // Given as "--keys FILE", as many programs take it, the option is ours all the same.
      return Status::Failed(arg + " needs a value: " + std::string(form) + " (see quarn --help)");
    } else {
      return Status::Failed("unknown option '" + Quoted(arg) + "' (see quarn --help)");
    }
  }
  return {};
}

DisplayKind AutoDisplay(bool terminal, const char* x11Display, const char* waylandDisplay) {
  if (terminal) return DisplayKind::kTerminal;
  auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  if (set(x11Display) || set(waylandDisplay)) return DisplayKind::kWindow;
  return DisplayKind::kNone;
}

std::string UsageText() {
  return "Usage: quarn [OPTIONS] [--] FILE ...\n"
         "Plays a raw 8-bit sound file through an emulated PC speaker, with its text-mode\n"
         "interface in this terminal or a window.\n"
         "\n"
         "Options:\n" +
         OptionLines(kOptions, 32) +
         "\n"
         "With --display=none and a WAV file or no sound, time is virtual: the run goes as\n"
         "fast as the machine allows and gives the same sound every time; only the keys of\n"
         "--keys reach the program, and a run that waits for a key without them ends with 2.\n";
}

std::string VersionText() { return "quarn (Quarnelvox) 2.0.509\n"; }

}  // namespace host
