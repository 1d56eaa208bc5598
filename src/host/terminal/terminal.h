// Owns the user's terminal while quarn shows its screen: raw input, the alternate screen, a
// hidden cursor, the kitty keyboard protocol where the terminal has it. Gives it back exactly as
// it was found on every way out, signals included: the bytes and settings that undo it are
// made up front, so that a signal handler can put them back with async-signal-safe calls.
// Faults (SIGSEGV and the like) restore it here; the signals that stop a run are the run's to
// handle (stop_signals.h), which releases it, or calls RestoreFromSignal when it cannot wait.
//
// One Terminal at a time: the signal handlers are process-wide.
#pragma once

#include <string>
#include <string_view>

#include "host/status/status.h"
#include "host/terminal/terminal_report.h"

namespace host {

// Writes all of `bytes` to `fd`, waiting out a full non-blocking descriptor; false on an error
// (errno says which).
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

struct TerminalSize {
  int columns = 0, rows = 0;
};

class Terminal {
 public:
  explicit Terminal(int inFd = 0, int outFd = 1) : inFd_(inFd), outFd_(outFd) {}
  ~Terminal() { Release(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes the terminal, asking what it can do (the probe questions where `env` lets them be
  // asked). Fails when input or output is not a terminal, or when another Terminal holds it.
  Status Take(bool wantKitty, const TerminalEnvironment& env);

  // What the terminal answered at Take, and what quarn makes of it with the environment.
  const TerminalReport& Report() const { return report_; }
  const TerminalCapabilities& Capabilities() const { return caps_; }

  // The palette will be set: give the terminal back its own (OSC 104) on every way out.
  void SetRestoresPalette(bool on);
  // Frames will switch to the DEC line-drawing set: a way out in the middle of one switches
  // back.
  void SetSwitchesCharset(bool on);

  // Gives the terminal back as it was found; input still in flight (kitty release reports, keys
  // typed meanwhile) is discarded. Does nothing when not held.
  void Release();

  // Gives the terminal to someone else for a while (keyboard signals are theirs meanwhile) and
  // takes it back. With `relay`, the one it is lent to is a relay of ours that passes the bytes
  // on (the DOS shell's pseudo-terminal): the input stays raw, without echo or signals, and
  // the terminal stays ours to restore on every way out.
  void Suspend(bool relay = false);
  void Resume();

  // Async-signal-safe: puts the terminal back as it was found, from whatever state it is in,
  // for a process about to end without reaching Release. Never waits for a terminal that takes
  // nothing: what it does not take at once is let go.
  static void RestoreFromSignal();

  bool Held() const { return held_; }
  bool Suspended() const { return suspended_; }
  bool KittyActive() const { return caps_.kittyKeyboard; }

  // Bytes the user typed while the terminal answered our questions at Take: the first input.
  std::string TakeEarlyInput() { return std::move(earlyInput_); }

  TerminalSize Size() const;

  // Writes all of bytes (retrying short writes); false when the terminal is gone.
  [[nodiscard]] bool Write(std::string_view bytes) const;

  // Writes a frame of the screen, unless the terminal has been given back meanwhile (false).
  [[nodiscard]] bool WriteFrame(std::string_view bytes) const;

  // True once after the terminal was resized or given back to us after a stop (SIGWINCH,
  // SIGCONT): the screen has to be drawn anew.
  static bool TakeRedrawRequest();
  // A byte goes to `fd` (-1: nowhere) with every redraw request, from a signal handler too.
  static void WakeOnRedraw(int fd);

  int InputFd() const { return inFd_; }

 private:
  // Asks the terminal what it was found in and what it can do (pushing the kitty flags where
  // it has them), and enters quarn's modes between the two sets of questions.
  Status Ask(bool wantKitty, const TerminalEnvironment& env);
  // Reads replies to queries until the primary device attributes answer or the time is up.
  void ReadReplies(int timeoutMs, bool keepInput);
  // The bytes that give the terminal back as it was found (kitty flags popped and drained).
  void WriteRestore();
  // Makes and publishes the sequences that take and give back the terminal in its state now
  // (caps_, restoresPalette_), for Take and Release and for the signal handlers.
  void BuildSequences();
  void Apply();

  int inFd_, outFd_;
  bool held_ = false;
  bool suspended_ = false;
  bool restoresPalette_ = false;
  bool switchesCharset_ = false;
  // The kitty keyboard flags of the user's screen when taken; -1 without the protocol.
  int foundKittyFlags_ = -1;
  TerminalReport report_;
  TerminalCapabilities caps_;
  std::string earlyInput_;
};

}  // namespace host
