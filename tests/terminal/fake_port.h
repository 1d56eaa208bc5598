// A keyboard controller and screen that only record: what the front-end sent, and as many
// port 60h reads as the test says the program made. Those reads follow the command loop: note
// the port, read until it changes, take the new byte as a command, note the port again.
#pragma once

#include <atomic>
#include <vector>

#include "host/terminal/front_end_port.h"

namespace host::testing {

class FakePort : public FrontEndPort {
 public:
  uint64_t ScreenGeneration() const override { return generation; }
  void Snapshot(ScreenSnapshot&) const override {}
  void SendScanCode(uint8_t byte) override {
    sent.push_back(byte);
    data = byte;
  }
  uint64_t Port60Reads() const override { return reads; }
  bool ProgramHadItsTurn() override { return hadItsTurn; }

  // One read of port 60h by the program.
  void ProgramRead() {
    ++reads;
    if (!noted) {
      reference = data;
      noted = true;
    } else if (data != reference) {
      commands.push_back(data);
      noted = false;
    }
  }

  uint64_t generation = 0;
  uint64_t reads = 0;
  // False: the program, woken, waits for a busy host to let it run.
  bool hadItsTurn = true;
  std::vector<uint8_t> sent;
  // What the command loop took, in order.
  std::vector<uint8_t> commands;

 private:
  uint8_t data = 0;
  uint8_t reference = 0;
  bool noted = false;
};

}  // namespace host::testing
