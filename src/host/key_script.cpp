/*
 * Turns the text of a key script into a list of timed events, in two passes. ParseKeyScript checks
 * each line and resolves its key name through LookUpKey, so every step that reaches ScriptEvents
 * already carries its bytes. ScriptEvents then flattens the steps into key bytes, pictures and
 * stretches of waiting. Picture events point back into the steps, so that vector must stay alive
 * and unchanged for as long as the events are used.
 */
#include "host/key_script.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "host/text/quoted.h"
#include "machine/scan_codes.h"

namespace host {
namespace {

namespace scan = machine::scan;

struct NamedKey {
  const char* name;
  uint8_t make;
  bool grey;  // sent with an E0 prefix
};

// The search ignores case and takes the first match, so two names must differ by more than case. A
// name must hold no blank and no '#', or a script could not spell it. KeyNames returns the names
// in this order.
constexpr NamedKey kKeys[] = {
    {"Escape", scan::kEscape, false},
    {"Enter", scan::kEnter, false},
    {"Space", scan::kSpace, false},
    {"Tab", scan::kTab, false},
    {"Backspace", scan::kBackspace, false},
    {"Up", scan::kUp, true},
    {"Down", scan::kDown, true},
    {"Left", scan::kLeft, true},
    {"Right", scan::kRight, true},
    {"Home", scan::kHome, true},
    {"End", scan::kEnd, true},
    {"PgUp", scan::kPageUp, true},
    {"PgDn", scan::kPageDown, true},
    {"Insert", scan::kInsert, true},
    {"Delete", scan::kDelete, true},
    {"F1", scan::kF1, false},
    {"F2", scan::kF2, false},
    {"F3", scan::kF3, false},
    {"F4", scan::kF4, false},
    {"F5", scan::kF5, false},
    {"F6", scan::kF6, false},
    {"F7", scan::kF7, false},
    {"F8", scan::kF8, false},
    {"F9", scan::kF9, false},
    {"F10", scan::kF10, false},
    {"F11", scan::kF11, false},
    {"F12", scan::kF12, false},
    {"KP+", scan::kKeypadPlus, false},
    {"KP-", scan::kKeypadMinus, false},
    {"KP/", scan::kGreySlash, true},
    {"KPEnter", scan::kGreyEnter, true},
    {"Slash", scan::kSlash, false},
    {"1", scan::k1, false},
    {"2", scan::k2, false},
    {"3", scan::k3, false},
    {"4", scan::k4, false},
    {"5", scan::k5, false},
    {"6", scan::k6, false},
    {"7", scan::k7, false},
    {"8", scan::k8, false},
    {"9", scan::k9, false},
    {"0", scan::k0, false},
    {"Q", scan::kQ, false},
    {"W", scan::kW, false},
    {"E", scan::kE, false},
    {"R", scan::kR, false},
    {"T", scan::kT, false},
    {"Y", scan::kY, false},
    {"U", scan::kU, false},
    {"I", scan::kI, false},
    {"O", scan::kO, false},
    {"P", scan::kP, false},
    {"A", scan::kA, false},
    {"S", scan::kS, false},
    {"D", scan::kD, false},
    {"F", scan::kF, false},
    {"G", scan::kG, false},
    {"H", scan::kH, false},
    {"J", scan::kJ, false},
    {"K", scan::kK, false},
    {"L", scan::kL, false},
    {"Z", scan::kZ, false},
    {"X", scan::kX, false},
    {"C", scan::kC, false},
    {"V", scan::kV, false},
    {"B", scan::kB, false},
    {"N", scan::kN, false},
    {"M", scan::kM, false},
};

// The lambda takes an unsigned char because tolower is undefined for negative values other than
// EOF, which a non-ASCII byte can be as a plain char.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// Leaves `codes` untouched when the name is unknown. A grey key gets two bytes in each sequence,
// the prefix first; any other key gets one.
bool LookUpKey(const std::string& name, KeyCodes& codes) {
  const std::string wanted = Lower(name);
  for (const NamedKey& key : kKeys) {
    if (Lower(key.name) != wanted) continue;
    codes.make.clear();
    codes.release.clear();
    if (key.grey) codes.make.push_back(scan::kExtendedPrefix);
    codes.make.push_back(key.make);
    if (key.grey) codes.release.push_back(scan::kExtendedPrefix);
    codes.release.push_back(scan::BreakCode(key.make));
    return true;
  }
  return false;
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const NamedKey& key : kKeys) names.push_back(key.name);
  return names;
}

// A missing or surplus argument is reported before the verb is checked, so a lone unknown word
// fails for want of an argument. Arguments end at a blank, so a path cannot contain one.
Result<std::vector<ScriptStep>> ParseKeyScript(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Editors on Windows may start a UTF-8 file with a byte-order mark, which would otherwise be
    // an invisible part of the first step's name.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The cut comes before the split into words, so a '#' ends the line even inside a word: "tap
    // F1#x" taps F1.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string verb;
    // Blank and comment lines make no step but have been counted, so messages give the line number
    // an editor shows.
    if (!(words >> verb)) continue;
    std::string argument;
    words >> argument;
    std::string extra;
    const bool tooMany = static_cast<bool>(words >> extra);
    const std::string where = std::to_string(number) + ": ";
    ScriptStep step;
    step.line = number;
    // Just the verb is lowered; the argument stays as typed, since the case of a path may matter.
    verb = Lower(verb);
    if (argument.empty()) {
      return Status::Failed(where + "'" + Quoted(verb) + "' needs an argument");
    }
    if (tooMany) {
      return Status::Failed(where + "unexpected '" + Quoted(extra) + "' after '" +
                            Quoted(verb + " " + argument) + "'");
    }
    if (verb == "wait") {
      // Digits alone rule out signs and fractions. At most nine of them, leading zeros included,
      // keep the value to 999999999, so stoull cannot throw.
      if (argument.find_first_not_of("0123456789") != std::string::npos || argument.size() > 9) {
        return Status::Failed(where + "'wait' needs a number of milliseconds, not '" +
                              Quoted(argument) + "'");
      }
      step.kind = ScriptStep::Kind::kWait;
      step.milliseconds = std::stoull(argument);
    } else if (verb == "tap" || verb == "press" || verb == "release") {
      step.kind = verb == "tap"     ? ScriptStep::Kind::kTap
                  : verb == "press" ? ScriptStep::Kind::kPress
                                    : ScriptStep::Kind::kRelease;
      if (!LookUpKey(argument, step.key)) {
        return Status::Failed(where + "unknown key '" + Quoted(argument) + "'");
      }
      step.keyName = argument;
    } else if (verb == "dump" || verb == "shot") {
      step.kind = verb == "dump" ? ScriptStep::Kind::kDump : ScriptStep::Kind::kShot;
      step.path = argument;
    } else {
      return Status::Failed(where + "unknown step '" + Quoted(verb) +
                            "' (wait, tap, press, release, dump or shot)");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

std::vector<ScriptEvent> ScriptEvents(const std::vector<ScriptStep>& steps) {
  std::vector<ScriptEvent> events;
  // Whole stretches become one event and the remainder another: 250 ms gives 100 ms twice, then 50
  // ms once. A wait of 0 adds nothing.
  auto wait = [&](uint64_t ms) {
    constexpr uint64_t kStretch = 100;
    if (ms >= kStretch)
      events.push_back(
          ScriptEvent{ScriptEvent::Kind::kWaited, 0, kStretch, nullptr, ms / kStretch});
    if (ms % kStretch != 0)
      events.push_back(ScriptEvent{ScriptEvent::Kind::kWaited, 0, ms % kStretch});
  };
  // The gap goes between bytes, not after the last, so a one-byte key takes no time.
  auto send = [&](const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) wait(1);
      events.push_back(ScriptEvent{ScriptEvent::Kind::kKeyByte, bytes[i]});
    }
  };
  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Kind::kWait: wait(step.milliseconds); break;
      case ScriptStep::Kind::kTap:
        send(step.key.make);
        // A plain key's tap lasts 50 ms, a grey one's 52 with its two gaps. No wait follows the
        // release, so the next step begins at that same moment.
        wait(kTapHoldMs);
        send(step.key.release);
        break;
      // Nothing pairs a press with a release: without a later release or tap of that key, no break
      // code is sent for it.
      case ScriptStep::Kind::kPress: send(step.key.make); break;
      case ScriptStep::Kind::kRelease: send(step.key.release); break;
      case ScriptStep::Kind::kDump:
      case ScriptStep::Kind::kShot:
        // `step` is a reference into the caller's vector; the address of a loop copy would dangle.
        events.push_back(ScriptEvent{ScriptEvent::Kind::kPicture, 0, 0, &step});
        break;
    }
  }
  return events;
}

}  // namespace host
