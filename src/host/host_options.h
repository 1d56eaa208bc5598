// The command line of `quarn`: the host's own options, then the program's command tail.
#pragma once

#include <string>
#include <vector>

#include "host/status/status.h"
#include "host/window/window_layout.h"
#include "vpc/sound/speaker_voicing.h"

namespace host {

enum class DisplayKind { kAuto, kNone, kTerminal, kWindow };
enum class AudioKind { kAuto, kWav, kNone };

struct HostOptions {
  DisplayKind display = DisplayKind::kAuto;
  AudioKind audio = AudioKind::kAuto;
  std::string wavPath;
  std::string keysPath;
  bool ega = false;
  Aspect aspect = Aspect::kCrt;
  vpc::Loudspeaker speaker = vpc::Loudspeaker::kSignal;
  bool help = false;
  bool version = false;
  // Everything after the options, as the program's command tail (words joined by spaces).
  std::vector<std::string> programArguments;
};

// What --display=auto picks: the terminal when standard input and output are one, a window
// when there is a desktop (DISPLAY or WAYLAND_DISPLAY set) and no terminal, else none.
DisplayKind AutoDisplay(bool terminal, const char* x11Display, const char* waylandDisplay);

// Parses argv into `options`; a bad option fails with its one-line message.
Status ParseHostOptions(int argc, const char* const* argv, HostOptions& options);

std::string UsageText();
std::string VersionText();

}  // namespace host
