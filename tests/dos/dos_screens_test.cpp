// The screens of QUARN.EXE as DOSBox's VGA draws them (machine=vgaonly: 9-dot cells, the IBM
// character set), against the `shot` of the same states on the virtual PC. DOSBox draws into
// a 16-bit (RGB565) surface and its screenshots (Ctrl+F5) widen that again; with our colours
// passed through the same, the pictures are identical dot for dot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox.h"
#include "host/display/png_file.h"
#include "status_testing.h"

namespace dostest {
namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<host::RgbDot> dots;
};

Picture Load(const fs::path& path) {
  Picture p;
  EXPECT_TRUE(Ok(host::ReadPng(path.string(), &p.width, &p.height, &p.dots)));
  return p;
}

// A colour as DOSBox's screenshot of its 16-bit surface gives it back: 5, 6 and 5 bits,
// widened by repeating their top bits (its capture code's (v * 0x21) >> 2 and (v * 0x41) >> 4).
host::RgbDot ThroughRgb565(host::RgbDot c) {
  const uint32_t r = (c >> 16 & 0xFF) >> 3, g = (c >> 8 & 0xFF) >> 2, b = (c & 0xFF) >> 3;
  return ((r * 0x21) >> 2) << 16 | ((g * 0x41) >> 4) << 8 | ((b * 0x21) >> 2);
}

// The first dot that differs, as text, and how many do; "" when none.
std::string Compare(const Picture& dosbox, const Picture& ours) {
  if (dosbox.width != ours.width || dosbox.height != ours.height) {
    return "DOSBox's picture is " + std::to_string(dosbox.width) + " x " +
           std::to_string(dosbox.height) + ", ours " + std::to_string(ours.width) + " x " +
           std::to_string(ours.height);
  }
  int differ = 0;
  std::ostringstream first;
  for (size_t i = 0; i < ours.dots.size(); ++i) {
    const host::RgbDot want = ThroughRgb565(ours.dots[i]);
    if (dosbox.dots[i] == want) continue;
    if (differ++ == 0) {
      first << std::hex << "at (" << std::dec << i % ours.width << ", " << i / ours.width
            << ") DOSBox has " << std::hex << dosbox.dots[i] << ", ours " << want;
    }
  }
  return differ == 0 ? "" : std::to_string(differ) + " dots differ, the first " + first.str();
}

TEST(DosScreens, MainScreenMenuSpeedDialogAndVersionPageAreDosboxsDotForDot) {
  DosBox box("screens");
  box.SetMachine("vgaonly");
  box.Put(TestQuarnExe(), "QUARN.EXE");
  box.Put(fs::path(QUARN_SOURCE_DIR) / "samples" / "demo.raw", "DEMO.RAW");

  // The virtual PC: the same keys, a shot at each state.
  const char* kStates[] = {"main", "menu", "speed", "version"};
  auto ours = [&](const std::string& state) { return box.Dir() / ("ours_" + state + ".png"); };
  std::ofstream(box.Dir() / "states.keys")
      << "wait 500\nshot " << ours("main").string() << "\n"
      << "tap Escape\nwait 300\nshot " << ours("menu").string() << "\ntap Escape\nwait 300\n"
      << "tap F4\nwait 300\nshot " << ours("speed").string() << "\ntap Escape\nwait 300\n"
      << "tap 6\nwait 300\nshot " << ours("version").string() << "\ntap Escape\nwait 300\n"
      << "tap F10\n";
  ASSERT_EQ(RunCommand({LinuxQuarn().string(), "--display=none", "--audio=none",
                        "--keys=" + (box.Dir() / "states.keys").string(), "DEMO.RAW"},
                       {}, box.Dir() / "linux.log", 60, box.Drive()),
            0);

  // DOSBox: the test build writes DUMPn.BIN on F11 when the program reads the key, so each
  // state has been drawn when that file appears; then DOSBox's own screenshot.
  box.Start({"QUARN DEMO.RAW"});
  ASSERT_TRUE(box.WaitForFile("READY.TXT")) << box.Log();
  std::vector<fs::path> shots;
  auto shoot = [&](int dump) {
    box.Tap("F11");
    ASSERT_TRUE(box.WaitForFile("DUMP" + std::to_string(dump) + ".BIN")) << box.Log();
    const fs::path shot = box.Screenshot();
    ASSERT_FALSE(shot.empty()) << "no screenshot from DOSBox";
    shots.push_back(shot);
  };
  shoot(0);
  box.Tap("Escape");
  shoot(1);
  box.Tap("Escape");
  box.Tap("F4");
  shoot(2);
  box.Tap("Escape");
  box.Tap("6");
  shoot(3);
  box.Tap("Escape");
  box.Tap("F10");
  EXPECT_TRUE(box.WaitForEnd());
  ASSERT_EQ(shots.size(), 4u);

  for (size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(Compare(Load(shots[i]), Load(ours(kStates[i]))), "") << kStates[i];
  }
}

// The main screen as DOSBox shows it, of QUARN started right after a program that set a video
// mode (none: from DOS's own mode 3).
Picture MainScreenAfter(const std::string& name, int mode) {
  DosBox box(name);
  box.Put(TestQuarnExe(), "QUARN.EXE");
  box.Put(fs::path(QUARN_SOURCE_DIR) / "samples" / "demo.raw", "DEMO.RAW");
  std::vector<std::string> batch;
  if (mode >= 0) {
    // mov ax,00xxh; int 10h; mov ax,4C00h; int 21h
    box.PutBytes("SETMODE.COM", {0xB8, static_cast<uint8_t>(mode), 0x00, 0xCD, 0x10, 0xB8, 0x00,
                                 0x4C, 0xCD, 0x21});
    batch.push_back("SETMODE");
  }
  batch.push_back("QUARN DEMO.RAW");
  box.Start(batch);
  Picture picture;
  EXPECT_TRUE(box.WaitForFile("READY.TXT")) << box.Log();
  box.Tap("F11");
  EXPECT_TRUE(box.WaitForFile("DUMP0.BIN")) << box.Log();
  const fs::path shot = box.Screenshot();
  EXPECT_FALSE(shot.empty()) << "no screenshot from DOSBox";
  if (!shot.empty()) picture = Load(shot);
  box.Tap("F10");
  EXPECT_TRUE(box.WaitForEnd());
  return picture;
}

TEST(DosScreens, StartedFromAnotherVideoModeTheMainScreenIsTheSame) {
  const Picture fromText = MainScreenAfter("mode3", -1);
  ASSERT_GT(fromText.width, 0);
  for (int mode : {0x01, 0x13}) {  // 40 x 25 text, 320 x 200 graphics
    const Picture picture = MainScreenAfter("mode" + std::to_string(mode), mode);
    EXPECT_EQ(picture.width, fromText.width) << "mode " << mode;
    EXPECT_EQ(picture.height, fromText.height) << "mode " << mode;
    EXPECT_TRUE(picture.dots == fromText.dots) << "mode " << mode;
  }
}

}  // namespace
}  // namespace dostest
