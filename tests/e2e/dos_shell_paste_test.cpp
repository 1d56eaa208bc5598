// A large paste into the DOS shell, as a user pastes a file into a program that echoes it: the
// relay keeps reading the child while the paste waits to be written, so nothing hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "tmux_pane.h"

namespace {

namespace fs = std::filesystem;

TEST(DosShellInTmux, APasteOfAQuarterMegabyteDoesNotHangTheShell) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const fs::path dir = e2e::TempDir("paste");
  // The shell is cat: it writes back every line it gets, as an echoing program does.
  e2e::WriteText(dir / "cat-shell", "#!/bin/sh\nexec cat\n");
  fs::permissions(dir / "cat-shell", fs::perms::owner_all);
  std::string paste;
  for (int i = 0; paste.size() < 256 * 1024; ++i)
    paste += "line " + std::to_string(i) + " of the paste, long enough to fill a pipe\n";
  paste += "THE-LAST-LINE\n";
  e2e::WriteText(dir / "paste.txt", paste);
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  const std::string demo = e2e::SourceDir() + "/samples/demo.raw";
  e2e::Tmux tmux("env -i TERM=xterm-256color PATH=/usr/bin:/bin HOME=" + dir.string() +
                 " COMSPEC=" + (dir / "cat-shell").string() + " bash --norc --noprofile -c '\"" +
                 quarn + "\" --audio=none \"" + demo + "\"; echo EXIT-$?; sleep 30'");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  tmux.Keys("d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", false)) << tmux.Screen();
  tmux.Run("load-buffer " + e2e::Tmux::Quote((dir / "paste.txt").string()));
  tmux.Run("paste-buffer");
  // All of it went through (the terminal's echo of it shows the last line)...
  ASSERT_TRUE(tmux.WaitFor("THE-LAST-LINE", true, 300)) << tmux.Screen();
  // ... and the shell still hears its user: the end of cat's input ends it.
  tmux.Keys("C-d");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0", true, 300)) << tmux.Screen();
  tmux.Keys("F10");
  EXPECT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
}

}  // namespace
