#include "vpc/chips/pit.h"

namespace vpc {
namespace {

namespace port = machine::port;

// A count as written: binary, or four BCD digits. 0 is the largest count.
uint32_t CountValue(uint16_t raw, bool bcd) {
  if (bcd) {
    const uint32_t v = ((raw >> 12) & 15) * 1000u + ((raw >> 8) & 15) * 100u +
                       ((raw >> 4) & 15) * 10u + (raw & 15);
    return v == 0 ? 10000u : v;
  }
  return raw == 0 ? 65536u : raw;
}

// The count element's value as a read shows it: binary, or four BCD digits.
uint16_t AsRead(uint32_t value, bool bcd) {
  if (!bcd) return static_cast<uint16_t>(value);
  value %= 10000;
  return static_cast<uint16_t>((value / 1000) << 12 | (value / 100 % 10) << 8 |
                               (value / 10 % 10) << 4 | value % 10);
}

}  // namespace

// ---- The modes -------------------------------------------------------------------------------
//
// Each mode function is the data sheet's "Mode Definitions" for its mode: what a control word,
// a count and the gate do. Below each waveform, w is the clock of the count's write (of the
// gate's rise, for the triggered modes) and n the count.

// Mode 0, interrupt on terminal count: the speaker's one-shot pulse in this program.
//
//   OUT  ‾‾‾|_____________________|‾‾‾‾‾‾‾‾‾‾‾   low from the control word or the count
//           w                     w + n          up at the terminal count, until a new count
//   GATE low holds the count (OUT stays where it is); high lets it go on.
//
// A new count starts again from the new count; the low byte of a two-byte count stops the
// counting and pulls OUT low at once, the high byte starts it ("Mode 0").
void Pit::Counter::Mode0(Event event, Clock now) {
  switch (event) {
    case Event::kControlWord: Idle(false, now); break;
    case Event::kCount: Mode0Count(count_written_, now); return;
    case Event::kFirstByte:
      Hold(now);
      Idle(false, now);
      break;
    case Event::kGateLow: Hold(now); break;
    case Event::kGateHigh: Release(now); break;
  }
  RefreshNext();
}

// Mode 1, hardware retriggerable one-shot.
//
//   GATE ____|‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾    the gate's rise is the trigger
//   OUT  ‾‾‾‾|_____________________|‾‾‾‾‾‾‾‾‾‾   low from the trigger to the terminal count
//            w                     w + n
//
// A count written waits for the next trigger; a trigger during the pulse starts it again. The
// gates of counters 0 and 1 never rise, so there they never fire.
void Pit::Counter::Mode1(Event event, Clock now) { Triggered(event, now, Shape::kStep); }

// Mode 2, rate generator: counter 1's DRAM refresh.
//
//   OUT  ‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾|_|‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾|_|‾‾‾‾   low for one clock in every n
//        w               w + n - 1         w + 2n - 1
//
// GATE low stops it with OUT high; its rise starts it again from the count. A count written
// while it runs is taken at the end of the period ("Mode 2"). A count of 1, below the mode's
// minimum ("Minimum and Maximum Initial Counts"), never falls.
void Pit::Counter::Mode2(Event event, Clock now) { Periodic(event, now); }

// Mode 3, square wave: counter 0's system tick, and the BIOS's beep on counter 2.
//
//   OUT  ‾‾‾‾‾‾‾‾‾‾|_________|‾‾‾‾‾‾‾‾‾‾|_________|‾‾   high for (n + 1) / 2, low for n / 2
//        w          w + (n + 1) / 2      w + n
//
// GATE low forces OUT high and stops it; its rise starts it again. A count written while it
// runs is taken at the end of the half-cycle under way ("Mode 3").
void Pit::Counter::Mode3(Event event, Clock now) { Periodic(event, now); }

// Mode 4, software triggered strobe.
//
//   OUT  ‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾|_|‾‾‾‾‾‾‾‾‾   low for the one clock of the terminal count
//        w                       w + n
//
// GATE low holds the count. A new count starts again from the new count; the low byte of a
// two-byte count changes nothing until the high byte comes ("Mode 4").
void Pit::Counter::Mode4(Event event, Clock now) {
  switch (event) {
    case Event::kControlWord: Idle(true, now); break;
    case Event::kCount: Arm(Shape::kStrobe, now, gate_); break;
    case Event::kGateLow: Hold(now); break;
    case Event::kGateHigh: Release(now); break;
    case Event::kFirstByte: break;
  }
  RefreshNext();
}

// Mode 5, hardware triggered strobe.
//
//   GATE ____|‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾
//   OUT  ‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾|_|‾‾‾‾‾‾‾   low for the one clock of the terminal count
//            w                     w + n
//
// A count written waits for the next trigger; a trigger during the count starts it again.
void Pit::Counter::Mode5(Event event, Clock now) { Triggered(event, now, Shape::kStrobe); }

// What modes 1 and 5 share: a count that waits for the gate's rise, and starts again at each.
void Pit::Counter::Triggered(Event event, Clock now, Shape shape) {
  switch (event) {
    case Event::kControlWord: Idle(true, now); break;
    case Event::kGateHigh:
      if (!has_count_) break;
      Arm(shape, now, /*counting=*/true);
      // Mode 1's output is low from the trigger to the terminal count; mode 5's stays high.
      if (shape == Shape::kStep) {
        SetOut(false, now);
        level_ = false;
      }
      break;
    case Event::kCount:
    case Event::kFirstByte:
    case Event::kGateLow: break;
  }
  RefreshNext();
}

// What modes 2 and 3 share: a wave that the gate stops and starts, and counts that wait for
// the wave's next phase.
void Pit::Counter::Periodic(Event event, Clock now) {
  switch (event) {
    case Event::kControlWord:
      // (A wave that runs runs on until the new count is complete: see pit.h.)
      if (!running_) Idle(true, now);
      break;
    case Event::kCount:
      if (running_ && !waiting_) {
        TakeAtNextPhase(count_written_, now);
        return;
      }
      waiting_ = false;
      has_count_ = true;
      Load(count_written_);
      if (gate_) {
        StartWave(now);
      } else {
        running_ = false;
        Idle(true, now);
      }
      break;
    case Event::kGateLow:
      // The gate's rise reloads from the count register, which holds the newest count.
      if (take_at_ != kNever) Load(take_count_);
      take_at_ = kNever;
      running_ = false;
      Idle(true, now);
      break;
    case Event::kGateHigh:
      if (has_count_) StartWave(now);
      break;
    case Event::kFirstByte: break;
  }
  RefreshNext();
}

void Pit::Counter::Step(Event event, Clock now) {
  switch (mode_) {
    case 0: Mode0(event, now); break;
    case 1: Mode1(event, now); break;
    case 2: Mode2(event, now); break;
    case 3: Mode3(event, now); break;
    case 4: Mode4(event, now); break;
    default: Mode5(event, now); break;
  }
}

// ---- The count element ------------------------------------------------------------------------

void Pit::Counter::Idle(bool level, Clock now) {
  SetOut(level, now);
  armed_ = false;
  tc_ = kNever;
  shape_ = Shape::kLevel;
  level_ = level;
}

void Pit::Counter::Arm(Shape shape, Clock now, bool counting) {
  Load(count_written_);
  armed_ = true;
  Down(value_, now, counting);
  shape_ = shape;
}

void Pit::Counter::Hold(Clock now) {
  if (counting_) {
    const Clock elapsed = now - since_;
    // A terminal count behind us stays in the output's shape; none is due any more.
    if (armed_ && tc_ <= now) armed_ = false;
    value_ = static_cast<uint32_t>((value_ + Modulus() - elapsed % Modulus()) % Modulus());
    counting_ = false;
  }
  since_ = now;
  if (armed_) tc_ = kNever;
}

void Pit::Counter::Release(Clock now) {
  since_ = now;
  counting_ = true;
  if (armed_) tc_ = now + ClocksToTerminalCount();
}

uint32_t Pit::Counter::ValueAt(Clock t) const {
  if (shape_ == Shape::kPeriodic) {
    const Wave w = WaveAt(t);
    if (t < w.origin) return static_cast<uint32_t>(w.period);
    return static_cast<uint32_t>(w.period - (t - w.origin) % w.period);
  }
  const Clock elapsed = counting_ && t > since_ ? t - since_ : 0;
  return static_cast<uint32_t>((value_ + Modulus() - elapsed % Modulus()) % Modulus());
}

// ---- The wave of modes 2 and 3 ----------------------------------------------------------------

Clock Pit::Counter::HighTime(uint32_t count) const {
  const Clock high = mode_ == 2 ? count - 1 : (count + 1) / 2;
  return high == 0 ? count : high;
}

void Pit::Counter::StartWave(Clock now) {
  running_ = true;
  take_at_ = kNever;
  origin_ = now;
  since_ = now;
  period_ = initial_;
  high_ = HighTime(initial_);
  rise_known_ = 0;
  shape_ = Shape::kPeriodic;
  SetOut(true, now);
}

void Pit::Counter::TakeAtNextPhase(uint32_t count, Clock now) {
  null_count_ = true;
  take_count_ = count;
  // An edge at this very clock is still to come: the write was first.
  const Clock from = now > 0 ? now - 1 : 0;
  take_at_ = mode_ == 2 ? NextRiseAfter(from) : NextEdgeAfter(from);
}

void Pit::Counter::TakePendingCount() {
  const Wave next = WaveAt(take_at_);
  since_ = take_at_;
  take_at_ = kNever;
  Load(take_count_);
  origin_ = next.origin;
  high_ = next.high;
  period_ = next.period;
  rise_known_ = 0;
}

Pit::Counter::Wave Pit::Counter::WaveAt(Clock t) const {
  const Wave current{origin_, high_, period_};
  if (t < take_at_) return current;
  // The phase that begins at the edge is the new count's.
  const Clock high = HighTime(take_count_);
  return Wave{High(current, take_at_) ? take_at_ : take_at_ - high, high, take_count_};
}

// ---- The output -------------------------------------------------------------------------------

bool Pit::Counter::OutAt(Clock t) const {
  switch (shape_) {
    case Shape::kLevel: return level_;
    case Shape::kStep: return t < tc_ ? level_ : !level_;
    case Shape::kStrobe: return t != tc_;
    case Shape::kPeriodic: break;
  }
  return High(WaveAt(t), t);
}

Clock Pit::Counter::NextEdgeAfter(Clock t) const {
  switch (shape_) {
    case Shape::kLevel: return kNever;
    case Shape::kStep: return tc_ > t ? tc_ : kNever;
    case Shape::kStrobe:
      if (tc_ == kNever) return kNever;
      if (tc_ > t) return tc_;
      return tc_ + 1 > t ? tc_ + 1 : kNever;
    case Shape::kPeriodic: break;
  }
  if (t < since_) t = since_;
  const Wave w = WaveAt(t);
  if (w.high >= w.period) return kNever;
  const Clock into = (t - w.origin) % w.period;
  return into < w.high ? t + (w.high - into) : t + (w.period - into);
}

Clock Pit::Counter::FindRiseAfter(Clock t) const {
  switch (shape_) {
    case Shape::kLevel: return kNever;
    case Shape::kStep: return !level_ && tc_ > t ? tc_ : kNever;
    case Shape::kStrobe: return tc_ != kNever && tc_ + 1 > t ? tc_ + 1 : kNever;
    case Shape::kPeriodic: break;
  }
  if (t < since_) t = since_;
  if (t < take_at_) {
    // Rises come at origin_ + j * period_: a known one within a period after t, or the one
    // after a known one within a period before t, is the next.
    Clock rise;
    Clock& known = rise_known_;
    if (high_ >= period_) {
      rise = kNever;
    } else if (known > t && known - t <= period_) {
      rise = known;
    } else if (known != 0 && known <= t && t - known < period_) {
      rise = known += period_;
    } else {
      rise = known = RiseAfter(Wave{origin_, high_, period_}, t);
    }
    // A count taken at a fall before the rise moves the rise.
    if (rise <= take_at_) return rise;
    t = take_at_;
  }
  return RiseAfter(WaveAt(t), t);
}

void Pit::Counter::ReportEdgesTo(Clock now) {
  while (next_ <= now) {
    const Clock t = next_;
    SetOut(OutAt(t), t);
    if (t >= take_at_) TakePendingCount();
    next_ = NextEdgeAfter(t);
  }
}

void Pit::Counter::Settle(Clock upTo) {
  AdvanceTo(upTo);
  // Counters nobody listens to are not advanced: their waves take a waiting count here.
  if (take_at_ <= upTo) TakePendingCount();
}

// ---- Programming ------------------------------------------------------------------------------

Pit::Counter::Counter(uint8_t mode, uint32_t count, bool gate) : mode_(mode), gate_(gate) {
  Load(count);
  has_count_ = true;
}

void Pit::Counter::SetListener(EdgeListener listener, void* context) {
  listener_ = listener;
  listener_context_ = context;
  out_ = OutAt(last_edge_ > since_ ? last_edge_ : since_);
  RefreshNext();
}

void Pit::Counter::ControlWord(uint8_t mode, uint8_t access, bool bcd, Clock now) {
  SettleBefore(now);
  mode_ = mode;
  access_ = access;
  bcd_ = bcd;
  low_byte_in_ = false;
  null_count_ = true;
  waiting_ = true;
  has_count_ = false;
  count_latched_ = false;
  status_latched_ = false;
  read_high_next_ = false;
  take_at_ = kNever;
  if (mode != 2 && mode != 3) running_ = false;
  Step(Event::kControlWord, now);
}

void Pit::Counter::WriteByte(uint8_t value, Clock now) {
  SettleBefore(now);
  uint16_t raw;
  switch (access_) {
    case kLowByte: raw = value; break;
    case kHighByte: raw = static_cast<uint16_t>(value << 8); break;
    default:
      if (!low_byte_in_) {
        low_byte_ = value;
        low_byte_in_ = true;
        Step(Event::kFirstByte, now);
        return;
      }
      low_byte_in_ = false;
      raw = static_cast<uint16_t>(low_byte_ | (value << 8));
      break;
  }
  count_written_ = CountValue(raw, bcd_);
  null_count_ = true;
  has_count_ = true;
  Step(Event::kCount, now);
}

void Pit::Counter::SetGate(bool high, Clock now) {
  Settle(now);
  if (high == gate_) return;
  gate_ = high;
  Step(high ? Event::kGateHigh : Event::kGateLow, now);
}

void Pit::Counter::LatchCount(Clock now) {
  if (count_latched_) return;  // a second latch before the read is ignored
  Settle(now);
  latch_ = AsRead(ValueAt(now), bcd_);
  count_latched_ = true;
  read_high_next_ = false;
}

void Pit::Counter::LatchStatus(Clock now) {
  if (status_latched_) return;
  Settle(now);
  status_ = static_cast<uint8_t>((OutAt(now) ? 0x80 : 0) | (null_count_ ? 0x40 : 0) |
                                 (access_ << 4) | (mode_ << 1) | (bcd_ ? 1 : 0));
  status_latched_ = true;
}

uint8_t Pit::Counter::ReadByte(Clock now) {
  if (status_latched_) {
    status_latched_ = false;
    return status_;
  }
  Settle(now);
  const uint16_t v = count_latched_ ? latch_ : AsRead(ValueAt(now), bcd_);
  const uint8_t low = static_cast<uint8_t>(v & 0xFF);
  const uint8_t high = static_cast<uint8_t>(v >> 8);
  switch (access_) {
    case kLowByte: count_latched_ = false; return low;
    case kHighByte: count_latched_ = false; return high;
    default:
      if (!read_high_next_) {
        read_high_next_ = true;
        return low;
      }
      read_high_next_ = false;
      count_latched_ = false;
      return high;
  }
}

// ---- The chip ---------------------------------------------------------------------------------

Pit::Pit()
    : counters_{Counter(3, 65536, /*gate=*/true), Counter(2, 18, /*gate=*/true),
                Counter(3, 0x0533, /*gate=*/false)} {
  counters_[0].StartWave(0);
  counters_[1].StartWave(0);
}

void Pit::WriteOther(uint16_t port, uint8_t value, Clock now) {
  if (port == port::kTimerControl) {
    ControlWord(value, now);
  } else if (port >= port::kTimer0 && port <= port::kTimer2) {
    counters_[port - port::kTimer0].WriteByte(value, now);
  }
}

// "Control Word Format": select, access, mode, BCD; select 11 is the read-back command ("Read-Back
// Command"), access 00 the counter latch command ("Counter Latch Command").
void Pit::ControlWord(uint8_t value, Clock now) {
  const int select = value >> 6;
  const uint8_t access = (value >> 4) & 3;
  if (select == 3) {  // bit 5 clear latches the counts, bit 4 clear the status
    for (int c = 0; c < 3; ++c) {
      if ((value & (2 << c)) == 0) continue;
      if ((value & 0x20) == 0) counters_[c].LatchCount(now);
      if ((value & 0x10) == 0) counters_[c].LatchStatus(now);
    }
    return;
  }
  if (access == 0) {
    counters_[select].LatchCount(now);
    return;
  }
  uint8_t mode = (value >> 1) & 7;
  if (mode >= 6) mode -= 4;  // 110 and 111 are modes 2 and 3
  counters_[select].ControlWord(mode, access, (value & 1) != 0, now);
}

uint8_t Pit::Read(uint16_t port, Clock now) {
  if (port < port::kTimer0 || port > port::kTimer2) return 0xFF;
  return counters_[port - port::kTimer0].ReadByte(now);
}

}  // namespace vpc
