// QUARN.EXE's screens in DOSBox, byte for byte those of quarn on the virtual PC after the same
// keys: text page 0 as the test build writes it on F11, against the key script's dumps. Only
// states that do not depend on how long a key was held are compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosbox.h"

namespace dostest {
namespace {

struct Step {
  std::string quarnKey;    // the key script's name
  std::string xdotoolKey;  // the X key that DOSBox turns into the same scan code
  std::string what;
};

// The first state is the main screen as loaded; each step's keys lead to the next.
const std::vector<std::vector<Step>> kSteps = {
    {},
    {{"Escape", "Escape", "the menu bar, About open"}},
    {{"Right", "Right", "the File menu"}},
    {{"Escape", "Escape", ""}, {"F4", "F4", "the speed and volume dialog"}},
    {{"Escape", "Escape", ""}, {"4", "4", "the About page"}},
    {{"Escape", "Escape", ""}, {"6", "6", "the Version page"}},
    {{"Escape", "Escape", ""}, {"Escape", "Escape", ""}, {"Left", "Left", "the Play menu"}},
    {{"Escape", "Escape", ""}, {"1", "1", "High Quality mode, the keyboard's interrupt masked"}},
    {{"Escape", "Escape", ""}, {"2", "2", "the Equalizer box"}},
    {{"Escape", "Escape", ""}, {"F6", "F6", "BackPlay"}},
};

std::string DumpName(size_t n) { return "DUMP" + std::string(1, "0123456789"[n]) + ".BIN"; }

TEST(DosTextScreens, AreTheVirtualPcsAfterTheSameKeys) {
  DosBox box("screens");
  box.Put(TestQuarnExe(), "QUARN.EXE");
  box.PutBytes("TONES.RAW", ToneFile({{440, 0.5}, {660, 0.5}, {880, 0.5}}));

  // The virtual PC first: the same steps as a key script.
  std::string script = "wait 300\n";
  for (size_t n = 0; n < kSteps.size(); ++n) {
    for (const Step& step : kSteps[n]) script += "tap " + step.quarnKey + "\nwait 300\n";
    script += "dump LINUX" + std::to_string(n) + ".BIN\n";
  }
  script += "tap F10\n";
  std::string output;
  ASSERT_EQ(RunLinuxQuarn(box.Drive(), "TONES.RAW", script, &output), 0) << output;

  box.Start({"QUARN TONES.RAW > OUT.TXT"});
  ASSERT_TRUE(box.WaitForFile("READY.TXT")) << box.Log();
  for (size_t n = 0; n < kSteps.size(); ++n) {
    for (const Step& step : kSteps[n]) box.Tap(step.xdotoolKey);
    box.Tap("F11");
    ASSERT_TRUE(box.WaitForFile(DumpName(n))) << "no dump after step " << n;
    const std::string what = kSteps[n].empty() ? "the main screen" : kSteps[n].back().what;
    const std::string dos = box.Read(DumpName(n));
    const std::string linux = box.Read("LINUX" + std::to_string(n) + ".BIN");
    ASSERT_EQ(dos.size(), 4000u) << what;
    ASSERT_EQ(linux.size(), 4000u) << what;
    size_t first = 0;
    while (first < 4000 && dos[first] == linux[first]) ++first;
    EXPECT_EQ(first, 4000u) << what << ": the first difference at column " << first / 2 % 80
                            << ", row " << first / 160;
  }
  box.Tap("F10");
  ASSERT_TRUE(box.WaitForEnd()) << box.Log();
  EXPECT_EQ(box.Lines("OUT.TXT"), std::vector<std::string>{"Have a nice Velmo !"});
}

}  // namespace
}  // namespace dostest
