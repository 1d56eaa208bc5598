// A keyboard controller and screen that only record: what the front-end sent, and as many
// port 60h reads as the test says the program made.
#pragma once

#include <atomic>
#include <vector>

#include "host/terminal/front_end_port.h"

namespace host::testing {

class FakePort : public FrontEndPort {
 public:
  uint64_t ScreenGeneration() const override { return generation; }
  void Snapshot(ScreenSnapshot&) const override {}
  void SendScanCode(uint8_t byte) override { sent.push_back(byte); }
  uint64_t Port60Reads() const override { return reads; }

  uint64_t generation = 0;
  uint64_t reads = 0;
  std::vector<uint8_t> sent;
};

}  // namespace host::testing
