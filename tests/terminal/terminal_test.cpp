// The terminal lifecycle on a pseudo-terminal: the test plays the terminal emulator, answering
// the queries, and checks that the settings and modes come back exactly as they were on every
// way out.
#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

// A child forked from this threaded test that ends with exit() must not run LeakSanitizer's
// check: another thread of the parent may have held the allocator's lock at the fork, and the
// check would wait for it forever.
namespace host_test {
bool gForkedChild = false;
}
extern "C" int __lsan_is_turned_off() { return host_test::gForkedChild ? 1 : 0; }

namespace host {
namespace {

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    ioctl(master, TIOCSWINSZ, &ws);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal emulator's side: records what the program wrote and answers its questions.
class Emulator {
 public:
  // typed: sent before the answer to the first question; inFlight: sent just before the
  // answer that follows a pop of the kitty flags.
  Emulator(int master, bool kitty, std::string typed = "", std::string inFlight = "")
      : typedDuringQuery(std::move(typed)),
        inFlightAtPop(std::move(inFlight)),
        master_(master),
        kitty_(kitty) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Emulator() {
    stop_ = true;
    thread_.join();
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits until the program's output contains text, for at most two seconds.
  bool WaitFor(const std::string& text, size_t from = 0) {
    for (int i = 0; i < 200; ++i) {
      if (Output().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string typedDuringQuery;
  std::string inFlightAtPop;
  void Answer(const std::string& s) {
    if (write(master_, s.data(), s.size()) < 0) ADD_FAILURE() << "write to pty";
  }
  void Run() {
    size_t scanned = 0;
    int kittyFlags = 0;
    bool popSeen = false;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      char buffer[1024];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
      for (;;) {
        size_t at = output_.find("\x1b[", scanned);
        if (at == std::string::npos) break;
        size_t end = at + 2;
        while (end < output_.size() && !(output_[end] >= 0x40 && output_[end] <= 0x7E)) ++end;
        if (end >= output_.size()) break;
        std::string seq = output_.substr(at, end + 1 - at);
        scanned = end + 1;
        if (seq == "\x1b[c") {
          if (!typedDuringQuery.empty()) {
            Answer(typedDuringQuery);
            typedDuringQuery.clear();
          }
          if (popSeen && !inFlightAtPop.empty()) Answer(inFlightAtPop);
          Answer("\x1b[?62;22c");
        } else if (seq == "\x1b[?u" && kitty_) {
          Answer("\x1b[?" + std::to_string(kittyFlags) + "u");
        } else if (seq == "\x1b[>11u") {
          kittyFlags = 11;
        } else if (seq == "\x1b[<u") {
          kittyFlags = 0;
          popSeen = true;
        } else if (seq == "\x1b[?2004$p") {
          Answer("\x1b[?2004;1$y");
        } else if (seq == "\x1b[?25$p") {
          Answer("\x1b[?25;1$y");
        }
      }
    }
  }

  int master_;
  bool kitty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string output_;
};

TEST(Terminal, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Terminal terminal(fds[0], fds[1]);
  std::string error;
  EXPECT_FALSE(terminal.Take(true, &error));
  EXPECT_NE(error.find("terminal"), std::string::npos);
  EXPECT_FALSE(terminal.Held());
  close(fds[0]);
  close(fds[1]);
}

TEST(Terminal, GivesBackExactlyWhatItTook) {
  Pty pty;
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  Emulator emulator(pty.master, /*kitty=*/false, "x");
  {
    Terminal terminal(pty.slave, pty.slave);
    std::string error;
    ASSERT_TRUE(terminal.Take(true, &error)) << error;
    EXPECT_FALSE(terminal.KittyActive());
    EXPECT_EQ(terminal.TakeEarlyInput(), "x");
    EXPECT_EQ(terminal.Size().columns, 100);
    EXPECT_EQ(terminal.Size().rows, 30);
    termios during;
    tcgetattr(pty.slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_TRUE(emulator.WaitFor("\x1b[?1049h\x1b[?2004l\x1b[?25l"));
    terminal.Release();
    termios after;
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(SameSettings(before, after));
  }
  // The emulator said bracketed paste was on and the cursor visible: both come back.
  EXPECT_TRUE(emulator.WaitFor("\x1b[0m\x1b[?1049l\x1b[?25h\x1b[?2004h"));
  EXPECT_EQ(emulator.Output().find("\x1b[>11u"), std::string::npos);
}

TEST(Terminal, AsksWhatTheTerminalCanDoOnTheAlternateScreenAndPutsTitleAndPaletteBack) {
  for (bool ask : {true, false}) {
    Pty pty;
    Emulator emulator(pty.master, /*kitty=*/false);
    {
      Terminal terminal(pty.slave, pty.slave);
      ASSERT_TRUE(terminal.Take(true, nullptr, ask));
      EXPECT_TRUE(terminal.Report().deviceAttributes);
      terminal.SetRestoresPalette(ask);
      terminal.Release();
    }
    ASSERT_TRUE(emulator.WaitFor("\x1b[23;0t"));
    const std::string out = emulator.Output();
    const size_t push = out.find("\x1b[22;0t"), alternate = out.find("\x1b[?1049h");
    const size_t version = out.find("\x1b[>0q"), main = out.find("\x1b[?1049l");
    EXPECT_LT(push, alternate) << "the user's title is kept before anything is shown";
    if (ask) {
      ASSERT_NE(version, std::string::npos);
      EXPECT_LT(alternate, version) << "questions a terminal may print go to the alternate screen";
      EXPECT_LT(main, out.find("\x1b]104\x1b\\"));
    } else {
      EXPECT_EQ(version, std::string::npos) << "a Linux console is not asked";
      EXPECT_EQ(out.find("\x1b]104"), std::string::npos);
    }
    EXPECT_LT(main, out.find("\x1b[23;0t")) << "the title back last";
  }
}

TEST(Terminal, KittyFlagsArePushedAndPoppedAndInFlightReportsDiscarded) {
  Pty pty;
  termios before;
  tcgetattr(pty.slave, &before);
  // Enter's release, under way as the flags go.
  Emulator emulator(pty.master, /*kitty=*/true, "", "\x1b[13;1:3u");
  Terminal terminal(pty.slave, pty.slave);
  std::string error;
  ASSERT_TRUE(terminal.Take(true, &error)) << error;
  EXPECT_TRUE(terminal.KittyActive());
  std::string out = emulator.Output();
  size_t alternate = out.find("\x1b[?1049h");
  size_t push = out.find("\x1b[>11u");
  ASSERT_NE(push, std::string::npos);
  EXPECT_LT(alternate, push) << "kitty flags belong to the screen they were pushed on";

  terminal.Release();
  out = emulator.Output();
  size_t pop = out.find("\x1b[<u", push);
  size_t main = out.find("\x1b[?1049l", push);
  ASSERT_NE(pop, std::string::npos);
  EXPECT_LT(pop, main);
  termios after;
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(SameSettings(before, after));
  // Nothing of the release report is left for the shell to read.
  fcntl(pty.slave, F_SETFL, O_NONBLOCK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char c;
  EXPECT_LT(read(pty.slave, &c, 1), 0);
}

TEST(Terminal, SuspendAndResumeHandTheTerminalOver) {
  Pty pty;
  termios before;
  tcgetattr(pty.slave, &before);
  Emulator emulator(pty.master, /*kitty=*/true);
  Terminal terminal(pty.slave, pty.slave);
  ASSERT_TRUE(terminal.Take(true, nullptr));
  Terminal::TakeRedrawRequest();
  terminal.Suspend();
  termios lent;
  tcgetattr(pty.slave, &lent);
  EXPECT_TRUE(SameSettings(before, lent));
  size_t mark = emulator.Output().size();
  terminal.Resume();
  EXPECT_TRUE(emulator.WaitFor("\x1b[?1049h\x1b[?2004l\x1b[?25l\x1b[>11u", mark));
  EXPECT_TRUE(Terminal::TakeRedrawRequest());
  terminal.Release();
  termios after;
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(SameSettings(before, after));
}

// ThreadSanitizer does not deliver signals in a child forked from a process with threads; the
// signal tests run in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kForkedSignalsWork = false;
#else
constexpr bool kForkedSignalsWork = true;
#endif
// AddressSanitizer has its own crash handlers, which ours hand the signal on to: they report
// and exit instead of dying by the signal.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCrashHandlerOfOurOwn = false;
#else
constexpr bool kCrashHandlerOfOurOwn = true;
#endif

// Runs body in a child that holds the terminal, and returns its wait status.
template <typename Body>
int InChild(Pty& pty, bool kitty, Body body, int waitFlags = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    host_test::gForkedChild = true;
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    Terminal terminal(pty.slave, pty.slave);
    if (!terminal.Take(kitty, nullptr)) _exit(90);
    body(terminal);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, waitFlags);
  return status;
}

// The signals that stop a run are the run's (the stop signals tests); a fault cannot wait.
TEST(Terminal, FaultsRestoreFirst) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
    Pty pty;
    termios before;
    tcgetattr(pty.slave, &before);
    Emulator emulator(pty.master, /*kitty=*/true);
    int status = InChild(pty, true, [sig](Terminal&) {
      raise(sig);
      // The signal must not be survived (a sanitizer may deliver it a little later).
      alarm(5);
      for (;;) pause();
    });
    if (!kCrashHandlerOfOurOwn) {
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig) << " status " << status;
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_TRUE(emulator.WaitFor("\x1b[<u\x1b[0m\x1b[?1049l\x1b[?25h")) << strsignal(sig);
    termios after;
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(SameSettings(before, after)) << strsignal(sig);
  }
}

// The DOS shell's relay borrows the terminal raw; whatever ends the process meanwhile, the
// user's settings come back.
TEST(Terminal, LentToARelayItIsStillRestoredOnEveryWayOut) {
  {
    Pty pty;
    termios before;
    tcgetattr(pty.slave, &before);
    Emulator emulator(pty.master, /*kitty=*/true);
    Terminal terminal(pty.slave, pty.slave);
    ASSERT_TRUE(terminal.Take(true, nullptr));
    terminal.Suspend(/*relay=*/true);
    termios lent;
    tcgetattr(pty.slave, &lent);
    EXPECT_EQ(lent.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the relay passes every byte on";
    EXPECT_TRUE(emulator.WaitFor("\x1b[?1049l"));
    terminal.Release();
    termios after;
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(SameSettings(before, after));
  }
  if (!kForkedSignalsWork) return;
  for (int way : {0, SIGSEGV}) {
    Pty pty;
    termios before;
    tcgetattr(pty.slave, &before);
    Emulator emulator(pty.master, /*kitty=*/false);
    int status = InChild(pty, false, [way](Terminal& terminal) {
      terminal.Suspend(/*relay=*/true);
      if (way == 0) {
        exit(4);  // the run-time's fatal stop
      }
      raise(way);
      alarm(5);
      for (;;) pause();
    });
    EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << way;
    termios after;
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(SameSettings(before, after)) << (way == 0 ? "exit" : strsignal(way));
  }
}

TEST(Terminal, ExitWithoutReleaseRestores) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "fork of a process with threads under ThreadSanitizer";
  Pty pty;
  termios before;
  tcgetattr(pty.slave, &before);
  Emulator emulator(pty.master, /*kitty=*/true);
  // The run-time's fatal stop ends the program with exit(), the Terminal still held.
  int status = InChild(pty, true, [](Terminal&) { exit(3); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(emulator.WaitFor("\x1b[<u\x1b[0m\x1b[?1049l\x1b[?25h"));
  termios after;
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(SameSettings(before, after));
}

TEST(Terminal, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  Pty pty;
  termios before;
  tcgetattr(pty.slave, &before);
  Emulator emulator(pty.master, /*kitty=*/true);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    Terminal terminal(pty.slave, pty.slave);
    if (!terminal.Take(true, nullptr)) _exit(90);
    Terminal::TakeRedrawRequest();
    raise(SIGTSTP);
    // Continued: the terminal is ours again and the screen must be drawn anew.
    bool redraw = false;
    for (int i = 0; i < 200 && !redraw; ++i) {
      redraw = Terminal::TakeRedrawRequest();
      if (!redraw) usleep(10000);
    }
    char answer = redraw ? 'r' : '-';
    if (write(pipeFds[1], &answer, 1) != 1) _exit(92);
    terminal.Release();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  termios stopped;
  tcgetattr(pty.slave, &stopped);
  EXPECT_TRUE(SameSettings(before, stopped));
  EXPECT_TRUE(emulator.WaitFor("\x1b[?1049l"));
  size_t restored = emulator.Output().rfind("\x1b[?1049l");

  kill(pid, SIGCONT);
  char answer = 0;
  ASSERT_EQ(read(pipeFds[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'r');
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(emulator.WaitFor("\x1b[?1049h\x1b[?2004l\x1b[?25l\x1b[>11u", restored));
  termios after;
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(SameSettings(before, after));
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace host
