// The 8259A interrupt controller (the master, IRQ 0-7), ports 20h and 21h.
//
// Fixed priority, IRQ 0 highest. Edge-triggered: Raise() sets a request bit, and raises while
// it is set collapse into one request. An IRQ is delivered (Pending) only when it is unmasked
// and of higher priority than every IRQ in service, so a handler that never sends an EOI
// shuts out its own level and all lower ones.
//
// Rotation commands are taken as the plain EOI they include (priority stays fixed); special
// mask mode is not modelled. Not thread-safe: the board serialises every call.
#pragma once

#include <cstdint>

#include "machine/ports.h"

namespace vpc {

class Pic {
 public:
  // Power-on state as the BIOS leaves it: initialised with vectors 08h-0Fh, IRQ 0, 1, 2 and 6
  // unmasked (mask B8h), nothing requested or in service, port 20h reads the IRR.
  Pic() = default;

  static bool OwnsPort(uint16_t port) {
    return port == machine::port::kPicCommand || port == machine::port::kPicMask;
  }

  // 20h: ICW1 (bit 4 set) starts an initialisation, OCW2 (EOI: 20h non-specific, 60h + n
  // specific), OCW3 (0Ah read IRR, 0Bh read ISR, poll). 21h: ICW2..ICW4 during an
  // initialisation, else the mask register (OCW1).
  void Write(uint16_t port, uint8_t value) {
    // The tick handler's non-specific EOI, on every tick: the highest level in service ends.
    if (port == machine::port::kPicCommand && value == machine::port::kEndOfInterrupt) {
      isr_ = static_cast<uint8_t>(isr_ & (isr_ - 1));
    } else {
      WriteOther(port, value);
    }
  }
  // 20h: IRR or ISR per the last OCW3 (or the poll word after a poll command); 21h: the mask.
  uint8_t Read(uint16_t port);

  // (Inline: these three run on every tick.)
  void Raise(int irq) {
    if (irq >= 0 && irq <= 7) irr_ = static_cast<uint8_t>(irr_ | (1u << irq));
  }
  // The IRQ that would interrupt the CPU now, or -1.
  int Pending() const {
    const unsigned requests = irr_ & ~imr_ & 0xFFu;
    if (requests == 0) return -1;
    // Only the levels above the highest one in service (the lowest bit of the ISR) get through.
    const unsigned above = isr_ == 0 ? 0xFFu : (isr_ & (0u - isr_)) - 1u;
    const unsigned allowed = requests & above;
    return allowed == 0 ? -1 : __builtin_ctz(allowed);
  }
  // The CPU takes `irq`: its request bit moves to in-service (with auto-EOI it just clears).
  void Acknowledge(int irq) {
    if (irq < 0 || irq > 7) return;
    irr_ = static_cast<uint8_t>(irr_ & ~(1u << irq));
    if (!auto_eoi_) isr_ = static_cast<uint8_t>(isr_ | (1u << irq));
  }
  // The interrupt vector for `irq` (ICW2 base + irq).
  uint8_t Vector(int irq) const { return static_cast<uint8_t>(vector_base_ + (irq & 7)); }

  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Imr() const { return imr_; }

 private:
  void WriteOther(uint16_t port, uint8_t value);
  void EndOfInterrupt(int level);  // level -1: the highest-priority one in service

  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0xB8;
  uint8_t vector_base_ = 0x08;
  bool read_isr_ = false;
  bool poll_ = false;
  bool auto_eoi_ = false;
  // Initialisation: the ICW expected next on port 21h (2, 3 or 4), 0 when operating.
  int init_step_ = 0;
  bool need_icw3_ = false;
  bool need_icw4_ = false;
};

}  // namespace vpc
