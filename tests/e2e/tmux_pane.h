// quarn in tmux, as a person runs it in a terminal: tmux plays the terminal, send-keys types,
// capture-pane reads the screen. Each pane has a server of its own (a private socket).
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace e2e {

class Tmux {
 public:
  explicit Tmux(const std::string& command) : socket_(NewSocket()) {
    Run("new-session -d -x 100 -y 30 " + Quote(command));
  }
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  void Keys(const std::string& keys) { Run("send-keys " + keys); }
  // Any tmux command on this pane's server.
  void Run(const std::string& arguments) {
    [[maybe_unused]] int rc =
        std::system(("tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  void Type(const std::string& text) { Run("send-keys -l " + Quote(text)); }
  std::string Screen() { return Output("capture-pane -p"); }
  // The screen with its attributes and colours as escape sequences (capture-pane -e).
  std::string Capture() { return Output("capture-pane -p -e"); }
  // A tmux format of the pane (its modes: "#{mouse_any_flag}" and the like).
  std::string Format(const std::string& format) {
    std::string out = Output("display -p " + Quote(format));
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Waits (`tenths` of a second at most) until the screen shows `text`, or no longer does.
  bool WaitFor(const std::string& text, bool present = true, int tenths = 100) {
    for (int i = 0; i < tenths; ++i) {
      if ((Screen().find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

 private:
  std::string Output(const std::string& arguments) {
    std::string out;
    if (FILE* p = popen(("tmux -L " + socket_ + " " + arguments + " 2>/dev/null").c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }
  static std::string NewSocket() {
    static std::atomic<int> serial{0};
    return "quarn-e2e-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  }
  std::string socket_;
};

inline bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

}  // namespace e2e
