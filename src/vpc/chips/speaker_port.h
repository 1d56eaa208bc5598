// Port 61h, the speaker control port, and the speaker level it produces.
//
// Bit 0 is channel 2's gate, bit 1 the speaker data bit. The cone follows
// LEVEL = (channel 2 OUT) AND (bit 1); every change of it goes, in time order, to the level
// listener. The port subscribes to the timer's channel 2 edges (it takes over the Pit's
// channel 2 listener), so the Pit must outlive it.
//
// Reads give the written bits 0-3, bit 4 the refresh toggle (flips every 18 clocks, about
// 15 us, as channel 1 times DRAM refresh) and bit 5 channel 2's OUT; bits 6 and 7 (parity and
// channel check) read 0. Not thread-safe: the board serialises every call.
#pragma once

#include <cstdint>

#include "machine/ports.h"
#include "vpc/chips/clock.h"
#include "vpc/chips/pit.h"

namespace vpc {

class SpeakerPort {
 public:
  using LevelListener = void (*)(void* context, Clock when, bool level);
  static constexpr Clock kRefreshToggleClocks = 18;

  // Power-on: all bits 0 (gate low, speaker off); bit 0 follows the Pit's gate 2 if it is high.
  explicit SpeakerPort(Pit& pit);
  ~SpeakerPort();
  SpeakerPort(const SpeakerPort&) = delete;
  SpeakerPort& operator=(const SpeakerPort&) = delete;

  static bool OwnsPort(uint16_t port) { return port == machine::port::kSpeakerControl; }

  void Write(uint8_t value, Clock now);
  uint8_t Read(Clock now);

  void SetLevelListener(LevelListener listener, void* context);
  // The speaker level as of the last reported change.
  bool Level() const { return following_ ? pit_.Channel2Out() : level_; }
  // The bits last written (all eight).
  uint8_t Bits() const { return bits_; }

 private:
  static void OnChannel2Edge(void* context, Clock when, bool level);
  void Update(Clock when);
  // While the data bit is set the level is channel 2's output, edge for edge (a sound plays: two
  // edges a tick), so the timer's edges go straight to the level listener instead of through
  // OnChannel2Edge; out2_ and level_ are brought up to date when the port stops following.
  void Follow();
  void StopFollowing();

  Pit& pit_;
  uint8_t bits_ = 0;
  bool out2_;
  bool level_ = false;
  bool deferring_ = false;  // inside Write: report once both inputs have their new values
  bool following_ = false;  // the level listener takes channel 2's edges itself
  LevelListener listener_ = nullptr;
  void* listener_context_ = nullptr;
};

}  // namespace vpc
