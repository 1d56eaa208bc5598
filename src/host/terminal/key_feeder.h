// Hands key events to the keyboard controller as set-1 scan codes, one byte at a time, and
// gives keys from terminals that report no releases a release of their own.
//
// A terminal without release reports only says that a key went down (and again while it
// auto-repeats). Such a key is held until the program has read its make code at port 60h and
// a short hold has passed, then released. An event of the same key that follows the last one
// faster than anybody taps a key counts as auto-repeat: the key stays down (a typematic make
// code goes out) and waits a little longer between events before it lets go. Anything slower
// is a new tap, released first and pressed again: where the two cannot be told apart, a tap
// counted twice does less harm than one lost (so a key held past the terminal's repeat delay
// is seen as pressed twice). A different key lets the held one go first.
//
// Like a PC's keyboard, the feeder holds only so many keys that the program has not yet been
// given: past kMaxWaitingKeys a new press is dropped (a burst, a paste of a whole file), so the
// program is never more than a moment behind the keyboard. Releases of keys that went down
// are never dropped, and a key dropped on the way down is dropped on the way up too.
//
// Every byte stays at the port until the program has read it and read the port once more:
// the second read is the program noting the port before it waits for the next change, so a
// release followed at once by the same key's make is seen as two changes, not as none. A byte
// gives way sooner (see KeyTiming) only once the program has had the CPU since: on a busy host
// the program, woken by a byte, may not run for a while, and the byte it has yet to look at is
// not one it passed over.
#pragma once

#include <stdint.h>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "host/terminal/front_end_port.h"
#include "host/terminal/key_decoder.h"

namespace host {

struct KeyTiming {
  // How long a pressed key stays down once the program has seen it.
  std::chrono::milliseconds hold{80};
  // How long it stays down after an auto-repeat event; longer than the terminal's repeat
  // interval, so that the key does not bounce between repeats.
  std::chrono::milliseconds repeatHold{130};
  // A second event of the same key sooner than this after the last one is the terminal's
  // auto-repeat (25-33 a second by default; nobody taps one key 14 times a second).
  std::chrono::milliseconds repeatInterval{70};
  // The keyboard controller holds one byte: the next goes once the program has read the last
  // one twice, or after byteGap while the program does not read the port at all (a shell
  // runs; only the BIOS reads it), or after seenGap when it read the byte once and not again,
  // or had been reading the port before the byte came (the demo looks at it once a frame,
  // between waits for the retrace: a quick tap of Escape must not slip past it); either gap
  // only once the program has had its turn (and, while it has not, is asked again each
  // byteGap).
  std::chrono::milliseconds byteGap{2};
  std::chrono::milliseconds seenGap{50};
};

class KeyFeeder {
 public:
  // The keyboard's own buffer holds 16 keys and the BIOS's 15; at the rate the program takes
  // them (a few milliseconds each) this many are well under a second of typing.
  static constexpr size_t kMaxWaitingKeys = 16;

  explicit KeyFeeder(FrontEndPort& port, KeyTiming timing = {}) : port_(port), timing_(timing) {}

  void OnKey(const KeyEvent& event, Clock::time_point now);

  // Sends what is due by now: bytes the controller can take and releases whose time has come.
  void Pump(Clock::time_point now);

  // Lets every key go (queues the releases); Pump sends them.
  void ReleaseAll();

  // True while bytes wait or a synthesized key is held: the caller must Pump again soon (by
  // Deadline, or as soon as the program may have read port 60h). Keys the terminal reports the
  // release of need nothing until that report.
  bool Busy() const { return !queue_.empty() || held_.has_value(); }

  // When Pump next has something to do for sure, if any; a wait for the program to read port
  // 60h has no deadline, the caller looks again after a short while.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct HeldKey {
    PcKey key;
    uint8_t modifiers;
    Clock::time_point lastEvent;
    bool repeating;
    uint64_t makeSequence;  // sequence number of the make code's last byte
  };

  void Queue(PcKey key, bool release);
  // False when kMaxWaitingKeys presses wait already: the next is dropped.
  bool RoomForAPress();
  void QueueRelease(const HeldKey& held);
  // Whether the last byte sent may give way to the next one.
  bool ByteTaken(Clock::time_point now);
  // When the last byte's gap is over, given the program's reads of it so far.
  Clock::time_point GapEnd(uint64_t reads) const;

  FrontEndPort& port_;
  KeyTiming timing_;
  std::deque<uint8_t> queue_;
  uint64_t queuedCount_ = 0;  // bytes ever queued
  uint64_t sentCount_ = 0;    // bytes ever sent
  Clock::time_point lastSend_{};
  uint64_t readsAtLastSend_ = 0;
  // Whether the program read port 60h between the byte before the last one and the last one.
  bool readingBeforeLastSend_ = false;
  // When to ask again whether the program has had its turn, the gap being over.
  Clock::time_point askAgain_{};
  // Reads of port 60h counted just after the held key's make code went out.
  uint64_t readsAfterMake_ = 0;
  bool makeSent_ = false;
  std::optional<HeldKey> held_;
  std::vector<PcKey> exactDown_;  // keys the terminal reported down and not yet up
  // For each press that waits: the sequence number of its make code's last byte.
  std::deque<uint64_t> waitingPresses_;
};

}  // namespace host
