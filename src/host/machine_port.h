// The virtual PC as the terminal front-end sees it: the screen to draw, the keyboard to feed.
#pragma once

#include <stdint.h>

#include "host/terminal/front_end_port.h"
#include "vpc/virtual_pc.h"

namespace host {

// Page 0 as it stands in video memory: character, attribute, … for the 2000 cells.
void ReadPage0(const vpc::VirtualPc& pc, uint8_t page[4000]);

class MachinePort : public FrontEndPort {
 public:
  explicit MachinePort(vpc::VirtualPc& pc) : pc_(pc) {}
  uint64_t ScreenGeneration() const override;
  void Snapshot(ScreenSnapshot& out) const override;
  void SendScanCode(uint8_t byte) override;
  uint64_t Port60Reads() const override;
  bool ProgramHadItsTurn() override { return pc_.ProgramHadItsTurn(); }
  bool NotifyScreenChanges(void (*changed)(void*), void* context) override {
    pc_.SetScreenListener(changed, context);
    return true;
  }
  bool NotifyPort60Reads(void (*read)(void*), void* context) override {
    pc_.SetPort60Listener(read, context);
    return true;
  }

 private:
  vpc::VirtualPc& pc_;
};

}  // namespace host
