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

#include <chrono>
#include <string>
#include <thread>

#include "fake_terminal.h"
#include "sanitizers.h"
#include "status_testing.h"

// A child forked from this threaded test that ends with exit() must not run LeakSanitizer's
// check: another thread of the parent may have held the allocator's lock at the fork, and the
// check would wait for it forever.
namespace host_test {
bool gForkedChild = false;
}
extern "C" int __lsan_is_turned_off() { return host_test::gForkedChild ? 1 : 0; }

namespace host {
namespace {

using testing::FakeTerminal;

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Terminal, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Terminal terminal(fds[0], fds[1]);
  const std::string error = FailureOf(terminal.Take(true, {}));
  EXPECT_NE(error.find("terminal"), std::string::npos) << error;
  EXPECT_FALSE(terminal.Held());
  close(fds[0]);
  close(fds[1]);
}

TEST(Terminal, GivesBackExactlyWhatItTook) {
  FakeTerminal pty(/*kitty=*/false, "x");
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  {
    Terminal terminal(pty.slave(), pty.slave());
    ASSERT_TRUE(Ok(terminal.Take(true, {})));
    EXPECT_FALSE(terminal.KittyActive());
    EXPECT_EQ(terminal.TakeEarlyInput(), "x");
    EXPECT_EQ(terminal.Size().columns, 100);
    EXPECT_EQ(terminal.Size().rows, 30);
    termios during;
    tcgetattr(pty.slave(), &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_TRUE(pty.WaitFor("\x1b[?1049h\x1b[?2004l\x1b[?25l"));
    terminal.Release();
    termios after;
    tcgetattr(pty.slave(), &after);
    EXPECT_TRUE(SameSettings(before, after));
  }
  // The emulator said bracketed paste was on and the cursor visible: both come back.
  EXPECT_TRUE(pty.WaitFor("\x1b[0m\x1b[H\x1b[2J\x1b[?1049l\x1b[?25h\x1b[?2004h"));
  EXPECT_EQ(pty.Output().find("\x1b[>11u"), std::string::npos);
}

TEST(Terminal, AsksWhatTheTerminalCanDoOnTheAlternateScreenAndPutsTitleAndPaletteBack) {
  for (bool ask : {true, false}) {
    FakeTerminal pty(/*kitty=*/false);
    {
      Terminal terminal(pty.slave(), pty.slave());
      TerminalEnvironment env;
      if (!ask) env.term = "linux";
      ASSERT_TRUE(Ok(terminal.Take(true, env)));
      EXPECT_TRUE(terminal.Report().deviceAttributes);
      terminal.SetRestoresPalette(ask);
      terminal.Release();
    }
    ASSERT_TRUE(pty.WaitFor("\x1b[23;0t"));
    const std::string out = pty.Output();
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
  FakeTerminal pty(/*kitty=*/true, "", "\x1b[13;1:3u");
  termios before;
  tcgetattr(pty.slave(), &before);
  // Enter's release, under way as the flags go.
  Terminal terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(Ok(terminal.Take(true, {})));
  EXPECT_TRUE(terminal.KittyActive());
  std::string out = pty.Output();
  size_t alternate = out.find("\x1b[?1049h");
  size_t push = out.find("\x1b[>11u");
  ASSERT_NE(push, std::string::npos);
  EXPECT_LT(alternate, push) << "kitty flags belong to the screen they were pushed on";
  // Told of the window losing the keyboard, keys down then are let go.
  EXPECT_TRUE(pty.WaitFor("\x1b[?1004h", push));

  terminal.Release();
  out = pty.Output();
  size_t pop = out.find("\x1b[<u", push);
  size_t main = out.find("\x1b[?1049l", push);
  ASSERT_NE(pop, std::string::npos);
  EXPECT_LT(pop, main);
  EXPECT_LT(out.find("\x1b[?1004l", push), pop)
      << "a focus report under way goes with the releases";
  termios after;
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
  // Nothing of the release report is left for the shell to read.
  fcntl(pty.slave(), F_SETFL, O_NONBLOCK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char c;
  EXPECT_LT(read(pty.slave(), &c, 1), 0);
}

TEST(Terminal, SuspendAndResumeHandTheTerminalOver) {
  FakeTerminal pty(/*kitty=*/true);
  termios before;
  tcgetattr(pty.slave(), &before);
  Terminal terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(Ok(terminal.Take(true, {})));
  Terminal::TakeRedrawRequest();
  terminal.Suspend();
  termios lent;
  tcgetattr(pty.slave(), &lent);
  EXPECT_TRUE(SameSettings(before, lent));
  size_t mark = pty.Output().size();
  terminal.Resume();
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049h\x1b[?2004l\x1b[?25l\x1b[>11u", mark));
  EXPECT_TRUE(Terminal::TakeRedrawRequest());
  terminal.Release();
  termios after;
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
}

// ThreadSanitizer does not deliver signals in a child forked from a process with threads; the
// signal tests run in the other builds.
constexpr bool kForkedSignalsWork = !kUnderThreadSanitizer;
// AddressSanitizer has its own crash handlers, which ours hand the signal on to: they report
// and exit instead of dying by the signal.
constexpr bool kCrashHandlerOfOurOwn = !kUnderAddressSanitizer;

// Runs body in a child that holds the terminal, and returns its wait status.
template <typename Body>
int InChild(FakeTerminal& pty, bool kitty, Body body, int waitFlags = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    host_test::gForkedChild = true;
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    Terminal terminal(pty.slave(), pty.slave());
    if (!terminal.Take(kitty, {}).ok()) _exit(90);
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
    FakeTerminal pty(/*kitty=*/true);
    termios before;
    tcgetattr(pty.slave(), &before);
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
    EXPECT_TRUE(pty.WaitFor("\x1b[<u\x1b[0m\x1b[H\x1b[2J\x1b[?1049l\x1b[?25h")) << strsignal(sig);
    termios after;
    tcgetattr(pty.slave(), &after);
    EXPECT_TRUE(SameSettings(before, after)) << strsignal(sig);
  }
}

// A terminal not in UTF-8 gets frames in the DEC line-drawing set: one cut short by a fault
// leaves the terminal in that set, which the way out switches back to ASCII.
TEST(Terminal, AFrameCutShortInLineDrawingIsSwitchedBackToAscii) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  FakeTerminal pty(/*kitty=*/false);
  InChild(pty, false, [](Terminal& terminal) {
    terminal.SetSwitchesCharset(true);
    (void)terminal.WriteFrame("\x1b(0lqk");
    raise(SIGSEGV);
    alarm(5);
    for (;;) pause();
  });
  EXPECT_TRUE(pty.WaitFor("\x1b(0lqk\x1b(B\x1b[0m\x1b[H\x1b[2J\x1b[?1049l")) << pty.Output();
}

// The DOS shell's relay borrows the terminal raw; whatever ends the process meanwhile, the
// user's settings come back.
TEST(Terminal, LentToARelayItIsStillRestoredOnEveryWayOut) {
  {
    FakeTerminal pty(/*kitty=*/true);
    termios before;
    tcgetattr(pty.slave(), &before);
    Terminal terminal(pty.slave(), pty.slave());
    ASSERT_TRUE(Ok(terminal.Take(true, {})));
    terminal.Suspend(/*relay=*/true);
    termios lent;
    tcgetattr(pty.slave(), &lent);
    EXPECT_EQ(lent.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the relay passes every byte on";
    EXPECT_TRUE(pty.WaitFor("\x1b[?1049l"));
    terminal.Release();
    termios after;
    tcgetattr(pty.slave(), &after);
    EXPECT_TRUE(SameSettings(before, after));
  }
  if (!kForkedSignalsWork) return;
  for (int way : {0, SIGSEGV}) {
    FakeTerminal pty(/*kitty=*/false);
    termios before;
    tcgetattr(pty.slave(), &before);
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
    tcgetattr(pty.slave(), &after);
    EXPECT_TRUE(SameSettings(before, after)) << (way == 0 ? "exit" : strsignal(way));
  }
}

// A program in the DOS shell that pushed kitty keyboard flags of its own and never popped them
// (killed, or careless): after the run the user's shell would get Enter and Ctrl-C as escape
// sequences. Whether the shell comes back or the run stops while it is open, the user's screen
// has the flags it had.
TEST(Terminal, KittyFlagsAProgramInTheShellLeftAreSetBackAsFound) {
  for (bool stopped : {false, true}) {
    FakeTerminal pty(/*kitty=*/true);
    Terminal terminal(pty.slave(), pty.slave());
    ASSERT_TRUE(Ok(terminal.Take(true, {})));
    terminal.Suspend(/*relay=*/true);
    ASSERT_TRUE(pty.WaitFor("\x1b[?1049l"));
    ASSERT_TRUE(WriteAll(pty.slave(), "\x1b[>1u"));
    if (stopped) {
      Terminal::RestoreFromSignal();
    } else {
      terminal.Resume();
    }
    terminal.Release();
    // Everything before it has reached the terminal once this has.
    ASSERT_TRUE(WriteAll(pty.slave(), "-end-"));
    ASSERT_TRUE(pty.WaitFor("-end-"));
    EXPECT_EQ(pty.KittyFlags(/*alternate=*/false), 0) << (stopped ? "stopped" : "resumed");
    EXPECT_EQ(pty.KittyFlags(/*alternate=*/true), 0) << (stopped ? "stopped" : "resumed");
  }
}

TEST(Terminal, ExitWithoutReleaseRestores) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "fork of a process with threads under ThreadSanitizer";
  FakeTerminal pty(/*kitty=*/true);
  termios before;
  tcgetattr(pty.slave(), &before);
  // The run-time's fatal stop ends the program with exit(), the Terminal still held.
  int status = InChild(pty, true, [](Terminal&) { exit(3); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(pty.WaitFor("\x1b[<u\x1b[0m\x1b[H\x1b[2J\x1b[?1049l\x1b[?25h"));
  termios after;
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
}

TEST(Terminal, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  FakeTerminal pty(/*kitty=*/true);
  termios before;
  tcgetattr(pty.slave(), &before);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    Terminal terminal(pty.slave(), pty.slave());
    if (!terminal.Take(true, {}).ok()) _exit(90);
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
  tcgetattr(pty.slave(), &stopped);
  EXPECT_TRUE(SameSettings(before, stopped));
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049l"));
  size_t restored = pty.Output().rfind("\x1b[?1049l");

  kill(pid, SIGCONT);
  char answer = 0;
  ASSERT_EQ(read(pipeFds[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'r');
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049h\x1b[?2004l\x1b[?25l\x1b[>11u", restored));
  termios after;
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace host
