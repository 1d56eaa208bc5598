// QUARN.EXE's console lines and errorlevels in DOSBox, without a display, and the size of the
// largest file it loads, the same as on the virtual PC.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dosbox.h"

namespace dostest {
namespace {

// The free memory at the loader's test on the virtual PC: a file of this many bytes is the
// first that does not fit.
constexpr size_t kFirstTooLarge = 290664;

struct LinuxRun {
  int status;
  std::string output;
};

// quarn on the virtual PC, quitting with F10.
LinuxRun RunAndQuit(const fs::path& dir, const std::string& file) {
  LinuxRun run{};
  run.status = RunLinuxQuarn(dir, file, "wait 200\ntap F10\n", &run.output);
  return run;
}

// Each early end, with what it leaves of the machine: the vectors the program took, the video
// mode and the cursor as they were before it ran.
TEST(DosConsole, UsageOpenErrorAndNoMemoryLinesWithTheirErrorlevelsLeaveTheMachineAsFound) {
  DosBox box("console");
  box.Put(QuarnExe(), "QUARN.EXE");
  box.Put(TestQuarnExe().parent_path() / "PCSTATE.EXE", "PCSTATE.EXE");
  box.PutBytes("EDGE.RAW", std::vector<uint8_t>(kFirstTooLarge, 0x20));
  std::vector<std::string> batch{"PCSTATE > BEFORE.TXT"};
  auto run = [&](const std::string& command, char tag) {
    batch.push_back(command);
    for (const std::string& line : DosBox::ErrorlevelLines(tag)) batch.push_back(line);
    batch.push_back(std::string("PCSTATE > AFTER") + tag + ".TXT");
  };
  run("QUARN > USAGE.TXT", 'U');
  run("QUARN NOFILE.RAW > OPEN.TXT", 'O');
  run("QUARN EDGE.RAW > MEMORY.TXT", 'M');
  ASSERT_TRUE(box.RunHeadless(batch)) << box.Log();

  const auto before = PcState(box, "BEFORE.TXT");
  ASSERT_EQ(before.size(), kPcStateLines) << box.Read("BEFORE.TXT");
  for (const char tag : {'U', 'O', 'M'}) {
    const std::string file = std::string("AFTER") + tag + ".TXT";
    const auto after = PcState(box, file);
    ASSERT_EQ(after.size(), kPcStateLines) << box.Read(file);
    for (const char* v : {"vector 08", "vector 09", "vector 00", "vector 1B", "vector 23",
                          "vector 24", "mask", "video", "cursor"}) {
      EXPECT_EQ(after.at(v), before.at(v)) << v << " after " << tag;
    }
  }

  EXPECT_EQ(box.Lines("USAGE.TXT"),
            (std::vector<std::string>{"Quarnelvox. Copyright (C) The Quarnelvox Developers",
                                      "Usage:  QUARN FileName.Ext"}));
  EXPECT_EQ(box.Errorlevel('U'), 2);
  EXPECT_EQ(box.Lines("OPEN.TXT"), std::vector<std::string>{"File Open Error."});
  EXPECT_EQ(box.Errorlevel('O'), 1);
  EXPECT_EQ(box.Lines("MEMORY.TXT"), std::vector<std::string>{"No Memory Avaible to Load File."});
  EXPECT_EQ(box.Errorlevel('M'), 1);
}

// With memory for the program but too little for its menus, it ends with the run-time's fatal
// stop, and gives the prompt its cursor back as an early end does.
TEST(DosConsole, TooLittleMemoryForTheMenusIsAFatalStopThatGivesTheCursorBack) {
  // The paragraphs DOS gives QUARN.EXE at the least: its PSP, its image and its zeroed data and
  // stacks (the header's e_cblp, e_cp, e_cparhdr and e_minalloc).
  std::ifstream in(QuarnExe(), std::ios::binary);
  uint8_t header[12] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_TRUE(in) << QuarnExe();
  auto word = [&](int at) { return header[at] | header[at + 1] << 8; };
  const int image = (word(4) - 1) * 512 + word(2) - word(8) * 16;
  // With its environment's copy, 150 paragraphs more load the program and leave it a heap of
  // some hundreds of bytes, where its menus need some thousands.
  const int leave = 16 + (image + 15) / 16 + word(10) + 150;

  DosBox box("menus");
  box.Put(QuarnExe(), "QUARN.EXE");
  box.Put(TestQuarnExe().parent_path() / "PCSTATE.EXE", "PCSTATE.EXE");
  // Stays resident with all of its block but `leave` paragraphs:
  // mov ax,[2]; mov bx,cs; sub ax,bx; sub ax,leave; mov dx,ax; mov ax,3100h; int 21h
  box.PutBytes("LEAVE.COM",
               {0xA1, 0x02, 0x00, 0x8C, 0xCB, 0x29, 0xD8, 0x2D, static_cast<uint8_t>(leave),
                static_cast<uint8_t>(leave >> 8), 0x89, 0xC2, 0xB8, 0x00, 0x31, 0xCD, 0x21});
  std::vector<std::string> batch{"PCSTATE > BEFORE.TXT", "LEAVE", "QUARN NOFILE.RAW > OUT.TXT"};
  for (const std::string& line : DosBox::ErrorlevelLines('F')) batch.push_back(line);
  batch.push_back("PCSTATE > AFTER.TXT");
  ASSERT_TRUE(box.RunHeadless(batch)) << box.Log();

  EXPECT_EQ(box.Lines("OUT.TXT"), std::vector<std::string>{"Fatal error 203: out of memory."});
  EXPECT_EQ(box.Errorlevel('F'), 203);
  const auto before = PcState(box, "BEFORE.TXT");
  const auto after = PcState(box, "AFTER.TXT");
  ASSERT_EQ(after.size(), kPcStateLines) << box.Read("AFTER.TXT");
  EXPECT_EQ(after.at("cursor"), before.at("cursor"));
}

TEST(DosConsole, LargestFileThatLoadsIsTheVirtualPcs) {
  DosBox box("boundary");
  box.Put(TestQuarnExe(), "QUARN.EXE");
  box.PutBytes("EDGE.RAW", std::vector<uint8_t>(kFirstTooLarge, 0x20));
  box.PutBytes("FITS.RAW", std::vector<uint8_t>(kFirstTooLarge - 1, 0x20));

  // The virtual PC: one byte less loads and plays, the edge does not.
  const LinuxRun fits = RunAndQuit(box.Drive(), "FITS.RAW");
  EXPECT_EQ(fits.status, 0) << fits.output;
  EXPECT_NE(fits.output.find("Have a nice Velmo !"), std::string::npos) << fits.output;
  const LinuxRun edge = RunAndQuit(box.Drive(), "EDGE.RAW");
  EXPECT_EQ(edge.status, 1) << edge.output;
  EXPECT_NE(edge.output.find("No Memory Avaible to Load File."), std::string::npos) << edge.output;

  // DOS: the edge is refused, and one byte less gets as far as the first key wait (the test
  // build's READY.TXT).
  box.StartHeadless({"QUARN EDGE.RAW > EDGE.TXT", "QUARN FITS.RAW > FITS.TXT"});
  ASSERT_TRUE(box.WaitForFile("READY.TXT")) << box.Log();
  box.Kill();
  EXPECT_EQ(box.Lines("EDGE.TXT"), std::vector<std::string>{"No Memory Avaible to Load File."});
  EXPECT_EQ(box.Lines("FITS.TXT"), std::vector<std::string>{});
}

}  // namespace
}  // namespace dostest
