// quarn --display=window under a private X server, typed at with xdotool: what the window
// shows after each step is, dot for dot, the `shot` of the same state from a headless run of
// the same keys; F10 and closing the window both end the run cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "host/display/png_file.h"
#include "sound/sound_fixtures.h"
#include "status_testing.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> dots;
};

Picture LoadPng(const fs::path& path) {
  Picture p;
  EXPECT_TRUE(Ok(host::ReadPng(path.string(), &p.width, &p.height, &p.dots)));
  return p;
}

// How many window pixels differ from `want` scaled by across x down at (x0, y0), the rest of
// the window black (the border of mode 3).
int Differences(const xtest::Capture& got, const Picture& want, int across, int down, int x0,
                int y0) {
  if (got.width == 0) return -1;
  int differ = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      const int px = x - x0, py = y - y0;
      const bool inside = px >= 0 && py >= 0 && px < want.width * across && py < want.height * down;
      const uint32_t expected =
          inside ? want.dots[static_cast<size_t>(py / down) * want.width + px / across] : 0;
      differ += got.At(x, y) != expected;
    }
  }
  return differ;
}

// Seconds of sound in the recording of `wav` still being written (under its temporary name
// beside it), 0 while there is none.
double SecondsBeingRecorded(const fs::path& wav) {
  const std::string temporary = "." + wav.filename().string() + ".";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(wav.parent_path(), ec)) {
    soundtest::WavFile file;
    if (e.path().filename().string().rfind(temporary, 0) == 0 &&
        soundtest::ReadWav(e.path().string(), &file) && file.rate > 0)
      return double(file.samples.size()) / file.rate;
  }
  return 0;
}

// Waits until the recording of `wav` holds at least `seconds` of sound, and says how much it
// holds. A loaded machine runs the board slower than the wall clock (the time it could not
// keep up with is lost, as on a sound card), so a stretch of wall time does not say how much
// has been recorded.
double WaitForRecording(const fs::path& wav, double seconds) {
  double recorded = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       (recorded = SecondsBeingRecorded(wav)) < seconds &&
       std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  return recorded;
}

