#include "vpc/chips/pit.h"

namespace vpc {
namespace {

uint32_t CountValue(uint16_t raw, bool bcd) {
  if (bcd) {
    uint32_t v = ((raw >> 12) & 15) * 1000u + ((raw >> 8) & 15) * 100u + ((raw >> 4) & 15) * 10u +
                 (raw & 15);
    return v == 0 ? 10000u : v;
  }
  return raw == 0 ? 65536u : raw;
}

}  // namespace

Pit::Pit() {
  counters_[0].mode = 3;
  counters_[0].n = 65536;
  counters_[1].mode = 2;
  counters_[1].n = 18;
  counters_[2].mode = 3;
  counters_[2].n = 0x0533;
}

Pit::Kind Pit::KindOf(uint8_t mode) {
  switch (mode) {
    case 0:
      return Kind::kOneShot;
    case 2:
    case 3:
      return Kind::kPeriodic;
    default:
      return Kind::kIdle;
  }
}

Clock Pit::PhaseLength(bool level) const {
  const Counter& c = counters_[2];
  const Clock high = c.mode == 2 ? c.n - 1 : (c.n + 1) / 2;
  const Clock low = c.mode == 2 ? 1 : c.n / 2;
  // A count of 1 (illegal in these modes) leaves the output high.
  if (high == 0 || low == 0) return 0;
  return level ? high : low;
}

void Pit::SetChannel2Listener(EdgeListener listener, void* context) {
  listener_ = listener;
  listener_context_ = context;
}

void Pit::ReportEdgesTo(Clock now) {
  while (next2_ <= now) {
    const Clock t = next2_;
    if (Kind2() == Kind::kOneShot) {
      armed2_ = false;
      terminal_at2_ = t;
      next2_ = kNever;
      SetOut2(true, t);
    } else {
      const bool level = !out2_;
      SetOut2(level, t);
      const Clock length = PhaseLength(level);
      next2_ = length == 0 ? kNever : t + length;
    }
  }
}

bool Pit::Channel2Output(Clock now) {
  AdvanceTo(now);
  return out2_;
}

void Pit::SetGate2(bool high, Clock now) {
  AdvanceTo(now);
  if (high == gate2_) return;
  gate2_ = high;
  switch (Kind2()) {
    case Kind::kOneShot:
      if (!armed2_) break;
      if (!high) {
        remaining2_ = next2_ - now;  // > 0: everything up to `now` has been processed
        next2_ = kNever;
      } else {
        next2_ = now + remaining2_;
      }
      break;
    case Kind::kPeriodic:
      if (!high) {
        running2_ = false;
        next2_ = kNever;
        SetOut2(true, now);
      } else if (loaded2_) {
        StartPeriodic2(now);
      }
      break;
    case Kind::kIdle:
      break;
  }
}

// Channel 2's square or rate wave starts high, its first phase from `now`.
void Pit::StartPeriodic2(Clock now) {
  running2_ = true;
  SetOut2(true, now);
  const Clock length = PhaseLength(true);
  next2_ = length == 0 ? kNever : now + length;
}

Clock Pit::FindNextIrq0(Clock t) const {
  const Counter& c = counters_[0];
  const Clock n = c.n;
  const Clock first = c.loaded_at + n;
  if (t < first) return first;
  if (c.mode == 0 || c.mode == 1) return kNever;
  // IRQs come at first + j n: a known one within n after t, or the one after a known one
  // within n before t, is the next.
  Clock& known = irq0Known_;
  if (known > t) {
    if (known - t <= n) return known;
  } else if (known != 0 && t - known < n) {
    known += n;
    return known;
  }
  known = first + ((t - first) / n + 1) * n;
  return known;
}

void Pit::WriteOther(uint16_t port, uint8_t value, Clock now) {
  if (port == 0x43) {
    ControlWord(value, now);
    return;
  }
  if (port < 0x40 || port > 0x42) return;
  const int ch = port - 0x40;
  Counter& c = counters_[ch];
  switch (c.access) {
    case 1:
      LoadCount(ch, value, now);
      break;
    case 2:
      LoadCount(ch, static_cast<uint16_t>(value << 8), now);
      break;
    default:
      if (!c.lsb_written) {
        c.lsb = value;
        c.lsb_written = true;
        // In mode 0 the first byte of a two-byte count stops the counting.
        if (ch == 2 && Kind2() == Kind::kOneShot) {
          AdvanceBefore(now);
          armed2_ = false;
          next2_ = kNever;
        }
      } else {
        c.lsb_written = false;
        LoadCount(ch, static_cast<uint16_t>(c.lsb | (value << 8)), now);
      }
      break;
  }
}

void Pit::ControlWord(uint8_t value, Clock now) {
  const int select = value >> 6;
  const int access = (value >> 4) & 3;
  if (select == 3) {  // read-back: bit 5 clear latches counts, bit 4 clear latches status
    for (int ch = 0; ch < 3; ++ch) {
      if ((value & (2 << ch)) == 0) continue;
      if ((value & 0x20) == 0) LatchCount(ch, now);
      if ((value & 0x10) == 0) LatchStatus(ch, now);
    }
    return;
  }
  if (access == 0) {
    LatchCount(select, now);
    return;
  }
  Counter& c = counters_[select];
  if (select == 0) irq0Known_ = 0;
  uint8_t mode = (value >> 1) & 7;
  if (mode >= 6) mode -= 4;
  c.mode = mode;
  c.access = static_cast<uint8_t>(access);
  c.bcd = (value & 1) != 0;
  c.lsb_written = false;
  c.null_count = true;
  c.count_latched = false;
  c.status_latched = false;
  c.read_msb_next = false;
  // Channel 0 keeps its old period until the new count is complete: nothing else to do.
  if (select != 2) return;
  AdvanceBefore(now);
  armed2_ = false;
  loaded2_ = false;
  running2_ = false;
  next2_ = kNever;
  SetOut2(Kind2() != Kind::kOneShot, now);
}

void Pit::LoadCount(int ch, uint16_t raw, Clock now) {
  Counter& c = counters_[ch];
  c.n = CountValue(raw, c.bcd);
  c.loaded_at = now;
  if (ch == 0) irq0Known_ = 0;
  c.null_count = false;
  if (ch != 2) return;
  if (Kind2() == Kind::kOneShot) {
    LoadOneShot2(c.n, now);
    return;
  }
  AdvanceBefore(now);
  if (Kind2() == Kind::kPeriodic) {
    loaded2_ = true;
    // While running, the new count takes over at the next half-cycle by itself.
    if (!running2_ && gate2_) StartPeriodic2(now);
  }
}

uint16_t Pit::LiveCount(int ch, Clock now) const {
  const Counter& c = counters_[ch];
  if (ch == 2 && Kind2() == Kind::kOneShot) {
    if (armed2_) {
      const Clock left = next2_ != kNever ? next2_ - now : remaining2_;
      return static_cast<uint16_t>(left);
    }
    return static_cast<uint16_t>(0 - (now - terminal_at2_));
  }
  if (now < c.loaded_at) return static_cast<uint16_t>(c.n);
  return static_cast<uint16_t>(c.n - (now - c.loaded_at) % c.n);
}

bool Pit::OutputAt(int ch, Clock now) const {
  if (ch == 2) return out2_;
  const Counter& c = counters_[ch];
  if (now < c.loaded_at) return true;
  const Clock into = (now - c.loaded_at) % c.n;
  if (c.mode == 2) return into != c.n - 1;
  return into < (c.n + 1) / 2;
}

void Pit::LatchCount(int ch, Clock now) {
  Counter& c = counters_[ch];
  if (c.count_latched) return;  // a second latch before the read is ignored
  if (ch == 2) AdvanceTo(now);
  c.latch = LiveCount(ch, now);
  c.count_latched = true;
  c.read_msb_next = false;
}

void Pit::LatchStatus(int ch, Clock now) {
  Counter& c = counters_[ch];
  if (c.status_latched) return;
  if (ch == 2) AdvanceTo(now);
  c.status = static_cast<uint8_t>((OutputAt(ch, now) ? 0x80 : 0) | (c.null_count ? 0x40 : 0) |
                                  (c.access << 4) | (c.mode << 1) | (c.bcd ? 1 : 0));
  c.status_latched = true;
}

uint8_t Pit::Read(uint16_t port, Clock now) {
  if (port < 0x40 || port > 0x42) return 0xFF;
  const int ch = port - 0x40;
  Counter& c = counters_[ch];
  if (c.status_latched) {
    c.status_latched = false;
    return c.status;
  }
  if (ch == 2) AdvanceTo(now);
  const uint16_t v = c.count_latched ? c.latch : LiveCount(ch, now);
  const uint8_t lo = static_cast<uint8_t>(v & 0xFF);
  const uint8_t hi = static_cast<uint8_t>(v >> 8);
  switch (c.access) {
    case 1:
      c.count_latched = false;
      return lo;
    case 2:
      c.count_latched = false;
      return hi;
    default:
      if (!c.read_msb_next) {
        c.read_msb_next = true;
        return lo;
      }
      c.read_msb_next = false;
      c.count_latched = false;
      return hi;
  }
}

}  // namespace vpc
