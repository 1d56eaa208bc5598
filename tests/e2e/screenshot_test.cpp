// The `shot` step of a key script: the screen as the VGA shows it, written as a PNG by a run
// without any display.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/display/png_file.h"
#include "status_testing.h"

namespace {

namespace fs = std::filesystem;

struct Shot {
  int width = 0, height = 0;
  std::vector<host::RgbDot> dots;
  // Dots lie row by row, so on a 640-dot-wide screen At(320, 175) reads index 175 * 640 + 320 =
  // 112320. There is no range check: callers assert the size first.
  host::RgbDot At(int x, int y) const { return dots[static_cast<size_t>(y) * width + x]; }
};

// Runs the demo headless with `options` added and reads back the PNG its script wrote.
// `keysBefore` must end in a newline, as the shot step is appended straight to it.
Shot ShotOfTheDemo(const std::string& name, const std::vector<std::string>& options,
                   const std::string& keysBefore = "wait 500\n") {
  const fs::path dir = e2e::TempDir(name);
  const fs::path png = dir / "screen.png";
  e2e::WriteText(dir / "keys.txt", keysBefore + "shot " + png.string() + "\ntap F10\n");
  std::vector<std::string> args = {"--display=none", "--audio=none",
                                   "--keys=" + (dir / "keys.txt").string()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back((fs::path(e2e::SourceDir()) / "samples" / "demo.raw").string());
  const e2e::RunResult run = e2e::RunQuarn(args);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  Shot shot;
  // A failure here is not fatal and still returns the shot, so the callers' ASSERTs on width and
  // height keep them from indexing missing dots.
  EXPECT_TRUE(Ok(host::ReadPng(png.string(), &shot.width, &shot.height, &shot.dots)));
  return shot;
}

TEST(Screenshot, TheDemosMainScreenHasTheDarkerBlueDesktopAndABrightWhiteTopLine) {
  const Shot shot = ShotOfTheDemo("shot_main", {});
  ASSERT_EQ(shot.width, 720);
  ASSERT_EQ(shot.height, 400);
  // The desktop, rows 1-23: palette register 1 is 08h.
  for (int y = 16; y < 23 * 16 + 16; y += 7) {
    // Steps of 7 and 13 share no factor with the 16 by 9 dot cell, so the samples fall on varying
    // places within the cells.
    for (int x = 0; x < 720; x += 13) ASSERT_EQ(shot.At(x, y), 0x000055u) << x << "," << y;
  }
  // The top line: attribute F0h and F9h with bright backgrounds; its first cell is a space.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 18; ++x) ASSERT_EQ(shot.At(x, y), 0xFFFFFFu) << x << "," << y;
  }
  int white = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 720; ++x) white += shot.At(x, y) == 0xFFFFFFu;
  }
  // That is more than 8640 of the line's 11520 dots; the rest is left for its text.
  EXPECT_GT(white, 720 * 16 * 3 / 4) << "the top line is mostly background";
}

TEST(Screenshot, OnAnEgaTheScreenIs640By350) {
  const Shot shot = ShotOfTheDemo("shot_ega", {"--ega"});
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 350);
  // With 14-line rows, 175 / 14 puts this dot in row 12, well inside the desktop.
  EXPECT_EQ(shot.At(320, 175), 0x000055u);
  EXPECT_EQ(shot.At(0, 0), 0xFFFFFFu);
}

TEST(Screenshot, APathThatCannotBeWrittenEndsTheRunWithItsLine) {
  const fs::path dir = e2e::TempDir("shot_bad");
  // The directory `no` is never made, so the shot fails. The script has no F10: the failure itself
  // must end the run.
  e2e::WriteText(dir / "keys.txt", "wait 100\nshot " + (dir / "no" / "such.png").string() + "\n");
  const e2e::RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=none", "--keys=" + (dir / "keys.txt").string(),
                     (fs::path(e2e::SourceDir()) / "samples" / "demo.raw").string()});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // A script that merely runs out also exits with 1, so only this text proves the shot was the
  // cause.
  EXPECT_NE(run.output.find("line 2: cannot write"), std::string::npos) << run.output;
}

}  // namespace
