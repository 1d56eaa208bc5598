// Terminal input bytes to PC keys. Understands what xterm-like terminals send (CSI and SS3
// sequences with modifiers, UTF-8 text, control characters, a lone Escape told apart by a short
// timeout) and the kitty keyboard protocol's press/repeat/release reports.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/scan_codes.h"

namespace host {

using Clock = std::chrono::steady_clock;

// A PC key: its set-1 make code, with kExtended for the keys that send E0h first.
using PcKey = uint16_t;
constexpr PcKey kExtended = 0xE000;

namespace pc_key {
namespace scan = machine::scan;
constexpr PcKey kEscape = scan::kEscape, kBackspace = scan::kBackspace, kTab = scan::kTab,
                kEnter = scan::kEnter, kLeftCtrl = scan::kLeftCtrl, kLeftShift = scan::kLeftShift,
                kRightShift = scan::kRightShift, kLeftAlt = scan::kLeftAlt, kSpace = scan::kSpace,
                kCapsLock = scan::kCapsLock, kF1 = scan::kF1, kF10 = scan::kF10,
                kNumLock = scan::kNumLock, kScrollLock = scan::kScrollLock,
                kKeypadMinus = scan::kKeypadMinus, kKeypadPlus = scan::kKeypadPlus,
                kF11 = scan::kF11, kF12 = scan::kF12, kSlash = scan::kSlash;
// The grey keys: E0h, then the code of the key they double.
constexpr PcKey kUp = kExtended | scan::kUp, kDown = kExtended | scan::kDown,
                kLeft = kExtended | scan::kLeft, kRight = kExtended | scan::kRight,
                kHome = kExtended | scan::kHome, kEnd = kExtended | scan::kEnd,
                kPageUp = kExtended | scan::kPageUp, kPageDown = kExtended | scan::kPageDown,
                kInsert = kExtended | scan::kInsert, kDelete = kExtended | scan::kDelete,
                kGreySlash = kExtended | scan::kGreySlash,
                kGreyEnter = kExtended | scan::kGreyEnter,
                kRightCtrl = kExtended | scan::kRightCtrl, kRightAlt = kExtended | scan::kRightAlt,
                kMenu = kExtended | scan::kMenu, kLeftWindows = kExtended | scan::kLeftWindows,
                kRightWindows = kExtended | scan::kRightWindows;
}  // namespace pc_key

// Modifiers that a key event implies (bit set).
constexpr uint8_t kModShift = 1, kModAlt = 2, kModCtrl = 4;

// kFocusLost (no key): the terminal's window lost the keyboard. A terminal that reports releases
// may never report those of keys that were down then (foot does not): they went up elsewhere.
enum class KeyAction : uint8_t { kPress, kRepeat, kRelease, kFocusLost };

struct KeyEvent {
  PcKey key = 0;
  uint8_t modifiers = 0;  // only for events whose modifier keys are not reported by themselves
  KeyAction action = KeyAction::kPress;
  // True for kitty protocol reports: the terminal tells press, repeat and release itself, and
  // reports the modifier keys as keys of their own.
  bool exact = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The key a character is typed with on a US keyboard, and whether Shift is held for it; "+" and
// "-" are the keypad's keys. Nothing for characters no key makes.
struct TypedKey {
  PcKey key;
  bool shift;
};
std::optional<TypedKey> KeyForCharacter(char32_t c);

// The bytes a key sends: E0h first for an extended key, then the make code, or the make code
// + 80h for the release.
void AppendScanCodes(std::vector<uint8_t>& out, PcKey key, bool release);

class KeyDecoder {
 public:
  // How long a lone Escape waits for the rest of a sequence. A terminal writes a key's
  // sequence at once, and it arrives whole: in xterm, and in tmux (which holds a lone Escape
  // for its own escape-time first, then writes it with what followed), every key was one read.
  // The wait only guards a sequence that a slow link cuts in two. With the kitty protocol
  // Escape comes as a sequence of its own and never waits.
  static constexpr std::chrono::milliseconds kEscapeTimeout{10};

  explicit KeyDecoder(std::chrono::milliseconds escapeTimeout = kEscapeTimeout)
      : escapeTimeout_(escapeTimeout) {}

  // While the kitty protocol is on, the keys it reports carry their own releases.
  void SetKittyActive(bool active) { kittyActive_ = active; }

  // Decodes what can be decoded; an incomplete sequence at the end waits for more input or for
  // its timeout.
  void Feed(std::span<const uint8_t> bytes, Clock::time_point now, std::vector<KeyEvent>& out);
  void Feed(std::string_view bytes, Clock::time_point now, std::vector<KeyEvent>& out) {
    Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
         now, out);
  }

  // Delivers what waited too long: a lone Escape, or the bytes of a broken sequence.
  void Expire(Clock::time_point now, std::vector<KeyEvent>& out);

  // When Expire has something to do, if ever.
  std::optional<Clock::time_point> Deadline() const;

 private:
  // Decodes one item at the front of pending_; returns the bytes it took, 0 when incomplete.
  size_t DecodeOne(bool flush, std::vector<KeyEvent>& out);
  size_t DecodeCsi(std::vector<KeyEvent>& out);
  size_t DecodeSs3(std::vector<KeyEvent>& out);
  void EmitCharacter(char32_t c, uint8_t modifiers, std::vector<KeyEvent>& out);
  void EmitKey(PcKey key, uint8_t modifiers, KeyAction action, bool exact,
               std::vector<KeyEvent>& out);
  void EmitKitty(uint32_t code, uint8_t modifiers, KeyAction action, std::vector<KeyEvent>& out,
                 PcKey legacyKey);

  std::chrono::milliseconds escapeTimeout_;
  bool kittyActive_ = false;
  std::vector<uint8_t> pending_;
  Clock::time_point pendingSince_{};
  // What a kitty key's press became, so that its release matches even when a modifier was let
  // go first ("+" is Shift and "=" pressed, released in either order).
  std::map<uint32_t, PcKey> kittyPressed_;
};

}  // namespace host
