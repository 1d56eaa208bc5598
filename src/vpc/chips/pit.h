// The 8254 programmable interval timer, ports 40h-43h.
//
// Channel 0 is the system tick: its output's rising edge is the IRQ 0 moment. Channel 2 drives
// the speaker: its output edges go, in time order, to one listener (the speaker port). Channel 1
// (DRAM refresh) takes writes and answers reads but drives nothing.
//
// Timing is kept exact but simple. A complete count N written to channel 0 at clock w gives IRQ 0
// at w + N, w + 2N, ... whatever the mode (0 and 1 give only the first). In mode 0, channel 2's
// output goes low when the count is written and high at w + N; in mode 3 it is a square wave
// that starts high when counting starts, high for (N + 1) / 2 clocks and low for N / 2, a new
// count taking over at the next half-cycle; mode 2 is high for N - 1 clocks, low for one.
// A write at the very clock an edge is due wins over the edge: a mode 0 count equal to the
// tick period keeps the output low through the tick, as on the chip (whose count starts one
// clock after the write).
// Modes 1, 4 and 5 are not modelled for channel 2 (its output just stays high). A count of 0
// means 65536 (10000 in BCD).
//
// Not thread-safe: the board serialises every call.
#pragma once

#include <cstdint>

#include "vpc/chips/clock.h"

namespace vpc {

class Pit {
 public:
  // Called for every change of channel 2's output, in time order, `level` being the new level.
  using EdgeListener = void (*)(void* context, Clock when, bool level);

  // Power-on state as the BIOS leaves it: channel 0 in mode 3 with divisor 65536 counting
  // from clock 0; channel 1 in mode 2 with count 18; channel 2 in mode 3 with the beep count
  // 0533h loaded, gate low, output high.
  Pit();
  Pit(const Pit&) = delete;
  Pit& operator=(const Pit&) = delete;

  static bool OwnsPort(uint16_t port) { return port >= 0x40 && port <= 0x43; }

  // 40h-42h: count bytes per the channel's access mode; 43h: control word, counter latch
  // command (access bits 00) or read-back command (select bits 11). `now` must not go back.
  void Write(uint16_t port, uint8_t value, Clock now) {
    // The speaker's steady state, a one-byte count to channel 2 in mode 0 on every tick, goes
    // the short way.
    const Counter& c2 = counters_[2];
    if (port == 0x42 && c2.access == 1 && c2.mode == 0 && !c2.bcd) {
      LoadOneShot2(value == 0 ? 65536u : value, now);
    } else {
      WriteOther(port, value, now);
    }
  }
  // 40h-42h: the latched status, else the latched count, else the live count, a byte at a time
  // per the access mode; 43h reads FFh. Live counts in modes 2 and 3 are approximate (the
  // position within the period, not the double-step of mode 3).
  uint8_t Read(uint16_t port, Clock now);

  // Channel 2's gate (port 61h bit 0). Mode 0: low suspends counting. Mode 3: low forces the
  // output high and stops it; the rising gate restarts the count.
  void SetGate2(bool high, Clock now);
  bool Gate2() const { return gate2_; }

  // The first clock > t at which channel 0's output rises (an IRQ 0), or kNever.
  Clock NextIrq0After(Clock t) const {
    // On every tick: the one after the last one found, with no division.
    if (irq0Known_ <= t && irq0Known_ != 0 && t - irq0Known_ < counters_[0].n &&
        counters_[0].mode != 0 && counters_[0].mode != 1) {
      irq0Known_ += counters_[0].n;
      return irq0Known_;
    }
    return FindNextIrq0(t);
  }
  // The count channel 0 is running with (1..65536).
  uint32_t Channel0Period() const { return counters_[0].n; }

