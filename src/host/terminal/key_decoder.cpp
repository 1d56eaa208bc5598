#include "host/terminal/key_decoder.h"

#include <algorithm>

namespace host {
namespace {

namespace scan = machine::scan;

// Unshifted and shifted characters of the US main keyboard, by make code.
struct KeyCharacters {
  uint8_t make;
  char plain, shifted;
};
constexpr KeyCharacters kMainKeys[] = {
    {scan::k1, '1', '!'},          {scan::k2, '2', '@'},           {scan::k3, '3', '#'},
    {scan::k4, '4', '$'},          {scan::k5, '5', '%'},           {scan::k6, '6', '^'},
    {scan::k7, '7', '&'},          {scan::k8, '8', '*'},           {scan::k9, '9', '('},
    {scan::k0, '0', ')'},          {scan::kMinus, '-', '_'},       {scan::kEquals, '=', '+'},
    {scan::kQ, 'q', 'Q'},          {scan::kW, 'w', 'W'},           {scan::kE, 'e', 'E'},
    {scan::kR, 'r', 'R'},          {scan::kT, 't', 'T'},           {scan::kY, 'y', 'Y'},
    {scan::kU, 'u', 'U'},          {scan::kI, 'i', 'I'},           {scan::kO, 'o', 'O'},
    {scan::kP, 'p', 'P'},          {scan::kLeftBracket, '[', '{'}, {scan::kRightBracket, ']', '}'},
    {scan::kA, 'a', 'A'},          {scan::kS, 's', 'S'},           {scan::kD, 'd', 'D'},
    {scan::kF, 'f', 'F'},          {scan::kG, 'g', 'G'},           {scan::kH, 'h', 'H'},
    {scan::kJ, 'j', 'J'},          {scan::kK, 'k', 'K'},           {scan::kL, 'l', 'L'},
    {scan::kSemicolon, ';', ':'},  {scan::kApostrophe, '\'', '"'}, {scan::kBackquote, '`', '~'},
    {scan::kBackslash, '\\', '|'}, {scan::kZ, 'z', 'Z'},           {scan::kX, 'x', 'X'},
    {scan::kC, 'c', 'C'},          {scan::kV, 'v', 'V'},           {scan::kB, 'b', 'B'},
    {scan::kN, 'n', 'N'},          {scan::kM, 'm', 'M'},           {scan::kComma, ',', '<'},
    {scan::kPeriod, '.', '>'},     {scan::kSlash, '/', '?'},       {scan::kSpace, ' ', ' '},
};

// Kitty's numbers for keys that have no character.
PcKey KittyFunctionalKey(uint32_t code) {
  using namespace pc_key;
  switch (code) {
    case 27: return kEscape;
    case 13: return kEnter;
    case 9: return kTab;
    case 127: return kBackspace;
    case 57358: return kCapsLock;
    case 57359: return kScrollLock;
    case 57360: return kNumLock;
    case 57363: return kMenu;
    case 57399: return scan::kKeypad0;
    case 57400: return scan::kKeypad1;
    case 57401: return scan::kKeypad2;
    case 57402: return scan::kKeypad3;
    case 57403: return scan::kKeypad4;
    case 57404: return scan::kKeypad5;
    case 57405: return scan::kKeypad6;
    case 57406: return scan::kKeypad7;
    case 57407: return scan::kKeypad8;
    case 57408: return scan::kKeypad9;
    case 57409: return scan::kKeypadPeriod;
    case 57410: return kGreySlash;
    case 57411: return scan::kKeypadStar;
    case 57412: return kKeypadMinus;
    case 57413: return kKeypadPlus;
    case 57414: return kGreyEnter;
    case 57417: return scan::kKeypad4;  // the keypad's arrows and the rest, Num Lock off
    case 57418: return scan::kKeypad6;
    case 57419: return scan::kKeypad8;
    case 57420: return scan::kKeypad2;
    case 57421: return scan::kKeypad9;
    case 57422: return scan::kKeypad3;
    case 57423: return scan::kKeypad7;
    case 57424: return scan::kKeypad1;
    case 57425: return scan::kKeypad0;
    case 57426: return scan::kKeypadPeriod;
    case 57427: return scan::kKeypad5;
    case 57441: return kLeftShift;
    case 57442: return kLeftCtrl;
    case 57443: return kLeftAlt;
    case 57444: return kLeftWindows;  // super
    case 57447: return kRightShift;
    case 57448: return kRightCtrl;
    case 57449: return kRightAlt;
    case 57450: return kRightWindows;
    default: return 0;
  }
}

PcKey FunctionKey(int n) {  // F1 ... F12
  if (n >= 1 && n <= 10) return static_cast<PcKey>(pc_key::kF1 + n - 1);
  if (n == 11) return pc_key::kF11;
  if (n == 12) return pc_key::kF12;
  return 0;
}

PcKey TildeKey(int code) {
  using namespace pc_key;
  switch (code) {
    case 1:
    case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4:
    case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return FunctionKey(code - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return FunctionKey(code - 11);
    case 23:
    case 24: return FunctionKey(code - 12);
    case 57427: return scan::kKeypad5;
    default: return 0;
  }
}

PcKey LetterFinalKey(uint8_t final) {
  using namespace pc_key;
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'E': return scan::kKeypad5;
    case 'P': return kF1;
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return 0;
  }
}

// SS3 finals of the keypad in application mode.
PcKey KeypadFinalKey(uint8_t final) {
  switch (final) {
    case 'M': return pc_key::kGreyEnter;
    case 'j': return scan::kKeypadStar;
    case 'k': return pc_key::kKeypadPlus;
    case 'l': return scan::kKeypadPeriod;
    case 'm': return pc_key::kKeypadMinus;
    case 'n': return scan::kKeypadPeriod;
    case 'o': return pc_key::kGreySlash;
    case 'p': return scan::kKeypad0;
    case 'q': return scan::kKeypad1;
    case 'r': return scan::kKeypad2;
    case 's': return scan::kKeypad3;
    case 't': return scan::kKeypad4;
    case 'u': return scan::kKeypad5;
    case 'v': return scan::kKeypad6;
    case 'w': return scan::kKeypad7;
    case 'x': return scan::kKeypad8;
    case 'y': return scan::kKeypad9;
    default: return 0;
  }
}

KeyAction KittyAction(int event) {
  if (event == 2) return KeyAction::kRepeat;
  if (event == 3) return KeyAction::kRelease;
  return KeyAction::kPress;
}

// A parsed CSI: numbers by field and sub-field, -1 where left out.
struct CsiParameters {
  std::vector<std::vector<long>> fields;
  long Get(size_t field, size_t sub, long otherwise) const {
    if (field >= fields.size() || sub >= fields[field].size() || fields[field][sub] < 0)
      return otherwise;
    return fields[field][sub];
  }
};

CsiParameters ParseParameters(const uint8_t* p, size_t n) {
  CsiParameters result;
  result.fields.emplace_back(1, -1);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == ';') {
      result.fields.emplace_back(1, -1);
    } else if (c == ':') {
      result.fields.back().push_back(-1);
    } else if (c >= '0' && c <= '9') {
      long& v = result.fields.back().back();
      if (v < 0) v = 0;
      if (v < 10000000) v = v * 10 + (c - '0');
    }
  }
  return result;
}

}  // namespace

