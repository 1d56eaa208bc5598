// "Refresh Display" (key 7) in a terminal that something else wrote over: the screen comes
// back whole, as a user pressing it expects, not only the cells the program changed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e_support.h"
#include "tmux_pane.h"

namespace {

using e2e::Tmux;

TEST(RefreshDisplay, RepaintsWhatAnotherProgramWroteOverTheScreen) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  const std::string demo = e2e::SourceDir() + "/samples/demo.raw";
  Tmux tmux("'" + quarn + "' --audio=none '" + demo + "'; sleep 30");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();

  // As `write` or a background job would: straight onto the terminal, past quarn.
  {
    std::ofstream tty(tmux.Format("#{pane_tty}"));
    tty << "\x1b[6;20HWRITTEN BY SOMEONE ELSE\x1b[25;40HAND HERE" << std::flush;
  }
  ASSERT_TRUE(tmux.WaitFor("WRITTEN BY SOMEONE ELSE")) << tmux.Screen();

  tmux.Keys("7");
  EXPECT_TRUE(tmux.WaitFor("WRITTEN BY SOMEONE ELSE", false)) << tmux.Screen();
  const std::string screen = tmux.Screen();
  EXPECT_EQ(screen.find("AND HERE"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Quarnelvoxette 2.0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("File:"), std::string::npos) << screen;
  tmux.Keys("F10");
}

}  // namespace
