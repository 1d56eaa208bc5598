// The DOS shell as a user meets it: quarn in tmux, D for the shell, commands in it, F12 there,
// exit, and the sound (written to a WAV file as it plays) measured afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"
#include "tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using e2e::Tmux;

// A slow rising chirp, long enough that backward play over a few seconds does not wrap.
void WriteChirp(const fs::path& path) {
  constexpr double kRate = 1193182.0 / 65 / 2, kSeconds = 6, f0 = 400, f1 = 1600;
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size_t(kSeconds * kRate); ++i) {
    const double t = i / kRate;
    out.put(static_cast<char>(std::lround(
        31.5 + 31.0 * std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * kSeconds))))));
  }
}

void SleepUntil(Clock::time_point start, double seconds) {
  std::this_thread::sleep_until(start + std::chrono::milliseconds(long(seconds * 1000)));
}

TEST(DosShellInTmux, TheShellRunsWhileTheSoundPlaysOnBackwardsAndF12WorksInIt) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const fs::path dir = e2e::TempDir("shell");
  WriteChirp(dir / "chirp.raw");
  const fs::path wavPath = dir / "out.wav";
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  Tmux tmux("env -i TERM=xterm-256color PATH=/usr/bin:/bin HOME=" + dir.string() +
            " SHELL=/bin/sh COMSPEC=/bin/sh bash --norc --noprofile -c '\"" + quarn +
            "\" --audio=wav:" + wavPath.string() + " " + (dir / "chirp.raw").string() +
            "; echo EXIT-$?; sleep 30'");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  // The sound began a little before the screen showed (the file loaded, the sink opened), so
  // the WAV's times run up to a few tenths of a second ahead of these; the windows measured
  // below leave room for that.
  const auto start = Clock::now();

  SleepUntil(start, 3.0);
  tmux.Keys("F6");
  SleepUntil(start, 3.3);
  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", false)) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Type("PS1='inner> '");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("inner> ")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("Quarnelvoxette 2.0"), std::string::npos)
      << "the shell starts on a cleared screen";
  tmux.Type("echo hello-from-the-shell; stty size");
  tmux.Keys("Enter");
  EXPECT_TRUE(tmux.WaitFor("hello-from-the-shell\n30 100")) << tmux.Screen();

  SleepUntil(start, 6.0);
  tmux.Keys("F12");  // the speaker off, from inside the shell
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tmux.Screen().find("~"), std::string::npos)
      << "F12 left a stray character in the shell";
  SleepUntil(start, 7.0);
  tmux.Type("exit");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("BackPlay"), std::string::npos) << "the redraw shows no label";
  SleepUntil(start, 7.5);
  tmux.Keys("F12");  // on again, from the command loop
  SleepUntil(start, 8.5);
  tmux.Keys("F10");
  ASSERT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("Have a nice Velmo !"), std::string::npos);

  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(wavPath.string(), &wav));
  std::vector<double> x;
  for (int16_t s : wav.samples) x.push_back(s / 32768.0);
  auto frequencyAt = [&](double t) {
    const size_t length = 8192;
    const auto spectrum =
        soundtest::AmplitudeSpectrum(x, size_t(t * wav.rate) - length / 2, length);
    const double binHz = double(wav.rate) / length;
    return soundtest::LargestBin(spectrum, binHz, 150, 3000).bin * binHz;
  };
  auto rms = [&](double t0, double t1) {
    double sum = 0;
    for (size_t i = size_t(t0 * wav.rate); i < size_t(t1 * wav.rate); ++i) sum += x[i] * x[i];
    return std::sqrt(sum / ((t1 - t0) * wav.rate));
  };
  ASSERT_GT(x.size(), size_t(8.0 * wav.rate));
  // The WAV's clock is the sound's own, which may drift from the test's on a loaded machine;
  // so find the speaker's silent stretch in it (F12 at 6.0 s, F12 again at 7.5 s) and measure
  // everything else from there.
  const double loud = rms(4.0, 5.5);
  ASSERT_GT(loud, 0.05);
  const double step = 0.02;
  double off = -1, on = -1;
  for (double t = 5.0; t + step < double(x.size()) / wav.rate; t += step) {
    const double level = rms(t, t + step);
    if (off < 0 && level < loud / 1000) off = t;
    if (off >= 0 && level > loud / 10) {
      on = t;
      break;
    }
  }
  ASSERT_GT(off, 0) << "no silence after F12 in the shell";
  ASSERT_GT(on, 0) << "no sound after F12 in the command loop";
  // Off from about a tenth of a second after the first F12 (the level fades out through the
  // DC blocker) until the second: some 1.4 s.
  EXPECT_NEAR(on - off, 1.4, 0.4);
  // Forwards before F6 the chirp rises; in the shell it goes on backwards: it falls, about
  // 200 Hz a second.
  EXPECT_LT(frequencyAt(off - 5.0), frequencyAt(off - 3.6));
  const double f1 = frequencyAt(off - 2.1), f2 = frequencyAt(off - 1.4),
               f3 = frequencyAt(off - 0.7);
  EXPECT_GT(f1, f2 + 60) << f1 << " " << f2 << " " << f3;
  EXPECT_GT(f2, f3 + 60) << f1 << " " << f2 << " " << f3;
  EXPECT_GT(rms(on + 0.1, std::min(on + 0.5, double(x.size()) / wav.rate)), loud / 3);
}

}  // namespace