// Ends a quarn that a failed test left running.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0) xtest::WaitExit(pid, 0ms);
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::TempDir("window");
    demo_ = (fs::path(e2e::SourceDir()) / "samples" / "demo.raw").string();
  }

  // The states' pictures from a headless run of the same keys.
  void MakeReferences() {
    const std::string script =
        "wait 500\nshot " + Ref("main") +
        "\n"
        "tap F6\nwait 300\nshot " +
        Ref("backplay") +
        "\n"
        "tap Escape\nwait 300\ntap Right\nwait 200\ntap Down\nwait 200\nshot " +
        Ref("menu") +
        "\n"
        "tap Escape\nwait 300\nshot " +
        Ref("menu_closed") +
        "\n"
        "tap F4\nwait 300\npress KP+\nwait 5000\nrelease KP+\nwait 300\nshot " +
        Ref("speed") +
        "\n"
        "tap Escape\nwait 300\ntap F10\n";
    e2e::WriteText(dir_ / "keys.txt", script);
    const e2e::RunResult run = e2e::RunQuarn(
        {"--display=none", "--audio=none", "--keys=" + (dir_ / "keys.txt").string(), demo_});
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  std::string Ref(const std::string& name) const { return (dir_ / (name + ".png")).string(); }

  pid_t StartWindow(xtest::XSession& x, const std::vector<std::string>& extra = {},
                    const std::string& file = "",
                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {e2e::BinaryDir() + "/src/quarn", "--display=window"};
    bool audio = false;
    for (const std::string& e : extra) audio = audio || e.rfind("--audio=", 0) == 0;
    if (!audio) argv.push_back("--audio=none");
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.empty() ? demo_ : file);
    return xtest::Spawn(x.Name(), argv, (dir_ / "quarn.log").string(), environment);
  }

  // Waits until the window shows `want` (scaled), and says how far it was when time ran out.
  void ExpectShows(xtest::XSession& x, unsigned long window, const std::string& name,
                   int across = 1, int down = 1, int x0 = 0, int y0 = 0) {
    const Picture want = LoadPng(Ref(name));
    int differ = -1;
    xtest::Capture got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && x.Ok()) {
      got = x.Grab(window);
      differ = Differences(got, want, across, down, x0, y0);
      if (differ == 0) break;
      std::this_thread::sleep_for(50ms);
    }
    if (differ != 0 && got.width > 0) {
      // What the window showed instead, to look at.
      EXPECT_TRUE(Ok(host::WritePng(Ref("window_" + name), got.width, got.height, got.dots)));
    }
    EXPECT_EQ(differ, 0) << "window pixels unlike the shot of state '" << name
                         << "' (the window's: " << Ref("window_" + name) << ")";
  }

  std::string Log() const { return e2e::ReadBytes(dir_ / "quarn.log"); }

  // Types D and waits up to 5 s for what the window shows then, since the shell needs a
  // terminal: its notice, white on red, over the cleared (black) text screen. Whether it came.
  static bool ShellNoticeShown(xtest::XSession& x, unsigned long window) {
    x.Xdotool("key d");
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline && x.Ok();) {
      const xtest::Capture c = x.Grab(window);
      if (c.width == 720 && c.At(150, 180) == 0xAA0000u && c.At(360, 380) == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir_;
  std::string demo_;
};

TEST_F(WindowTest, KeysFromXdotoolGiveTheSameScreensAsAHeadlessRunAndF10EndsIt) {
  MakeReferences();
  xtest::XSession x(1600, 1300);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x, {"--aspect=crt"});
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  // The title names the file.
  EXPECT_EQ(x.Title(window), "quarn: " + demo_);
  x.Focus(window);

  // 90 % of a 1600 x 1300 desktop (1440 x 1170) holds no near-4:3 pair of whole factors (2 x 3
  // wants 1200 lines): square dots, two window pixels each way.
  ExpectShows(x, window, "main", 2, 2);
  x.Xdotool("key F6");
  ExpectShows(x, window, "backplay", 2, 2);
  x.Xdotool("key Escape");
  x.Xdotool("key Right");
  x.Xdotool("key Down");
  ExpectShows(x, window, "menu", 2, 2);
  x.Xdotool("key Escape");
  ExpectShows(x, window, "menu_closed", 2, 2);
  x.Xdotool("key F4");
  x.Xdotool("keydown KP_Add");
  ExpectShows(x, window, "speed", 2, 2);
  x.Xdotool("keyup KP_Add");

  // A larger window: 2 x 3 window pixels a dot, near 4:3, centred on the border colour.
  x.Resize(window, 1600, 1250);
  ExpectShows(x, window, "speed", 2, 3, 80, 25);

  x.Xdotool("key Escape");
  x.Xdotool("key F10");
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 0) << Log();
  guard.pid = 0;
  EXPECT_NE(Log().find("Have a nice Velmo !"), std::string::npos) << Log();
}

// With no window manager nobody acts on a request for full screen: SDL took the window for the
// size of the screen all the same and drew for it, so that only a corner of the picture showed,
// and after F11 again too. The window now covers the screen itself, and comes back as it was.
TEST_F(WindowTest, F11WithoutAWindowManagerFillsTheScreenAndComesBack) {
  MakeReferences();
  xtest::XSession x(1600, 1300);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x);
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  x.Focus(window);
  ExpectShows(x, window, "main", 2, 2);

  x.Xdotool("key F11");
  // The screen's 1600 x 1300 take 2 x 3 window pixels a dot, centred.
  ExpectShows(x, window, "main", 2, 3, 80, 50);
  const xtest::Capture full = x.Grab(window, 0, 0);
  EXPECT_EQ(full.width, 1600);
  EXPECT_EQ(full.height, 1300);

  x.Xdotool("key F11");
  ExpectShows(x, window, "main", 2, 2);
  const xtest::Capture back = x.Grab(window, 0, 0);
  EXPECT_EQ(back.width, 1440);
  EXPECT_EQ(back.height, 800);

  x.Xdotool("key F10");
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 0) << Log();
  guard.pid = 0;
}

