#include "host/key_script.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "host/quoted.h"

namespace host {
namespace {

struct NamedKey {
  const char* name;
  uint8_t make;
  bool grey;  // sent with an E0 prefix
};

constexpr NamedKey kKeys[] = {
    {"Escape", 0x01, false}, {"Enter", 0x1C, false},  {"Space", 0x39, false},  {"Tab", 0x0F, false},
    {"Backspace", 0x0E, false}, {"Up", 0x48, true},   {"Down", 0x50, true},    {"Left", 0x4B, true},
    {"Right", 0x4D, true},   {"Home", 0x47, true},    {"End", 0x4F, true},     {"PgUp", 0x49, true},
    {"PgDn", 0x51, true},    {"Insert", 0x52, true},  {"Delete", 0x53, true},  {"F1", 0x3B, false},
    {"F2", 0x3C, false},     {"F3", 0x3D, false},     {"F4", 0x3E, false},     {"F5", 0x3F, false},
    {"F6", 0x40, false},     {"F7", 0x41, false},     {"F8", 0x42, false},     {"F9", 0x43, false},
    {"F10", 0x44, false},    {"F11", 0x57, false},    {"F12", 0x58, false},    {"KP+", 0x4E, false},
    {"KP-", 0x4A, false},    {"KP/", 0x35, true},     {"KPEnter", 0x1C, true}, {"Slash", 0x35, false},
    {"1", 0x02, false},      {"2", 0x03, false},      {"3", 0x04, false},      {"4", 0x05, false},
    {"5", 0x06, false},      {"6", 0x07, false},      {"7", 0x08, false},      {"8", 0x09, false},
    {"9", 0x0A, false},      {"0", 0x0B, false},      {"Q", 0x10, false},      {"W", 0x11, false},
    {"E", 0x12, false},      {"R", 0x13, false},      {"T", 0x14, false},      {"Y", 0x15, false},
    {"U", 0x16, false},      {"I", 0x17, false},      {"O", 0x18, false},      {"P", 0x19, false},
    {"A", 0x1E, false},      {"S", 0x1F, false},      {"D", 0x20, false},      {"F", 0x21, false},
    {"G", 0x22, false},      {"H", 0x23, false},      {"J", 0x24, false},      {"K", 0x25, false},
    {"L", 0x26, false},      {"Z", 0x2C, false},      {"X", 0x2D, false},      {"C", 0x2E, false},
    {"V", 0x2F, false},      {"B", 0x30, false},      {"N", 0x31, false},      {"M", 0x32, false},
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

bool LookUpKey(const std::string& name, KeyCodes& codes) {
  const std::string wanted = Lower(name);
  for (const NamedKey& key : kKeys) {
    if (Lower(key.name) != wanted) continue;
    codes.make.clear();
    codes.release.clear();
    if (key.grey) codes.make.push_back(0xE0);
    codes.make.push_back(key.make);
    if (key.grey) codes.release.push_back(0xE0);
    codes.release.push_back(static_cast<uint8_t>(key.make | 0x80));
    return true;
  }
  return false;
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const NamedKey& key : kKeys) names.push_back(key.name);
  return names;
}

Result<std::vector<ScriptStep>> ParseKeyScript(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb)) continue;
    std::string argument;
    words >> argument;
    std::string extra;
    const bool tooMany = static_cast<bool>(words >> extra);
    const std::string where = std::to_string(number) + ": ";
    ScriptStep step;
    step.line = number;
    verb = Lower(verb);
    if (argument.empty()) {
      return Status::Failed(where + "'" + Quoted(verb) + "' needs an argument");
    }
    if (tooMany) {
      return Status::Failed(where + "unexpected '" + Quoted(extra) + "' after '" + Quoted(verb + " " + argument) + "'");
    }
    if (verb == "wait") {
      if (argument.find_first_not_of("0123456789") != std::string::npos || argument.size() > 9) {
        return Status::Failed(where + "'wait' needs a number of milliseconds, not '" + Quoted(argument) + "'");
      }
      step.kind = ScriptStep::Kind::kWait;
      step.milliseconds = std::stoull(argument);
    } else if (verb == "tap" || verb == "press" || verb == "release") {
      step.kind = verb == "tap" ? ScriptStep::Kind::kTap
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
      return Status::Failed(where + "unknown step '" + Quoted(verb) + "' (wait, tap, press, release, dump or shot)");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

std::vector<ScriptEvent> ScriptEvents(const std::vector<ScriptStep>& steps) {
  std::vector<ScriptEvent> events;
  auto wait = [&](uint64_t ms) {
    for (uint64_t done = 0; done < ms; done += 100) {
      events.push_back(ScriptEvent{ScriptEvent::Kind::kWaited, 0, std::min<uint64_t>(100, ms - done)});
    }
  };
  auto send = [&](const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) wait(1);
      events.push_back(ScriptEvent{ScriptEvent::Kind::kKeyByte, bytes[i]});
    }
  };
  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Kind::kWait:
        wait(step.milliseconds);
        break;
      case ScriptStep::Kind::kTap:
        send(step.key.make);
        wait(kTapHoldMs);
        send(step.key.release);
        break;
      case ScriptStep::Kind::kPress:
        send(step.key.make);
        break;
      case ScriptStep::Kind::kRelease:
        send(step.key.release);
        break;
      case ScriptStep::Kind::kDump:
      case ScriptStep::Kind::kShot:
        events.push_back(ScriptEvent{ScriptEvent::Kind::kPicture, 0, 0, &step});
        break;
    }
  }
  return events;
}

}  // namespace host