std::optional<TypedKey> KeyForCharacter(char32_t c) {
  // The speed dialog listens for the keypad's + and -, so that is where those characters go.
  if (c == U'+') return TypedKey{pc_key::kKeypadPlus, false};
  if (c == U'-') return TypedKey{pc_key::kKeypadMinus, false};
  for (const KeyCharacters& k : kMainKeys) {
    if (static_cast<char32_t>(k.plain) == c) return TypedKey{k.make, false};
    if (static_cast<char32_t>(k.shifted) == c) return TypedKey{k.make, true};
  }
  return std::nullopt;
}

void AppendScanCodes(std::vector<uint8_t>& out, PcKey key, bool release) {
  if (key & kExtended) out.push_back(scan::kExtendedPrefix);
  uint8_t make = static_cast<uint8_t>(key & 0x7F);
  out.push_back(release ? scan::BreakCode(make) : make);
}

void KeyDecoder::Feed(std::span<const uint8_t> bytes, Clock::time_point now,
                      std::vector<KeyEvent>& out) {
  if (bytes.empty()) return;
  if (pending_.empty()) pendingSince_ = now;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  bool consumed = false;
  while (!pending_.empty()) {
    size_t n = DecodeOne(false, out);
    if (n == 0) break;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    consumed = true;
  }
  // What is left is the start of an item that came in this time.
  if (consumed && !pending_.empty()) pendingSince_ = now;
}