// D asks for the DOS shell, which needs a terminal: the window says so over the picture (white
// on red) while the program waits; closing the window then still ends the run at once.
TEST_F(WindowTest, ClosingTheWindowEndsTheRunAtOnceAndCleanly) {
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x);
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  x.Focus(window);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ShellNoticeShown(x, window)) << "no notice about the shell";
  const auto closed = std::chrono::steady_clock::now();
  x.Close(window);
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 0) << Log();
  guard.pid = 0;
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 2s);
  // The program did not get to say goodbye; nothing else was said either.
  EXPECT_EQ(Log(), "");
}

// While the window says that the shell needs a terminal, the VGA shows the cleared text mode
// with the shell's cursor at the top left, blinking at the VGA's pace (every 8 frames at 70 Hz,
// 114 ms). Without a sound card the machine's clock runs up to a second ahead of the wall clock
// while the program waits, in jumps: a blink taken from it stood still for a second at a time.
TEST_F(WindowTest, TheCursorBlinksAtTheVgasPaceWithoutASoundCard) {
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x);
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  x.Focus(window);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(ShellNoticeShown(x, window)) << "no notice about the shell";
  // The cursor: scan lines 13 and 14 of the cell at column 0, row 0.
  auto cursorShown = [&](const xtest::Capture& c) { return c.At(0, 13) != 0 && c.At(0, 14) != 0; };
  // Well inside the notice's 4 s: 1.2 s hold about 10 changes of the cursor. Only the cell is
  // read: a picture of the whole window takes long enough on a loaded machine (a sixth of a
  // second under ThreadSanitizer) to miss changes, or to see the cursor in step with its blink.
  int changes = 0, grabs = 0;
  bool last = cursorShown(x.Grab(window, 1, 16));
  for (auto end = std::chrono::steady_clock::now() + 1200ms; std::chrono::steady_clock::now() < end;
       ++grabs) {
    const bool shown = cursorShown(x.Grab(window, 1, 16));
    changes += shown != last;
    last = shown;
    std::this_thread::sleep_for(15ms);
  }
  EXPECT_GE(changes, 4) << "in " << grabs << " pictures";
  x.Close(window);
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 0) << Log();
  guard.pid = 0;
}

// The sound file a named pipe whose writer sends nothing: the program waits at its open, and
// closing the window ends the run there as at any other moment, with nothing recorded.
TEST_F(WindowTest, ClosingTheWindowEndsARunHeldAtASilentPipe) {
  const fs::path fifo = dir_ / "sound", wav = dir_ / "held.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, a FIFO opens at once: a writer that stays silent.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x, {"--audio=wav:" + wav.string()}, fifo.string());
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  std::this_thread::sleep_for(500ms);
  x.Close(window);
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 0) << Log();
  guard.pid = 0;
  close(writer);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
      << "the pipe and the log only";
}

// A stop signal ends a windowed run as it ends every other: the window goes, the status is the
// signal's. A sound device that cannot be opened is said in the title, as in a terminal's.
TEST_F(WindowTest, SigtermClosesTheWindowAndEndsWithTheSignalsStatus) {
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x, {"--audio=auto"}, "", {"SDL_AUDIODRIVER=no-such-driver"});
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  std::string title;
  for (int i = 0; i < 100 && title.find("no sound") == std::string::npos; ++i) {
    title = x.Title(window);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(title.rfind("quarn: " + demo_ + "; no sound: ", 0), 0u) << title;
  kill(quarn, SIGTERM);
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 128 + SIGTERM) << Log();
  guard.pid = 0;
  EXPECT_EQ(x.FindWindow("quarn: ", 200ms), 0u);
}

