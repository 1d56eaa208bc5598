// The whole front-end on a pseudo-terminal: frames reach the terminal, typed bytes reach the
// keyboard controller, and Stop leaves the terminal as it was with the console lines after.
#include "host/terminal/terminal_front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_terminal.h"
#include "status_testing.h"
#include "vpc/font/rom_font.h"

namespace host {
namespace {

using namespace std::chrono_literals;

class ScreenPort : public FrontEndPort {
 public:
  ScreenPort() {
    memset(&screen_, 0, sizeof screen_);
    for (int i = 0; i < 2000; ++i) {
      screen_.cells[2 * i] = ' ';
      screen_.cells[2 * i + 1] = 0x1F;
    }
    for (int c = 0; c < 256; ++c) memcpy(screen_.font + 32 * c, vpc::kRomFont8x16 + 16 * c, 16);
    const uint8_t palette[16] = {0,    1,    2,    3,    4,    5,    0x14, 7,
                                 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    memcpy(screen_.palette, palette, 16);
    screen_.textMode = true;
    screen_.cellHeight = 16;
  }
  void Put(int row, int column, char c) {
    std::lock_guard<std::mutex> lock(mutex_);
    screen_.cells[2 * (row * 80 + column)] = static_cast<uint8_t>(c);
    ++generation_;
  }
  uint64_t ScreenGeneration() const override { return generation_; }
  void Snapshot(ScreenSnapshot& out) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    out = screen_;
  }
  void SendScanCode(uint8_t byte) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(byte);
  }
  // The program reads port 60h all the time.
  uint64_t Port60Reads() const override { return ++reads_; }
  std::vector<uint8_t> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  ScreenSnapshot screen_;
  std::atomic<uint64_t> generation_{1};
  mutable std::atomic<uint64_t> reads_{0};
  std::vector<uint8_t> sent_;
};

// A terminal that answers the device attributes alone (and the capability questions as told).
testing::TerminalAnswers PlainTerminal(std::string probes = "") {
  testing::TerminalAnswers answers;
  answers.modes = false;
  answers.deviceAttributes = "\x1b[?62c";
  answers.probes = std::move(probes);
  return answers;
}

TerminalOptions OptionsFor(int fd) {
  TerminalOptions options;
  options.inFd = options.outFd = fd;
  options.colourDepth = ColourDepth::kTrueColour;
  return options;
}

template <typename Predicate>
bool Eventually(Predicate p) {
  for (int i = 0; i < 300; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(TerminalFrontEnd, FailsCleanlyWithoutATerminal) {
  ScreenPort port;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalOptions options;
  options.inFd = fds[0];
  options.outFd = fds[1];
  TerminalFrontEnd frontEnd(port, options);
  const Status started = frontEnd.Start();
  EXPECT_FALSE(started.ok());
  EXPECT_FALSE(started.message().empty());
  EXPECT_FALSE(frontEnd.Running());
  frontEnd.Stop();
  close(fds[0]);
  close(fds[1]);
}

TEST(TerminalFrontEnd, ShowsTheScreenTypesKeysAndRestores) {
  testing::FakeTerminal pty(PlainTerminal());
  termios before;
  tcgetattr(pty.slave(), &before);
  ScreenPort port;
  TerminalFrontEnd frontEnd(port, OptionsFor(pty.slave()));
  ASSERT_TRUE(Ok(frontEnd.Start()));

  ASSERT_TRUE(pty.WaitFor("\x1b[2J"));
  ASSERT_TRUE(pty.WaitFor("\x1b[?2026l"));
  size_t first = pty.Output().size();
  port.Put(2, 5, 'Q');
  ASSERT_TRUE(pty.WaitFor("Q\x1b[0m\x1b[?2026l", first));
  std::string change = pty.Output().substr(first);
  // The screen is centred in the 100 x 30 terminal: its cell (2, 5) is the terminal's (4, 15).
  EXPECT_EQ(change.rfind("\x1b[?2026h\x1b[?25l\x1b[5;16H\x1b[0;", 0), 0u)
      << "only the changed cell is drawn, where it is";
  EXPECT_LT(change.size(), 80u);

  pty.Type("a\x1b[A");
  EXPECT_TRUE(Eventually(
      [&] { return port.Sent() == std::vector<uint8_t>{0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8}; }));

  // Too small: one line instead of the screen; large enough again: the screen comes back.
  size_t mark = pty.Output().size();
  pty.Resize(70, 20);
  kill(getpid(), SIGWINCH);
  EXPECT_TRUE(pty.WaitFor("at least 80 x 25; this one is 70 x 20", mark));
  mark = pty.Output().size();
  pty.Resize(100, 30);
  kill(getpid(), SIGWINCH);
  EXPECT_TRUE(pty.WaitFor("\x1b[2J", mark));
  EXPECT_TRUE(pty.WaitFor("Q", mark));

  frontEnd.PrintAfterStop("Have a nice Velmo !");
  mark = pty.Output().size();
  frontEnd.Stop();
  EXPECT_FALSE(frontEnd.Running());
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049l", mark));
  EXPECT_TRUE(pty.WaitFor("Have a nice Velmo !", pty.Output().find("\x1b[?1049l", mark)))
      << "the console line comes after the screen is gone";
  termios after;
  tcgetattr(pty.slave(), &after);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
}

TEST(TerminalFrontEnd, XtermWithTermXtermGetsColoursThatShowTheVgaColours) {
  // TERM=xterm, and the capability questions unanswered (a terminal that tells only its
  // palette): with XTERM_VERSION 256 colours; without it the VGA's colours in the terminal's
  // 16-colour palette, and the terminal's own palette back at the end.
  for (bool xtermVersion : {true, false}) {
    testing::FakeTerminal pty(PlainTerminal("\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"));
    ScreenPort port;
    TerminalOptions options = OptionsFor(pty.slave());
    options.colourDepth.reset();
    options.environment =
        TerminalEnvironment{"xterm", "", "", xtermVersion ? "XTerm(379)" : "", "", ""};
    TerminalFrontEnd frontEnd(port, options);
    ASSERT_TRUE(Ok(frontEnd.Start()));
    EXPECT_EQ(frontEnd.Depth(), xtermVersion ? ColourDepth::k256 : ColourDepth::kPalette16);
    ASSERT_TRUE(pty.WaitFor("\x1b[?2026l"));
    frontEnd.Stop();
    ASSERT_TRUE(pty.WaitFor("\x1b[?1049l"));
    const std::string out = pty.Output();
    // The desktop's blue (attribute colour 1) is palette entry 4, set to the VGA's blue.
    const size_t set = out.find("\x1b]4;4;rgb:00/00/aa\x1b\\");
    const size_t reset = out.find("\x1b]104\x1b\\");
    if (xtermVersion) {
      EXPECT_EQ(set, std::string::npos);
      EXPECT_EQ(reset, std::string::npos) << "a palette never set is not reset";
      EXPECT_NE(out.find("\x1b[0;38;5;231;48;5;19m"), std::string::npos) << "256-colour blue";
    } else {
      EXPECT_NE(set, std::string::npos);
      EXPECT_NE(reset, std::string::npos);
      EXPECT_LT(set, reset);
      EXPECT_NE(out.find("\x1b[0;97;44m"), std::string::npos) << "white on entry 4";
    }
  }
}

TEST(TerminalFrontEnd, ANoticeGoesToTheTitleAndLeavesTheScreenAlone) {
  testing::FakeTerminal pty(PlainTerminal());
  ScreenPort port;
  TerminalFrontEnd frontEnd(port, OptionsFor(pty.slave()));
  ASSERT_TRUE(Ok(frontEnd.Start()));
  ASSERT_TRUE(pty.WaitFor("\x1b[?2026l"));
  std::this_thread::sleep_for(50ms);
  size_t mark = pty.Output().size();
  frontEnd.SetTitle("quarn: no sound: cannot open the sound device");
  const std::string title = "\x1b]2;quarn: no sound: cannot open the sound device\x1b\\";
  ASSERT_TRUE(pty.WaitFor(title, mark));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pty.Output().substr(mark), title) << "nothing but the title is written";

  // Lent and taken back (the DOS shell): the user's title came back meanwhile, so ours again.
  frontEnd.Suspend();
  mark = pty.Output().size();
  frontEnd.Resume();
  EXPECT_TRUE(pty.WaitFor(title, mark));
  mark = pty.Output().size();
  frontEnd.Stop();
  EXPECT_TRUE(pty.WaitFor("\x1b[23;0t", mark)) << "the user's title back at the end";
}

TEST(TerminalFrontEnd, SuspendReleasesKeysAndResumeRedraws) {
  testing::FakeTerminal pty(PlainTerminal());
  ScreenPort port;
  TerminalOptions options = OptionsFor(pty.slave());
  options.keyTiming.hold = std::chrono::milliseconds(5000);  // the key is still down at Suspend
  TerminalFrontEnd frontEnd(port, options);
  ASSERT_TRUE(Ok(frontEnd.Start()));
  pty.Type("z");
  ASSERT_TRUE(Eventually([&] { return port.Sent() == std::vector<uint8_t>{0x2C}; }));
  frontEnd.Suspend();
  EXPECT_EQ(port.Sent(), (std::vector<uint8_t>{0x2C, 0xAC}));
  size_t mark = pty.Output().size();
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049l", 0));
  frontEnd.Resume();
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049h", mark));
  EXPECT_TRUE(pty.WaitFor("\x1b[2J", mark)) << "everything drawn again";
  frontEnd.Stop();
}

// A port that says when to look, as the virtual PC does: told nothing, the display sleeps
// (no frame is even looked at); told of a change, it draws it at once; a key waits for the
// program's read of port 60h, and the read's notice sends its release without a poll.
class TellingPort : public ScreenPort {
 public:
  bool NotifyScreenChanges(void (*changed)(void*), void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = changed;
    changedContext_ = context;
    return true;
  }
  bool NotifyPort60Reads(void (*read)(void*), void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = read;
    readContext_ = context;
    return true;
  }
  uint64_t Port60Reads() const override { return reads_.load(); }
  void Changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (changed_) changed_(changedContext_);
  }
  void ProgramReads() {
    reads_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_) read_(readContext_);
  }