void KeyDecoder::Expire(Clock::time_point now, std::vector<KeyEvent>& out) {
  if (pending_.empty() || now < pendingSince_ + escapeTimeout_) return;
  while (!pending_.empty()) {
    size_t n = DecodeOne(true, out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
  }
}

std::optional<Clock::time_point> KeyDecoder::Deadline() const {
  if (pending_.empty()) return std::nullopt;
  return pendingSince_ + escapeTimeout_;
}

void KeyDecoder::EmitKey(PcKey key, uint8_t modifiers, KeyAction action, bool exact,
                         std::vector<KeyEvent>& out) {
  if (key == 0) return;
  out.push_back(KeyEvent{key, static_cast<uint8_t>(exact ? 0 : modifiers), action, exact});
}

void KeyDecoder::EmitCharacter(char32_t c, uint8_t modifiers, std::vector<KeyEvent>& out) {
  std::optional<TypedKey> typed = KeyForCharacter(c);
  if (!typed) return;
  EmitKey(typed->key, static_cast<uint8_t>(modifiers | (typed->shift ? kModShift : 0)),
          KeyAction::kPress, false, out);
}

void KeyDecoder::EmitKitty(uint32_t code, uint8_t modifiers, KeyAction action,
                           std::vector<KeyEvent>& out, PcKey legacyKey) {
  PcKey key = legacyKey != 0 ? legacyKey : KittyFunctionalKey(code);
  if (key == 0 && code < 0x110000) {
    char32_t c = static_cast<char32_t>(code);
    // Kitty names a key by its unshifted character: Shift with "=" is the "+" that the keypad
    // plus stands for.
    if (c == U'=' && (modifiers & kModShift)) c = U'+';
    if (std::optional<TypedKey> typed = KeyForCharacter(c)) key = typed->key;
  }
  if (key == 0) return;
  auto pressed = kittyPressed_.find(code);
  if (pressed == kittyPressed_.end() && action != KeyAction::kPress) {
    // foot names a keypad key by the Num Lock and Shift of the moment: KP_1 pressed may come up
    // as KP_End. It is the same key on a PC.
    pressed = std::find_if(kittyPressed_.begin(), kittyPressed_.end(),
                           [key](const auto& entry) { return entry.second == key; });
  }
  if (action == KeyAction::kPress) {
    kittyPressed_[code] = key;
  } else if (pressed != kittyPressed_.end()) {
    key = pressed->second;
    if (action == KeyAction::kRelease) kittyPressed_.erase(pressed);
  } else if (action == KeyAction::kRelease) {
    return;  // pressed before we were listening
  }
  EmitKey(key, 0, action, true, out);
}

size_t KeyDecoder::DecodeOne(bool flush, std::vector<KeyEvent>& out) {
  using namespace pc_key;
  uint8_t b = pending_[0];
  if (b == 0x1B) {
    if (pending_.size() == 1) {
      if (!flush) return 0;
      EmitKey(kEscape, 0, KeyAction::kPress, false, out);
      return 1;
    }
    uint8_t next = pending_[1];
    size_t n = 0;
    if (next == '[') {
      n = DecodeCsi(out);
    } else if (next == 'O') {
      n = DecodeSs3(out);
    } else if (next >= 0x20 && next < 0x7F) {
      EmitCharacter(next, kModAlt, out);  // Meta sends Escape first
      return 2;
    }
    if (n != 0) return n;
    if (!flush && (next == '[' || next == 'O')) return 0;
    EmitKey(kEscape, 0, KeyAction::kPress, false, out);
    return 1;
  }
  if (b < 0x20 || b == 0x7F) {
    switch (b) {
      case 0x0D:
      case 0x0A: EmitKey(kEnter, 0, KeyAction::kPress, false, out); break;
      case 0x09: EmitKey(kTab, 0, KeyAction::kPress, false, out); break;
      case 0x7F:
      case 0x08: EmitKey(kBackspace, 0, KeyAction::kPress, false, out); break;
      case 0x00: EmitKey(kSpace, kModCtrl, KeyAction::kPress, false, out); break;
      case 0x1C: EmitKey(scan::kBackslash, kModCtrl, KeyAction::kPress, false, out); break;
      case 0x1D: EmitKey(scan::kRightBracket, kModCtrl, KeyAction::kPress, false, out); break;
      case 0x1E: EmitKey(scan::k6, kModCtrl, KeyAction::kPress, false, out); break;
      case 0x1F: EmitKey(scan::kMinus, kModCtrl, KeyAction::kPress, false, out); break;
      default:  // Ctrl with a letter
        EmitKey(KeyForCharacter(static_cast<char32_t>('a' + b - 1))->key, kModCtrl,
                KeyAction::kPress, false, out);
        break;
    }
    return 1;
  }
  if (b < 0x80) {
    EmitCharacter(b, 0, out);
    return 1;
  }
  // UTF-8: no US key makes these characters, but the whole sequence has to go.
  size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (pending_.size() < length) return flush ? 1 : 0;
  char32_t c = b & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((pending_[i] & 0xC0) != 0x80) return i;  // broken: drop what came before
    c = (c << 6) | (pending_[i] & 0x3F);
  }
  EmitCharacter(c, 0, out);
  return length;
}