  void SetChannel2Listener(EdgeListener listener, void* context);
  // Reports every pending channel 2 edge whose time is <= now.
  void AdvanceTo(Clock now) {
    if (next2_ <= now) ReportEdgesTo(now);
  }
  // Channel 2's output at `now` (advances to `now` first, so edges up to it are reported).
  bool Channel2Output(Clock now);
  // Channel 2's output as of the last reported edge, without advancing.
  bool Channel2Out() const { return out2_; }
  // The time of the next channel 2 edge not yet reported, or kNever.
  Clock NextChannel2Edge() const { return next2_; }

 private:
  void StartPeriodic2(Clock now);
  struct Counter {
    uint8_t mode = 3;    // 0..5
    uint8_t access = 3;  // 1 low byte, 2 high byte, 3 low then high
    bool bcd = false;
    bool lsb_written = false;  // low/high access: the low byte is in, the high byte is due
    uint8_t lsb = 0;
    uint32_t n = 65536;        // the count in force, 0 already turned into 65536
    Clock loaded_at = 0;
    bool null_count = false;   // control word written, no complete count since
    // Read side.
    bool count_latched = false;
    uint16_t latch = 0;
    bool read_msb_next = false;
    bool status_latched = false;
    uint8_t status = 0;
  };
  enum class Kind : uint8_t { kOneShot, kPeriodic, kIdle };

  static Kind KindOf(uint8_t mode);
  Kind Kind2() const { return KindOf(counters_[2].mode); }
  // How long channel 2 stays at `level` in a periodic mode, 0 if it does not toggle.
  Clock PhaseLength(bool level) const;

  void ControlWord(uint8_t value, Clock now);
  void LoadCount(int channel, uint16_t raw, Clock now);
  void LatchCount(int channel, Clock now);
  void LatchStatus(int channel, Clock now);
  uint16_t LiveCount(int channel, Clock now) const;
  bool OutputAt(int channel, Clock now) const;
  void SetOut2(bool level, Clock when) {
    if (level == out2_) return;
    out2_ = level;
    // Edges are reported in time order even if a caller's clock went back.
    if (when < last_edge_) when = last_edge_;
    last_edge_ = when;
    if (listener_ != nullptr) listener_(listener_context_, when, level);
  }
  void ReportEdgesTo(Clock now);
  Clock FindNextIrq0(Clock t) const;
  void WriteOther(uint16_t port, uint8_t value, Clock now);
  // A complete count `n` for channel 2 in mode 0: the output goes low now and rises n clocks
  // later (counting only while the gate is high).
  void LoadOneShot2(uint32_t n, Clock now) {
    Counter& c = counters_[2];
    c.n = n;
    c.loaded_at = now;
    c.null_count = false;
    AdvanceBefore(now);
    SetOut2(false, now);
    armed2_ = true;
    if (gate2_) {
      next2_ = now + n;
    } else {
      remaining2_ = n;
      next2_ = kNever;
    }
  }
  // Reports the edges before `now`: a write at the very clock of a pending edge overrides it.
  void AdvanceBefore(Clock now) {
    if (now > 0) AdvanceTo(now - 1);
  }

  Counter counters_[3];
  // An IRQ 0 moment of the count in force (0: none known yet), so that finding the next one
  // takes no division on every tick.
  mutable Clock irq0Known_ = 0;

  // Channel 2's output as of the last processed moment, and its next pending edge.
  bool out2_ = true;
  bool gate2_ = false;
  Clock next2_ = kNever;
  Clock last_edge_ = 0;        // time of the latest reported edge
  // Mode 0: a count is running toward terminal count (next2_ holds the rise while the gate is
  // high, remaining2_ the clocks still to go while it is low).
  bool armed2_ = false;
  Clock remaining2_ = 0;
  Clock terminal_at2_ = 0;
  // Periodic modes: a count has been loaded since the control word, and it is running.
  bool loaded2_ = true;
  bool running2_ = false;

  EdgeListener listener_ = nullptr;
  void* listener_context_ = nullptr;
};

}  // namespace vpc
