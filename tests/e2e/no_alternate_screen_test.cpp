// quarn in a terminal that has no alternate screen (GNU screen as it comes, tmux with its
// alternate-screen option off): whatever quarn drew is all there is of the user's screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using e2e::Tmux;

TEST(NoAlternateScreen, TheShellAndTheFarewellStartOnAClearedScreen) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const fs::path home = e2e::TempDir("noalt");
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  const std::string demo = e2e::SourceDir() + "/samples/demo.raw";
  // quarn waits for a line, so that the option is off before it draws.
  Tmux tmux("env -i TERM=xterm-256color PATH=/usr/bin:/bin HOME=" + home.string() +
            " COMSPEC=/bin/sh bash --norc --noprofile -c 'read -r _; \"" + quarn +
            "\" --audio=none \"" + demo + "\"; echo EXIT-$?; sleep 30'");
  tmux.Run("set -g alternate-screen off");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();

  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", false)) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("Copyright (C)"), std::string::npos) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Type("exit");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();

  tmux.Keys("F10");
  ASSERT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  EXPECT_EQ(screen.find("Copyright (C)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Have a nice Velmo !\nEXIT-0\n"), 0u) << screen;
}

}  // namespace