size_t KeyDecoder::DecodeCsi(std::vector<KeyEvent>& out) {
  const size_t size = pending_.size();
  if (size >= 3 && pending_[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A ... E
    if (size < 4) return 0;
    uint8_t f = pending_[3];
    if (f >= 'A' && f <= 'E') EmitKey(FunctionKey(f - 'A' + 1), 0, KeyAction::kPress, false, out);
    return 4;
  }
  size_t i = 2;
  while (i < size && pending_[i] >= 0x30 && pending_[i] <= 0x3F) ++i;
  size_t parametersEnd = i;
  while (i < size && pending_[i] >= 0x20 && pending_[i] <= 0x2F) ++i;
  if (i >= size) return 0;
  uint8_t final = pending_[i];
  size_t length = i + 1;
  if (final < 0x40 || final > 0x7E) return i;  // not a sequence after all: drop it
  if (i != parametersEnd) return length;       // intermediates: nothing of ours
  const uint8_t* p = pending_.data() + 2;
  size_t n = parametersEnd - 2;
  if (n > 0 && p[0] >= '<' && p[0] <= '?') return length;  // replies to our queries, and others
  CsiParameters params = ParseParameters(p, n);
  uint8_t modifiers = static_cast<uint8_t>((params.Get(1, 0, 1) - 1) & 7);
  KeyAction action = KittyAction(static_cast<int>(params.Get(1, 1, 1)));
  bool exact = kittyActive_;

  if (final == 'u') {
    uint32_t code = static_cast<uint32_t>(params.Get(0, 0, 0));
    if (exact) {
      EmitKitty(code, modifiers, action, out, 0);
    } else if (action == KeyAction::kPress) {
      // xterm's formatOtherKeys gives this form too, for presses only.
      if (PcKey key = KittyFunctionalKey(code))
        EmitKey(key, modifiers, KeyAction::kPress, false, out);
      else if (code < 0x110000)
        EmitCharacter(static_cast<char32_t>(code), modifiers, out);
    }
    return length;
  }
  if (final == '~') {
    long code = params.Get(0, 0, 0);
    if (code == 27) {  // xterm's modifyOtherKeys form: CSI 27 ; modifiers ; character ~
      // Escape, Enter, Tab and Backspace come so with Shift or Ctrl: keys, not characters.
      const long character = params.Get(2, 0, 0);
      if (PcKey key = KittyFunctionalKey(static_cast<uint32_t>(character)))
        EmitKey(key, modifiers, KeyAction::kPress, false, out);
      else
        EmitCharacter(static_cast<char32_t>(character), modifiers, out);
      return length;
    }
    PcKey key = TildeKey(static_cast<int>(code));
    if (exact) {
      EmitKitty(0x40000000u | static_cast<uint32_t>(code), 0, action, out, key);
    } else {
      EmitKey(key, modifiers, KeyAction::kPress, false, out);
    }
    return length;
  }
  if (final == 'Z') {
    EmitKey(pc_key::kTab, kModShift, KeyAction::kPress, false, out);
    return length;
  }
  if (final == 'O' && n == 0) {  // a focus report (DECSET 1004): the keyboard went elsewhere
    out.push_back(KeyEvent{0, 0, KeyAction::kFocusLost, true});
    return length;
  }
  PcKey key = LetterFinalKey(final);
  if (exact) {
    EmitKitty(0x40000100u | final, 0, action, out, key);
  } else {
    EmitKey(key, modifiers, KeyAction::kPress, false, out);
  }
  return length;
}

size_t KeyDecoder::DecodeSs3(std::vector<KeyEvent>& out) {
  size_t i = 2;
  // Some terminals put a modifier number between SS3 and the final.
  uint8_t modifiers = 0;
  while (i < pending_.size() && pending_[i] >= '0' && pending_[i] <= '9') {
    modifiers = static_cast<uint8_t>((pending_[i] - '1') & 7);
    ++i;
  }
  if (i >= pending_.size()) return 0;
  uint8_t final = pending_[i];
  PcKey key = LetterFinalKey(final);
  if (key == 0) key = KeypadFinalKey(final);
  EmitKey(key, modifiers, KeyAction::kPress, false, out);
  return i + 1;
}

}  // namespace host
