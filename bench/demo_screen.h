// The screen the display benchmarks draw: the demo's main screen with the menu bar open, as the
// program leaves it on a virtual PC.
#pragma once

#include <memory>

#include "machine/machine.h"
#include "vpc/virtual_pc.h"

inline std::unique_ptr<vpc::VirtualPc> DemoWithMenuOpen() {
  vpc::Options options;
  options.mode = vpc::TimeMode::kVirtual;
  options.commandTail = " " QUARN_SOURCE_DIR "/samples/demo.raw";
  auto pc = std::make_unique<vpc::VirtualPc>(options);
  pc->StartProgram([] { ProgramMain(); });
  pc->AdvanceMilliseconds(100);
  pc->KeyByte(0x01);
  pc->AdvanceMilliseconds(100);
  return pc;
}
