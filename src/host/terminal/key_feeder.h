// Hands key events to the keyboard controller as set-1 scan codes, one byte at a time, and
// gives keys from terminals that report no releases a release of their own.
//
// A terminal without release reports only says that a key went down (and again while it
// auto-repeats). Such a key is held until the program has read its make code at port 60h and
// a short hold has passed, then released. An event of the same key that comes while it is
// still held, or soon after (the terminal's first repeat comes a few hundred milliseconds after
// the press), counts as auto-repeat: the key stays down (a typematic make code goes out) and
// waits a little longer between events before it lets go. A different key lets the held one go
// first.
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
  // A second event of the same key this soon after the last one is taken for auto-repeat.
  std::chrono::milliseconds repeatWindow{600};
  // The keyboard controller holds one byte: the next goes once the program has read the last,
  // or after this much time.
  std::chrono::milliseconds byteGap{2};
};

class KeyFeeder {
 public:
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
  void QueueRelease(const HeldKey& held);

  FrontEndPort& port_;
  KeyTiming timing_;
  std::deque<uint8_t> queue_;
  uint64_t queuedCount_ = 0;  // bytes ever queued
  uint64_t sentCount_ = 0;    // bytes ever sent
  Clock::time_point lastSend_{};
  uint64_t readsAtLastSend_ = 0;
  // Reads of port 60h counted just after the held key's make code went out.
  uint64_t readsAfterMake_ = 0;
  bool makeSent_ = false;
  std::optional<HeldKey> held_;
  // The last synthesized key let go, and when its last event came, for telling auto-repeat
  // from a new press.
  PcKey lastReleased_ = 0;
  uint8_t lastReleasedModifiers_ = 0;
  Clock::time_point lastReleasedEvent_{};
  std::vector<PcKey> exactDown_;  // keys the terminal reported down and not yet up
};

}  // namespace host
