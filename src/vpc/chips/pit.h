// The 8254 programmable interval timer, ports 40h-43h: three counters of one kind, each a
// 16-bit down-counter with a clock input (1,193,182 Hz on a PC), a gate and an output, in one
// of six modes. Section names in the comments are those of Intel's 8254 data sheet.
//
// On the PC, counter 0's output is IRQ 0 (the moment is its rising edge), counter 1 paces the
// DRAM refresh (its output drives nothing here), and counter 2's output drives the speaker
// through port 61h, whose bit 0 is counter 2's gate; the gates of counters 0 and 1 are tied
// high. Counter 2's output
// edges go, in time order, to one listener (the speaker port); the others' outputs are worked
// out when they are asked for.
//
// Time. The chip takes a written count into the counting element at the next CLK pulse
// ("Counter Loading"); the model takes it at the clock of the write. Every moment below is one
// clock earlier than the chip's, all alike, and every length is exact. Where the difference
// could show, a write at the very clock an edge is due, the model goes the chip's way: the
// write wins (a mode 0 count equal to the tick period keeps the speaker's output low through
// the tick). A count of 0 is the largest: 65536, or 10000 in BCD.
//
// Where the model is simpler than the chip, on purpose:
//  - A control word for mode 2 or 3 to a counter already counting in mode 2 or 3 lets the old
//    count run on until the new count is complete (the chip stops it: "Programming"), so that
//    the system tick goes on while it is reprogrammed a byte at a time.
//  - The count read in mode 3 is the position in the whole period (n - clocks into it); the chip
//    counts down by two in each half.
//
// Not thread-safe: the board serialises every call.
#pragma once

#include <cstdint>

#include "machine/ports.h"
#include "vpc/chips/clock.h"

namespace vpc {

class Pit {
 public:
  // Called for every change of counter 2's output, in time order, `level` being the new level.
  using EdgeListener = void (*)(void* context, Clock when, bool level);

  // Power-on state as the BIOS leaves it: counter 0 in mode 3 with divisor 65536 counting
  // from clock 0; counter 1 in mode 2 with count 18; counter 2 in mode 3 with the beep count
  // 0533h loaded, gate low, output high.
  Pit();
  Pit(const Pit&) = delete;
  Pit& operator=(const Pit&) = delete;

  static bool OwnsPort(uint16_t port) {
    return port >= machine::port::kTimer0 && port <= machine::port::kTimerControl;
  }

  // 40h-42h: count bytes per the counter's access mode; 43h: control word, counter latch
  // command (access bits 00) or read-back command (select bits 11). `now` must not go back.
  void Write(uint16_t port, uint8_t value, Clock now) {
    // The speaker's steady state, a one-byte count to counter 2 in mode 0 on every tick, goes
    // the short way.
    Counter& speaker = counters_[2];
    if (port == machine::port::kTimer2 && speaker.TakesWholeCountsInModeZero()) {
      speaker.Mode0Count(value == 0 ? 65536u : value, now);
    } else {
      WriteOther(port, value, now);
    }
  }
  // 40h-42h: the latched status, else the latched count, else the count now, a byte at a time
  // per the access mode; 43h reads FFh.
  uint8_t Read(uint16_t port, Clock now);

  // Counter 2's gate (port 61h bit 0).
  void SetGate2(bool high, Clock now) { counters_[2].SetGate(high, now); }
  bool Gate2() const { return counters_[2].Gate(); }

  // The first clock > t at which counter 0's output rises (an IRQ 0), or kNever.
  Clock NextIrq0After(Clock t) const { return counters_[0].NextRiseAfter(t); }
  // The count counter 0 is running with (1..65536).
  uint32_t Channel0Period() const { return counters_[0].InitialCount(); }

  void SetChannel2Listener(EdgeListener listener, void* context) {
    counters_[2].SetListener(listener, context);
  }
  // Counter 2's edges to another listener from now on, the counter as it is: for a listener
  // that takes over from the one set, knowing the output as it stands (neither is null).
  void PassChannel2Edges(EdgeListener listener, void* context) {
    counters_[2].PassEdges(listener, context);
  }
  // Reports every pending counter 2 edge whose time is <= now.
  void AdvanceTo(Clock now) { counters_[2].AdvanceTo(now); }
  // Counter 2's output at `now` (advances to `now` first, so edges up to it are reported).
  bool Channel2Output(Clock now) {
    AdvanceTo(now);
    return counters_[2].OutAt(now);
  }
  // Counter 2's output as of the last reported edge, without advancing.
  bool Channel2Out() const { return counters_[2].Out(); }
  // The time of the next counter 2 edge not yet reported, or kNever.
  Clock NextChannel2Edge() const { return counters_[2].NextEdge(); }