namespace {

// The demo in a clean environment whose DOS shell is /bin/sh; its exit code is shown after it.
std::string DemoWithAShell(const fs::path& home) {
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  const std::string demo = e2e::SourceDir() + "/samples/demo.raw";
  return "env -i TERM=xterm-256color PATH=/usr/bin:/bin HOME=" + home.string() +
         " COMSPEC=/bin/sh bash --norc --noprofile -c '\"" + quarn + "\" --audio=none \"" + demo +
         "\"; echo EXIT-$?; sleep 30'";
}

TEST(DosShellInTmux, AShellThatIsKilledEndsTheShellLikeAnExit) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(DemoWithAShell(e2e::TempDir("shellkill")));
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", false)) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Type("kill -KILL $$");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  tmux.Keys("F10");
  EXPECT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
}

// A full-screen program in the shell that ends without turning off the modes it set (mouse and
// focus reports, application cursor keys and keypad): back on quarn's screen they are off, so
// a click is not typed into the program, and after the run the user's shell has them off too.
TEST(DosShellInTmux, ModesThatAProgramInTheShellLeftOnAreTurnedOffWhenTheScreenComesBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(DemoWithAShell(e2e::TempDir("shellmodes")));
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  const std::string modes = "#{mouse_any_flag}#{mouse_sgr_flag}#{keypad_cursor_flag}#{keypad_flag}";
  ASSERT_EQ(tmux.Format(modes), "0000");
  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", false)) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Type(R"(printf '\033[?1002h\033[?1006h\033[?1004h\033[?1h\033='; exit)");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  EXPECT_EQ(tmux.Format(modes), "0000") << "on quarn's screen";
  tmux.Keys("F10");
  ASSERT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
  EXPECT_EQ(tmux.Format(modes), "0000") << "after the run";
}

// xterm's modifyOtherKeys, which Vim turns on, left on by a program in the shell: after the run
// the user's shell would get Ctrl-C and Ctrl-D as escape sequences. tmux with extended-keys on
// plays such a terminal: C-Enter then comes as CSI 13;5u, and as a plain Enter once it is off.
TEST(DosShellInTmux, ModifyOtherKeysThatAProgramInTheShellLeftOnIsOffAfterTheRun) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const fs::path home = e2e::TempDir("shellkeys");
  Tmux tmux("env -i TERM=xterm-256color PATH=/usr/bin:/bin HOME=" + home.string() +
            " COMSPEC=/bin/sh bash --norc --noprofile");
  tmux.Run("set -g extended-keys on");
  tmux.Type("PS1='ready> '; \"" + e2e::BinaryDir() + "/src/quarn\" --audio=none \"" +
            e2e::SourceDir() + "/samples/demo.raw\"; echo EXIT-$?");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", false)) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Type(R"(printf '\033[>4;2m'; exit)");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  tmux.Keys("F10");
  ASSERT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
  tmux.Type("cat -v");
  tmux.Keys("Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tmux.Keys("C-Enter");
  tmux.Type("typed");
  ASSERT_TRUE(tmux.WaitFor("typed")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("^["), std::string::npos) << tmux.Screen();
  tmux.Keys("C-c");
}

