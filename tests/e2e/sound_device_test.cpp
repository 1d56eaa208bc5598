// The sound card through SDL itself, its disk driver standing in for a device that misbehaves:
// writing to a full device is taken for a device unplugged, as a USB headset pulled out would
// be; writing into a pipe nobody reads, or sleeping between buffers, for a device that stalls.
// The run goes on in real time without sound, says so once, and ends as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct TimedRun {
  e2e::RunResult run;
  double seconds = 0;
};

// quarn headless on SDL's disk driver, set up by these SDL_DISKAUDIO* variables, typing the
// key script `keys` at the demo sound.
TimedRun RunOnTheDiskDriver(const std::string& name, const std::string& keys,
                            const std::vector<std::pair<std::string, std::string>>& settings) {
  const fs::path dir = e2e::TempDir(name);
  e2e::WriteText(dir / "keys.txt", keys);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  for (const auto& [variable, value] : settings) setenv(variable.c_str(), value.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  TimedRun timed;
  timed.run =
      e2e::RunQuarn({"--display=none", "--audio=auto", "--keys=" + (dir / "keys.txt").string(),
                     e2e::SourceDir() + "/samples/demo.raw"},
                    30);
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& setting : settings) unsetenv(setting.first.c_str());
  unsetenv("SDL_AUDIODRIVER");
  return timed;
}

TEST(SoundDevice, ADeviceThatGoesAwayIsToldOnceAndTheRunGoesOn) {
  const TimedRun timed = RunOnTheDiskDriver("device-gone", "wait 3000\ntap F6\nwait 500\ntap F10\n",
                                            {{"SDL_DISKAUDIOFILE", "/dev/full"}});
  const e2e::RunResult& run = timed.run;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_EQ(
      Count(run.output,
            "quarn: the sound device went away; playing on without sound, and trying it again\n"),
      1u)
      << run.output;
  // Each retry fails as soon as it has begun: none is told as the sound back.
  EXPECT_EQ(Count(run.output, "plays again"), 0u) << run.output;
  // Real time all along: the script's 3.5 s, neither hurried nor held up.
  EXPECT_GT(timed.seconds, 3.4);
  EXPECT_LT(timed.seconds, 10);
}

// The disk driver writing into a pipe that is open but never read: its thread blocks in a
// write, the device stalls and is left alone with its stream still full. The run still ends
// when the program does; exit()'s flush of that stream used to wait for the reader for ever.
TEST(SoundDevice, ARunWhoseDeviceStalledInAWriteStillEnds) {
  const fs::path fifo = e2e::TempDir("device-stalled-pipe") / "never-read";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is there and takes nothing.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Past the 5 s after which a silent device is given up.
  const TimedRun timed = RunOnTheDiskDriver("device-stalled", "wait 6500\ntap F10\n",
                                            {{"SDL_DISKAUDIOFILE", fifo.string()}});
  close(reader);
  const e2e::RunResult& run = timed.run;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("quarn: the sound device went away"), std::string::npos) << run.output;
}

// A device that opens and then takes nothing (the disk driver waiting 100 s between its
// buffers, as a sound server that stopped would): the program's end is not held up by closing
// it, which would wait for the device; it used to be, for as long as the device slept.
TEST(SoundDevice, ARunEndsAtOnceWhenItsDeviceTakesNothing) {
  const TimedRun timed =
      RunOnTheDiskDriver("device-asleep", "wait 1500\ntap F10\n",
                         {{"SDL_DISKAUDIOFILE", "/dev/null"}, {"SDL_DISKAUDIODELAY", "100000"}});
  const e2e::RunResult& run = timed.run;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_LT(timed.seconds, 10);
}

// The disk driver opening a pipe that nobody opens for reading: SDL waits in the opening for
// ever, as for a sound server that does not answer. A stop signal meanwhile ends quarn at once
// by that signal; it used to be taken only once the device had opened, that is never.
TEST(SoundDevice, AStopWhileTheDeviceCannotOpenEndsQuarnAtOnce) {
  const fs::path dir = e2e::TempDir("device-never-opens");
  const fs::path fifo = dir / "no-reader";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  const pid_t quarn = e2e::StartQuarn(
      {"--display=none", "--audio=auto", e2e::SourceDir() + "/samples/demo.raw"}, dir / "log");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kill(quarn, SIGTERM);
  const int status = e2e::WaitStatus(quarn, 5);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << "status " << status << ": " << e2e::ReadBytes(dir / "log");
}

// Seconds of CPU that process `pid` has used so far (user and system), from /proc.
double CpuSeconds(pid_t pid) {
  const std::string stat = e2e::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  // After the name in parentheses: the state, then fields 4 to 13, then utime and stime.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// A player in the background with its output closed (`quarn --display=none song.raw >&- 2>&-
// &`): the stop signals' pipe took descriptors 1 and 2, so every line for standard error (SDL's
// disk driver writes one as it opens; ALSA's library writes them while SDL looks for a device)
// woke the run, and it spun a core for as long as it played. It sleeps as it does otherwise.
TEST(SoundDevice, APlayerStartedWithItsOutputClosedSleepsWhileItPlays) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  const std::string sound = e2e::SourceDir() + "/samples/demo.raw";
  const pid_t child = fork();
  if (child == 0) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT}) signal(sig, SIG_DFL);
    dup2(open("/dev/null", O_RDONLY), 0);
    close(1);
    close(2);
    execl(quarn.c_str(), quarn.c_str(), "--display=none", "--audio=auto", sound.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const double before = CpuSeconds(child);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double used = CpuSeconds(child) - before;
  kill(child, SIGTERM);
  const int status = e2e::WaitStatus(child, 10);
  // Playing takes a few hundredths of a second of CPU in 2 s; the spin took all of them.
  EXPECT_LT(used, 0.5);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace
