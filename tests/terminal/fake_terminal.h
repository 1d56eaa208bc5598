// The terminal emulator's side of a pseudo-terminal, for the tests of the terminal and its
// front-end: the program gets the slave side; this records what the program writes and answers
// its questions the way a terminal would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host::testing {

// What the terminal says to the program's questions.
struct TerminalAnswers {
  // The kitty keyboard protocol: the query answered with the flags pushed last.
  bool kitty = false;
  // Bracketed paste and the cursor's visibility asked for (DECRQM): both on.
  bool modes = true;
  std::string deviceAttributes = "\x1b[?62;22c";
  // Typed just before the first answer to the device attributes.
  std::string typedDuringQuery;
  // Arrives just before the device attributes that follow a pop of the kitty flags (a release
  // report still under way).
  std::string inFlightAtPop;
  // The answers to the capability questions (from XTVERSION on), given before the device
  // attributes that follow them.
  std::string probes;
};

class FakeTerminal {
 public:
  explicit FakeTerminal(TerminalAnswers answers = {}, int columns = 100, int rows = 30)
      : answers_(std::move(answers)) {
    Open(columns, rows);
  }
  // An xterm-like terminal, with the kitty protocol or without it, typing `typedDuringQuery`
  // and `inFlightAtPop` as told above.
  FakeTerminal(bool kitty, std::string typedDuringQuery = "", std::string inFlightAtPop = "") {
    answers_.kitty = kitty;
    answers_.typedDuringQuery = std::move(typedDuringQuery);
    answers_.inFlightAtPop = std::move(inFlightAtPop);
    Open(100, 30);
  }
  ~FakeTerminal() {
    stop_ = true;
    thread_.join();
    close(slave_);
    close(master_);
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }

  void Resize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // The user types.
  void Type(const std::string& s) {
    if (write(master_, s.data(), s.size()) < 0) ADD_FAILURE() << "write to the pseudo-terminal";
  }
  // The kitty keyboard flags in force on the main screen or the alternate one.
  int KittyFlags(bool alternate) {
    std::lock_guard<std::mutex> lock(mutex_);
    return kittyStacks_[alternate].back();
  }
  // Everything the program wrote so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits until the output holds `text` at or after `from`, for at most three seconds.
  bool WaitFor(const std::string& text, size_t from = 0) {
    for (int i = 0; i < 300; ++i) {
      const std::string out = Output();
      if (from <= out.size() && out.find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void Open(int columns, int rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    Resize(columns, rows);
    thread_ = std::thread([this] { Run(); });
  }
  void Run() {
    size_t scanned = 0;
    bool alternate = false;
    bool popSeen = false;
    bool probed = false;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
      // Each complete CSI sequence once, in order.
      for (;;) {
        const size_t at = output_.find("\x1b[", scanned);
        if (at == std::string::npos) break;
        size_t end = at + 2;
        while (end < output_.size() && !(output_[end] >= 0x40 && output_[end] <= 0x7E)) ++end;
        if (end >= output_.size()) break;
        const std::string seq = output_.substr(at, end + 1 - at);
        scanned = end + 1;
        if (seq == "\x1b[c") {
          if (!answers_.typedDuringQuery.empty()) {
            Type(answers_.typedDuringQuery);
            answers_.typedDuringQuery.clear();
          }
          if (popSeen && !answers_.inFlightAtPop.empty()) Type(answers_.inFlightAtPop);
          if (probed) Type(answers_.probes);
          probed = false;
          Type(answers_.deviceAttributes);
        } else if (seq == "\x1b[>0q") {
          probed = true;
        } else if (seq == "\x1b[?1049h" || seq == "\x1b[?1049l") {
          alternate = seq.back() == 'h';
        } else if (seq == "\x1b[?u" && answers_.kitty) {
          Type("\x1b[?" + std::to_string(kittyStacks_[alternate].back()) + "u");
        } else if (seq.size() > 3 && seq.back() == 'u' &&
                   (seq[2] == '>' || seq[2] == '<' || seq[2] == '=')) {
          // Each screen has a stack of its own; its bottom (no flags) is never popped.
          std::vector<int>& stack = kittyStacks_[alternate];
          const int n = atoi(seq.c_str() + 3);
          if (seq[2] == '>') {
            stack.push_back(n);
          } else if (seq[2] == '=') {
            stack.back() = n;
          } else {
            for (int i = 0; i < std::max(n, 1) && stack.size() > 1; ++i) stack.pop_back();
            popSeen = true;
          }
        } else if (seq == "\x1b[?2004$p" && answers_.modes) {
          Type("\x1b[?2004;1$y");
        } else if (seq == "\x1b[?25$p" && answers_.modes) {
          Type("\x1b[?25;1$y");
        }
      }
    }
  }

  TerminalAnswers answers_;
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string output_;
  std::vector<int> kittyStacks_[2] = {{0}, {0}};
};

}  // namespace host::testing