 private:
  // One counter: its programming ("Control Word Format", "Write Operations", "Read Operations")
  // and its counting, one function a mode (Mode0 ... Mode5). A mode function turns what happens
  // to the counter (a control word, a count, the gate) into what its output does next, as one of
  // four shapes; the shapes alone answer where the output is and when it changes.
  class Counter {
   public:
    // Power-on: `count` loaded in `mode`, the output high.
    Counter(uint8_t mode, uint32_t count, bool gate);

    void ControlWord(uint8_t mode, uint8_t access, bool bcd, Clock now);
    void WriteByte(uint8_t value, Clock now);
    uint8_t ReadByte(Clock now);
    void LatchCount(Clock now);   // "Counter Latch Command"
    void LatchStatus(Clock now);  // the status of the "Read-Back Command"
    void SetGate(bool high, Clock now);
    bool Gate() const { return gate_; }
    // Modes 2 and 3: the wave starts high at `now` with the count loaded.
    void StartWave(Clock now);

    // Mode 0 with one-byte counts: every byte written is a whole count.
    bool TakesWholeCountsInModeZero() const { return mode_ == 0 && access_ == kLowByte && !bcd_; }
    // Mode 0's answer to a whole count (see Mode0), here for the short way of Pit::Write: the
    // output goes low, and rises at the terminal count, which a low gate holds off.
    void Mode0Count(uint32_t count, Clock now) {
      // An edge still due before the write is reported out of line: on a tick the clock has
      // reported it on its way there, and a write with no call to make but the listener's, last,
      // saves no registers.
      if (next_ < now) [[unlikely]] {
        Mode0CountAfterEdges(count, now);
        return;
      }
      StartStep(count, now);
    }
    [[gnu::noinline]] void Mode0CountAfterEdges(uint32_t count, Clock now) {
      AdvanceBefore(now);
      StartStep(count, now);
    }
    // The count loaded and running: low until its terminal count.
    void StartStep(uint32_t count, Clock now) {
      Load(count);
      armed_ = true;
      since_ = now;
      counting_ = gate_;
      tc_ = gate_ ? now + count : kNever;
      shape_ = Shape::kStep;
      level_ = false;
      // A step's one edge is its terminal count.
      next_ = listener_ != nullptr ? tc_ : kNever;
      // The fall last: the listener's call ends the write, with nothing left to do after it.
      SetOut(false, now);
    }

    uint32_t InitialCount() const { return initial_; }
    bool OutAt(Clock t) const;
    // The output as of the last reported edge.
    bool Out() const { return out_; }
    Clock NextEdge() const { return next_; }
    void SetListener(EdgeListener listener, void* context);
    void PassEdges(EdgeListener listener, void* context) {
      listener_ = listener;
      listener_context_ = context;
    }
    void AdvanceTo(Clock now) {
      if (next_ > now) return;
      if (shape_ == Shape::kStep) {
        // The speaker's every tick: a step's one edge, and then none. Here rather than in
        // ReportEdgesTo, so that the tick's way takes no call for it.
        SetOut(!level_, next_);
        next_ = kNever;
      } else {
        ReportEdgesTo(now);
      }
    }
    Clock NextRiseAfter(Clock t) const {
      // The system tick's steady state, asked at every tick: the rise after the last one found.
      // (A known rise is one of the wave in force, so after the last event.)
      if (rise_known_ != 0 && rise_known_ <= t && t - rise_known_ < period_ &&
          shape_ == Shape::kPeriodic && rise_known_ + period_ <= take_at_) {
        rise_known_ += period_;
        return rise_known_;
      }
      return FindRiseAfter(t);
    }

   private:
    static constexpr uint8_t kLowByte = 1, kHighByte = 2, kLowThenHigh = 3;

    enum class Event : uint8_t {
      kControlWord,  // the mode was just set
      kCount,        // a whole count was written (count_written_)
      kFirstByte,    // the low byte of a two-byte count was written
      kGateLow,
      kGateHigh,  // a rise of the gate: the trigger of modes 1, 2, 3 and 5
    };
    // What the output does from the last event on: all a mode needs, one of four shapes.
    enum class Shape : uint8_t {
      kLevel,     // stays at level_
      kStep,      // level_ until the terminal count tc_, the other level from then on
      kStrobe,    // high, but low for the one clock of the terminal count tc_
      kPeriodic,  // the wave: high for high_ clocks of every period_ from origin_ on
    };
    struct Wave {
      Clock origin, high, period;
    };

    void Mode0(Event event, Clock now);
    void Mode1(Event event, Clock now);
    void Mode2(Event event, Clock now);
    void Mode3(Event event, Clock now);
    void Mode4(Event event, Clock now);
    void Mode5(Event event, Clock now);
    void Triggered(Event event, Clock now, Shape shape);  // what modes 1 and 5 share
    void Periodic(Event event, Clock now);                // what modes 2 and 3 share
    void Step(Event event, Clock now);                    // to the mode's function

