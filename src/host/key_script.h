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

#include "host/status/status.h"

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

// Parses a script; the first bad line fails it with "LINE: what is wrong".
Result<std::vector<ScriptStep>> ParseKeyScript(const std::string& text);

// How long a tap holds its key down.
inline constexpr uint64_t kTapHoldMs = 50;

// One thing a script does, in the order it does them: a byte to the keyboard, a dump or a
// shot (its step), or the end of a stretch of waiting. A tap is its key's make code, 50 ms,
// its break code; the bytes of one key go a millisecond apart, as a keyboard sends them; a
// wait is cut into stretches of at most 100 ms, so that whoever runs the script can look for
// a stop between them. A run of equal stretches is one event (`times`): the longest wait
// would be ten million of them.
struct ScriptEvent {
  enum class Kind { kKeyByte, kPicture, kWaited } kind;
  uint8_t byte = 0;                  // kKeyByte
  uint64_t milliseconds = 0;         // kWaited: how long each stretch lasts
  const ScriptStep* step = nullptr;  // kPicture: the dump or shot step
  uint64_t times = 1;                // kWaited: how many stretches, one after the other
};
std::vector<ScriptEvent> ScriptEvents(const std::vector<ScriptStep>& steps);

}  // namespace host