// Whether the cell where `text` starts is in the line-drawing set, as tmux's capture with its
// attributes (-e) tells it: SO where the set starts, SI where it ends.
bool InLineDrawing(const std::string& captured, const std::string& text) {
  const size_t at = captured.find(text);
  if (at == std::string::npos) return false;
  const size_t on = captured.rfind('\x0e', at), off = captured.rfind('\x0f', at);
  return on != std::string::npos && (off == std::string::npos || off < on);
}

// Runs a program in the DOS shell that prints `left` (printf's escapes) and leaves the shell;
// whether the program's screen came back.
bool LeaveInTheShell(Tmux& tmux, const char* left) {
  tmux.Keys("d");
  if (!tmux.WaitFor("Quarnelvoxette 2.0", false)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Type(std::string("printf '") + left + "'; exit");
  tmux.Keys("Enter");
  if (!tmux.WaitFor("Quarnelvoxette 2.0")) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

// A curses program in the shell killed in the middle of a frame leaves the line-drawing set on
// (ESC ( 0, or SO with G1 holding it): quarn's screen, and after the run the user's shell, would
// show every letter as a line piece.
TEST(DosShellInTmux, LineDrawingThatAProgramInTheShellLeftOnIsOffWhenTheScreenComesBack) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(DemoWithAShell(e2e::TempDir("shellcharset")));
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  for (const char* left : {R"(\033(0)", R"(\033)0\016)"}) {
    SCOPED_TRACE(left);
    ASSERT_TRUE(LeaveInTheShell(tmux, left)) << tmux.Screen();
    EXPECT_FALSE(InLineDrawing(tmux.Capture(), "File:")) << tmux.Capture();
  }
  tmux.Keys("F10");
  ASSERT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
  EXPECT_FALSE(InLineDrawing(tmux.Capture(), "EXIT-0")) << tmux.Capture();
}

// A full-screen program in the shell killed in the middle of its work may leave insert mode on
// (curses turns it on to insert characters) or scrolling margins with origin mode: every cell
// the program's screen then changed would push the rest of its row aside, or the whole screen
// would be drawn inside the margins, for the rest of the run and past a redraw (key 7).
TEST(DosShellInTmux, InsertModeAndMarginsThatAProgramInTheShellLeftDoNotBendTheScreen) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(DemoWithAShell(e2e::TempDir("shellinsert")));
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  // The menus change cells in the middle of rows, where insert mode shows.
  auto menus = [&tmux] {
    tmux.Keys("Escape");
    EXPECT_TRUE(tmux.WaitFor("PlayMode")) << tmux.Screen();
    tmux.Keys("Right");
    EXPECT_TRUE(tmux.WaitFor("Load Data")) << tmux.Screen();
    tmux.Keys("Right");
    EXPECT_TRUE(tmux.WaitFor("High Quality")) << tmux.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string screen = tmux.Screen();
    tmux.Keys("Escape");
    EXPECT_TRUE(tmux.WaitFor("PlayMode", false)) << tmux.Screen();
    return screen;
  };
  const std::string expected = menus();
  for (const char* left : {R"(\033[4h)", R"(\033[3;12r\033[?6h)"}) {
    SCOPED_TRACE(left);
    ASSERT_TRUE(LeaveInTheShell(tmux, left)) << tmux.Screen();
    EXPECT_EQ(menus(), expected);
  }
  tmux.Keys("F10");
  EXPECT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
}

}  // namespace