    // The count element: takes `count` from the count register; counts down by one a clock
    // from `value` at `now` while `counting`; holds and lets go of what is left.
    // (Inline: a tick of the speaker loads a count.) A count is 1 ... the modulus, which the
    // count element holds as 0.
    void Load(uint32_t count) {
      initial_ = count;
      value_ = count == Modulus() ? 0 : count;
      null_count_ = false;
      waiting_ = false;
    }
    void Down(uint32_t value, Clock now, bool counting) {
      value_ = value;
      since_ = now;
      counting_ = counting;
      tc_ = armed_ && counting_ ? now + ClocksToTerminalCount() : kNever;
    }
    void Hold(Clock now);
    void Release(Clock now);
    // The output held at `level` with no terminal count due, as a control word leaves it.
    void Idle(bool level, Clock now);
    // The count written taken, counting (while `counting`) toward its terminal count, the output
    // in `shape`.
    void Arm(Shape shape, Clock now, bool counting);
    uint32_t Modulus() const { return bcd_ ? 10000u : 65536u; }
    uint32_t ClocksToTerminalCount() const { return value_ == 0 ? Modulus() : value_; }
    uint32_t ValueAt(Clock t) const;

    // The wave: its high time for a count (a count of 1, below the minimum of modes 2 and 3,
    // stays high), a count written while it runs taken at its next phase, and the wave in
    // force at `t`.
    Clock HighTime(uint32_t count) const;
    void TakeAtNextPhase(uint32_t count, Clock now);
    void TakePendingCount();
    Wave WaveAt(Clock t) const;
    static bool High(const Wave& w, Clock t) {
      return w.high >= w.period || t < w.origin || (t - w.origin) % w.period < w.high;
    }
    static Clock RiseAfter(const Wave& w, Clock t) {
      if (w.high >= w.period) return kNever;
      return w.origin + ((t - w.origin) / w.period + 1) * w.period;
    }

    Clock NextEdgeAfter(Clock t) const;
    Clock FindRiseAfter(Clock t) const;

    void SetOut(bool level, Clock when) {
      if (level == out_) return;
      out_ = level;
      // Edges are reported in time order even if a caller's clock went back.
      if (when < last_edge_) when = last_edge_;
      last_edge_ = when;
      if (listener_ != nullptr) listener_(listener_context_, when, level);
    }
    // Only a counter with a listener has its edges reported, one by one.
    void RefreshNext() {
      next_ =
          listener_ == nullptr ? kNever : NextEdgeAfter(last_edge_ > since_ ? last_edge_ : since_);
    }
    void ReportEdgesTo(Clock now);  // the edges of a shape other than a step
    // Reports the edges before `now`: a write at the very clock of a pending edge overrides it.
    void AdvanceBefore(Clock now) {
      if (now > 0) AdvanceTo(now - 1);
    }
    // Everything up to `upTo` done: the edges reported, a count the wave waited for taken.
    void Settle(Clock upTo);
    void SettleBefore(Clock now) {
      if (now > 0) Settle(now - 1);
    }

    // Programming.
    uint8_t mode_;
    uint8_t access_ = kLowThenHigh;
    bool bcd_ = false;
    bool low_byte_in_ = false;  // low then high: the low byte is in, the high byte is due
    uint8_t low_byte_ = 0;
    uint32_t count_written_ = 0;  // the last whole count, 0 already turned into the largest
    uint32_t initial_ = 0;        // the count the counter runs with
    bool null_count_ = false;     // a count written and not yet taken
    bool waiting_ = false;        // a control word written and no count since
    bool has_count_ = false;      // a count to start with at a trigger
    // Read side.
    bool count_latched_ = false;
    uint16_t latch_ = 0;
    bool read_high_next_ = false;
    bool status_latched_ = false;
    uint8_t status_ = 0;

    // Counting.
    bool gate_;
    Clock since_ = 0;        // the last event that changed the counting
    uint32_t value_ = 0;     // the count element at since_ (0 is the largest)
    bool counting_ = false;  // the count element runs
    bool armed_ = false;     // a terminal count is due (modes 0, 1, 4, 5)
    Clock tc_ = kNever;      // its clock, while it runs
    Shape shape_ = Shape::kLevel;
    bool level_ = true;
    bool running_ = false;  // modes 2 and 3: the wave runs
    Clock origin_ = 0;
    Clock high_ = 0;
    Clock period_ = 1;
    Clock take_at_ = kNever;  // a count written while the wave runs takes over here
    uint32_t take_count_ = 0;
    // A rise of the wave (0: none known yet), so that finding the next IRQ 0 takes no division
    // on every tick.
    mutable Clock rise_known_ = 0;

    // The output as of the last reported edge, and the next edge not yet reported.
    bool out_ = true;
    Clock next_ = kNever;
    Clock last_edge_ = 0;
    EdgeListener listener_ = nullptr;
    void* listener_context_ = nullptr;
  };

  void WriteOther(uint16_t port, uint8_t value, Clock now);
  void ControlWord(uint8_t value, Clock now);

  Counter counters_[3];
};

}  // namespace vpc
