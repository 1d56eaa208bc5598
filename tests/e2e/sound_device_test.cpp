// A sound device that goes away while quarn plays, through SDL itself: its disk driver writing
// to a full device is taken for a device unplugged, as a USB headset pulled out would be. The
// run goes on in real time without sound, says so once, and ends as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SoundDevice, ADeviceThatGoesAwayIsToldOnceAndTheRunGoesOn) {
  const fs::path dir = e2e::TempDir("device-gone");
  e2e::WriteText(dir / "keys.txt", "wait 3000\ntap F6\nwait 500\ntap F10\n");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=auto", "--keys=" + (dir / "keys.txt").string(),
                     e2e::SourceDir() + "/samples/demo.raw"},
                    30);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_EQ(
      Count(run.output,
            "quarn: the sound device went away; playing on without sound, and trying it again\n"),
      1u)
      << run.output;
  // Real time all along: the script's 3.5 s, neither hurried nor held up.
  EXPECT_GT(seconds, 3.4);
  EXPECT_LT(seconds, 10);
}

// The disk driver writing into a pipe that is open but never read: its thread blocks in a
// write, the device stalls and is left alone with its stream still full. The run still ends
// when the program does; exit()'s flush of that stream used to wait for the reader for ever.
TEST(SoundDevice, ARunWhoseDeviceStalledInAWriteStillEnds) {
  const fs::path dir = e2e::TempDir("device-stalled");
  const fs::path fifo = dir / "never-read";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is there and takes nothing.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Past the 5 s after which a silent device is given up.
  e2e::WriteText(dir / "keys.txt", "wait 6500\ntap F10\n");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  const e2e::RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=auto", "--keys=" + (dir / "keys.txt").string(),
                     e2e::SourceDir() + "/samples/demo.raw"},
                    20);
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  close(reader);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("quarn: the sound device went away"), std::string::npos) << run.output;
}

// A device that opens and then takes nothing (the disk driver waiting 100 s between its
// buffers, as a sound server that stopped would): the program's end is not held up by closing
// it, which would wait for the device; it used to be, for as long as the device slept.
TEST(SoundDevice, ARunEndsAtOnceWhenItsDeviceTakesNothing) {
  const fs::path dir = e2e::TempDir("device-asleep");
  e2e::WriteText(dir / "keys.txt", "wait 1500\ntap F10\n");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "100000", 1);
  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=auto", "--keys=" + (dir / "keys.txt").string(),
                     e2e::SourceDir() + "/samples/demo.raw"},
                    30);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unsetenv("SDL_DISKAUDIODELAY");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_LT(seconds, 10);
}

}  // namespace
