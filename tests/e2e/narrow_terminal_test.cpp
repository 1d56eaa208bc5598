// quarn in a terminal whose locale is not UTF-8 (LANG=C): what it sends has no UTF-8 in it, its
// frames are drawn with the DEC line-drawing set, and the terminal is in ASCII again after every
// frame and at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using e2e::Tmux;

// The frames sent (each from its synchronized-output start to its end) in `bytes`.
std::vector<std::string> Frames(const std::string& bytes) {
  std::vector<std::string> frames;
  for (size_t at = bytes.find("\x1b[?2026h"); at != std::string::npos;
       at = bytes.find("\x1b[?2026h", at + 1)) {
    const size_t end = bytes.find("\x1b[?2026l", at);
    if (end == std::string::npos) break;
    frames.push_back(bytes.substr(at, end - at));
  }
  return frames;
}

TEST(NarrowTerminal, LangCGetsTheDecLineDrawingSetAndNoUtf8) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const fs::path home = e2e::TempDir("narrow");
  const fs::path sent = home / "sent";
  const std::string quarn = e2e::BinaryDir() + "/src/quarn";
  const std::string demo = e2e::SourceDir() + "/samples/demo.raw";
  // quarn waits for a line, so that everything it writes goes through the pipe.
  Tmux tmux("env -i TERM=xterm-256color LANG=C PATH=/usr/bin:/bin HOME=" + home.string() +
            " bash --norc --noprofile -c 'read -r _; \"" + quarn + "\" --audio=none \"" + demo +
            "\"; echo EXIT-$?; sleep 30'");
  tmux.Run("pipe-pane -o " + Tmux::Quote("cat >> " + sent.string()));
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Quarnelvoxette 2.0")) << tmux.Screen();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("Version")) << tmux.Screen();
  // tmux reports no releases, and there one key's events less than 70 ms apart are the
  // terminal's auto-repeat: an Escape sent the moment the box shows (on a busy machine the
  // first look at the screen already finds it) counts as the first one still held down, and the
  // box stays. The box shows only after quarn took the first Escape, so a pause from here as
  // long as a person's between two taps makes the second one a tap of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("Version", false)) << tmux.Screen();
  tmux.Keys("F10");
  ASSERT_TRUE(tmux.WaitFor("EXIT-0")) << tmux.Screen();
  // The pipe's reader may be behind the screen.
  std::string bytes;
  for (int i = 0; i < 100 && bytes.find("EXIT-0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bytes = e2e::ReadBytes(sent);
  }
  tmux.Run("pipe-pane");
  ASSERT_NE(bytes.find("EXIT-0"), std::string::npos) << bytes.size() << " bytes sent";
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_LT(static_cast<uint8_t>(bytes[i]), 0x80) << "at " << i << " of " << bytes.size();
  // The menu's box: its top-left corner and top edge, its sides, and the separator on the
  // bottom line before the version.
  EXPECT_NE(bytes.find("\x1b(0lqqqqqqqqqqqqqqqqk"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      bytes, std::regex("\x1b\\(0x (\x1b\\[[0-9;]*m)*\x1b\\(BQuarnelvoxette 2\\.0")));
  const std::vector<std::string> frames = Frames(bytes);
  ASSERT_GE(frames.size(), 2u);
  for (const std::string& frame : frames) {
    const size_t on = frame.rfind("\x1b(0");
    if (on != std::string::npos) {
      EXPECT_NE(frame.find("\x1b(B", on), std::string::npos) << "a frame ends in line drawing";
    }
  }
  // Given back in ASCII (whatever a frame cut short had switched to), then the user's screen.
  const size_t ascii = bytes.rfind("\x1b(B"), leave = bytes.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  EXPECT_GT(ascii, bytes.rfind("\x1b[?2026l"));
  EXPECT_LT(ascii, leave);
}

}  // namespace
