#include "vpc/chips/pic.h"

namespace vpc {
namespace {

int LowestBit(uint8_t bits) { return bits == 0 ? -1 : __builtin_ctz(bits); }

}  // namespace

void Pic::WriteOther(uint16_t port, uint8_t value) {
  if (port == machine::port::kPicCommand) {
    if (value & 0x10) {  // ICW1
      init_step_ = 2;
      need_icw3_ = (value & 0x02) == 0;  // not single: cascaded, ICW3 follows
      need_icw4_ = (value & 0x01) != 0;
      if (!need_icw4_) auto_eoi_ = false;
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;  // the edge detectors are reset: a request needs a fresh edge
      read_isr_ = false;
      poll_ = false;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) read_isr_ = (value & 0x01) != 0;
      poll_ = (value & 0x04) != 0;
      return;
    }
    // OCW2: bits 7-5 are R, SL, EOI.
    switch (value >> 5) {
      case 1:  // non-specific EOI
      case 5:  // rotate on non-specific EOI
        EndOfInterrupt(-1);
        break;
      case 3:  // specific EOI
      case 7:  // rotate on specific EOI
        EndOfInterrupt(value & 7);
        break;
      default:  // rotation settings, set priority, no-op
        break;
    }
    return;
  }
  if (port != machine::port::kPicMask) return;
  switch (init_step_) {
    case 2:
      vector_base_ = static_cast<uint8_t>(value & 0xF8);
      init_step_ = need_icw3_ ? 3 : (need_icw4_ ? 4 : 0);
      return;
    case 3: init_step_ = need_icw4_ ? 4 : 0; return;
    case 4:
      auto_eoi_ = (value & 0x02) != 0;
      init_step_ = 0;
      return;
    default: imr_ = value; return;
  }
}

uint8_t Pic::Read(uint16_t port) {
  if (port == machine::port::kPicMask) return imr_;
  if (poll_) {
    poll_ = false;
    const int irq = Pending();
    if (irq < 0) return 0;
    Acknowledge(irq);
    return static_cast<uint8_t>(0x80 | irq);
  }
  return read_isr_ ? isr_ : irr_;
}

void Pic::EndOfInterrupt(int level) {
  if (level < 0) level = LowestBit(isr_);
  if (level < 0) return;
  isr_ = static_cast<uint8_t>(isr_ & ~(1u << level));
}

}  // namespace vpc