 private:
  std::mutex mutex_;
  void (*changed_)(void*) = nullptr;
  void* changedContext_ = nullptr;
  void (*read_)(void*) = nullptr;
  void* readContext_ = nullptr;
  std::atomic<uint64_t> reads_{0};
};

TEST(TerminalFrontEnd, ToldWhenToLookItDrawsAtOnceAndOtherwiseSleeps) {
  testing::FakeTerminal pty(PlainTerminal());
  TellingPort port;
  TerminalOptions options = OptionsFor(pty.slave());
  options.keyTiming.hold = std::chrono::milliseconds(0);
  TerminalFrontEnd frontEnd(port, options);
  ASSERT_TRUE(Ok(frontEnd.Start()));
  ASSERT_TRUE(pty.WaitFor("\x1b[2J"));
  ASSERT_TRUE(pty.WaitFor("\x1b[?2026l"));

  size_t mark = pty.Output().size();
  port.Put(2, 5, 'Q');
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pty.Output().find("Q", mark), std::string::npos) << "not told: not looked at";
  port.Changed();
  EXPECT_TRUE(pty.WaitFor("Q\x1b[0m\x1b[?2026l", mark));

  // A resize is heard through the terminal's own signal, asleep as the display is.
  mark = pty.Output().size();
  pty.Resize(70, 20);
  kill(getpid(), SIGWINCH);
  EXPECT_TRUE(pty.WaitFor("at least 80 x 25; this one is 70 x 20", mark));

  pty.Type("a");
  ASSERT_TRUE(Eventually([&] { return port.Sent() == std::vector<uint8_t>{0x1E}; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(port.Sent(), std::vector<uint8_t>{0x1E}) << "the program has not read it yet";
  port.ProgramReads();
  port.ProgramReads();
  EXPECT_TRUE(Eventually([&] { return port.Sent() == std::vector<uint8_t>{0x1E, 0x9E}; }));
  frontEnd.Stop();
}

// Changes told while the display is taking the last notice: none may be lost. A notice that
// came between the display's clearing of its flag and its emptying of the pipe once left the
// flag set with the pipe empty, and from then on every notice was dropped: the screen froze
// while the program ran on (a dialog that took + and - showed nothing more).
TEST(TerminalFrontEnd, NoticesThatComeWhileTheDisplayWakesAreNotLost) {
  testing::FakeTerminal pty(PlainTerminal());
  TellingPort port;
  TerminalFrontEnd frontEnd(port, OptionsFor(pty.slave()));
  ASSERT_TRUE(Ok(frontEnd.Start()));
  ASSERT_TRUE(pty.WaitFor("\x1b[?2026l"));
  // As a dialog redraws as fast as it can: a notice for every cell it writes, in bursts.
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    port.Put(3, 10, static_cast<char>('a' + i % 20));
    port.Changed();
    if (i % 200 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 + 37 * (i % 11)));
  }
  const size_t mark = pty.Output().size();
  port.Put(3, 10, 'Z');
  port.Changed();
  EXPECT_TRUE(pty.WaitFor("Z", mark)) << "the last change was never drawn";
  frontEnd.Stop();
}

}  // namespace
}  // namespace host