// A desktop that goes away (its X server ends) ends the run as a hang-up does, in order: Xlib
// would otherwise exit at once from inside SDL and leave the recording under its temporary name.
TEST_F(WindowTest, ADisplayThatGoesAwayEndsTheRunInOrderAndKeepsTheRecording) {
  const fs::path wav = dir_ / "gone.wav";
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x, {"--audio=wav:" + wav.string()});
  ChildGuard guard{quarn};
  ASSERT_NE(x.FindWindow("quarn: ", 20s), 0u) << Log();
  const double before = WaitForRecording(wav, 0.4);
  ASSERT_GE(before, 0.4) << Log();
  x.EndServer();
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 128 + SIGHUP) << Log();
  guard.pid = 0;
  EXPECT_NE(Log().find("quarn: the window's display went away"), std::string::npos) << Log();
  soundtest::WavFile file;
  ASSERT_TRUE(soundtest::ReadWav(wav.string(), &file)) << Log();
  EXPECT_GT(double(file.samples.size()) / file.rate, 0.4);
  EXPECT_GE(double(file.samples.size()) / file.rate, before) << "what was on the disk is kept";
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().rfind(".gone.wav.", 0), 0u) << entry.path();
}

// A desktop that stops answering holds the window's thread in Xlib until it answers again,
// perhaps never: a stop meanwhile finishes the recording and ends the run, the window left to
// the server. The run used to wait for the server, and the second signal a user then sent
// (which ends quarn at once) left the recording under its temporary name.
TEST_F(WindowTest, AStopWhileTheDesktopDoesNotAnswerEndsTheRunWithTheRecording) {
  const fs::path wav = dir_ / "frozen.wav";
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x, {"--audio=wav:" + wav.string()});
  ChildGuard guard{quarn};
  ASSERT_NE(x.FindWindow("quarn: ", 20s), 0u) << Log();
  const double before = WaitForRecording(wav, 0.4);
  ASSERT_GE(before, 0.4) << Log();
  x.Freeze();
  kill(quarn, SIGTERM);
  const int status = xtest::WaitExit(quarn, 10s);
  x.Thaw();
  guard.pid = 0;
  EXPECT_EQ(status, 128 + SIGTERM) << Log();
  EXPECT_NE(Log().find("quarn: the window's display does not answer"), std::string::npos) << Log();
  soundtest::WavFile file;
  ASSERT_TRUE(soundtest::ReadWav(wav.string(), &file)) << Log();
  EXPECT_GT(double(file.samples.size()) / file.rate, 0.4);
  EXPECT_GE(double(file.samples.size()) / file.rate, before) << "what was on the disk is kept";
}

// The sound is the board's, not the window's: hidden, the window draws nothing, and the speaker
// goes on (a square wave that fills every second of the WAV, the hidden ones too).
TEST_F(WindowTest, TheSoundPlaysOnWhileTheWindowIsHidden) {
  const fs::path tone = dir_ / "tone.raw";
  std::string bytes;
  for (int i = 0; i < 9178; ++i) bytes += static_cast<char>((i / 9) % 2 == 0 ? 0 : 63);
  e2e::WriteText(tone, bytes);
  const fs::path wav = dir_ / "hidden.wav";
  xtest::XSession x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  const pid_t quarn = StartWindow(x, {"--audio=wav:" + wav.string()}, tone.string());
  ChildGuard guard{quarn};
  const unsigned long window = x.FindWindow("quarn: ", 20s);
  ASSERT_NE(window, 0u) << Log();
  const double shown = WaitForRecording(wav, 0.4);
  ASSERT_GE(shown, 0.4) << Log();
  x.Hide(window);
  // A board held up by the hidden window would record no more.
  EXPECT_GE(WaitForRecording(wav, shown + 1.4), shown + 1.4) << "recorded while hidden";
  x.Show(window);
  x.Close(window);
  EXPECT_EQ(xtest::WaitExit(quarn, 10s), 0) << Log();
  guard.pid = 0;

  soundtest::WavFile file;
  ASSERT_TRUE(soundtest::ReadWav(wav.string(), &file)) << Log();
  const double seconds = double(file.samples.size()) / file.rate;
  EXPECT_GT(seconds, 1.8);
  // Every tenth of a second after the start is loud.
  for (double t = 0.2; t + 0.1 < seconds; t += 0.1) {
    double sum = 0;
    const size_t a = static_cast<size_t>(t * file.rate),
                 b = static_cast<size_t>((t + 0.1) * file.rate);
    for (size_t i = a; i < b; ++i) sum += double(file.samples[i]) * file.samples[i];
    EXPECT_GT(std::sqrt(sum / double(b - a)) / 32768.0, 0.05) << "at " << t << " s";
  }
}

}  // namespace
