// A sound device that goes away while quarn plays, through SDL itself: its disk driver writing
// to a full device is taken for a device unplugged, as a USB headset pulled out would be. The
// run goes on in real time without sound, says so once, and ends as usual.
#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
