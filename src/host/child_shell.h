// The program's DOS shell on this computer: the program named by COMSPEC runs as a child on a
// pseudo-terminal of its own, and the user's terminal is relayed to it and back while the
// virtual PC plays on. Every key also reaches the virtual keyboard controller as scan codes,
// so the program's keyboard hook sees F12.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "host/terminal/terminal_front_end.h"
#include "vpc/virtual_pc.h"

namespace host {

struct ChildShellOptions {
  int inFd = 0, outFd = 1;
  // F12 switches the speaker; passed on, it would also show up in the child as "~" or a
  // bell, so by default the child does not get it.
  bool passF12 = false;
};

class ChildShell {
 public:
  // `frontEnd` may be null (no terminal): then no child can run.
  ChildShell(vpc::VirtualPc& pc, TerminalFrontEnd* frontEnd, ChildShellOptions options = {});

  // Runs `program` with `environment` (NAME=value) and no arguments, until it exits or hangs
  // up. Returns 0, or the DOS error code for a program that cannot be started (2: not found).
  uint16_t Run(const std::string& program, const std::vector<std::string>& environment);

  // Waits, `timeout` at most, until no child runs: a run stopped while the shell is open ends
  // the child on the program's thread, and the process must not end before that is done (an
  // orphan that ignores the hang-up would run on).
  void WaitForChildGone(std::chrono::milliseconds timeout) const;

 private:
  // Passes bytes both ways until the child ends or closes its terminal, the run stops or the
  // user's terminal goes. True when the child has ended and been waited for.
  bool Relay(int master, int child);
  void EndChild(int child);

  vpc::VirtualPc& pc_;
  TerminalFrontEnd* frontEnd_;
  ChildShellOptions options_;
  std::atomic<bool> childRunning_{false};
};

// Whether the bytes of one terminal read hold F12 (CSI 24 ~, with or without modifiers: the
// terminal is lent to the shell with the kitty flags popped, so F12 comes as xterm sends it),
// and the same bytes without it.
std::string WithoutF12(const std::string& bytes, bool* hadF12);

}  // namespace host
