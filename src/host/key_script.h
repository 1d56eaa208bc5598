// Key scripts: a user's keys written down, one step a line, for headless runs and tests.
//
//   wait MS        let MS milliseconds pass
//   tap KEY        press the key and let it go after a short hold
//   press KEY      press and keep it down
//   release KEY    let it go
//   dump PATH      write the 4000 bytes of page 0 (character, attribute, …) to PATH
//   shot PATH      write the screen as the VGA shows it to PATH, a PNG file
//   # …            a comment; blank lines are skipped
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host {

// A key as the keyboard sends it: the bytes of its make code and of its break code (set 1).
struct KeyCodes {
  std::vector<uint8_t> make;
  std::vector<uint8_t> release;
};

// Looks a key name up (case-insensitive): Escape, Enter, Space, Tab, Backspace, Up, Down, Left,
// Right, Home, End, PgUp, PgDn, Insert, Delete, F1–F12, KP+, KP-, KP/, KPEnter, Slash, A–Z, 0–9.
bool LookUpKey(const std::string& name, KeyCodes& codes);
// All the names, for the help text.
std::vector<std::string> KeyNames();

struct ScriptStep {
  enum class Kind { kWait, kTap, kPress, kRelease, kDump, kShot } kind;
  uint64_t milliseconds = 0;
  KeyCodes key;
  std::string keyName;
  std::string path;
  int line = 0;
};

// Parses a script; on the first bad line returns false with "LINE: what is wrong".
bool ParseKeyScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);

}  // namespace host
