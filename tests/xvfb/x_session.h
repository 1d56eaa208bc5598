// A private X server (Xvfb, on a display number it picks itself) for tests that open windows,
// and what such a test does with a window: find it, focus it, type at it with xdotool, take
// its picture, close it as a window manager would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace xtest {

struct Capture {
  int width = 0, height = 0;
  std::vector<uint32_t> dots;  // 0xRRGGBB
  uint32_t At(int x, int y) const { return dots[static_cast<size_t>(y) * width + x]; }
};

class XSession {
 public:
  // Starts Xvfb with one screen of this size; Ok() says whether it runs.
  XSession(int width, int height);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ok() const { return display_ != nullptr; }
  const std::string& Name() const { return name_; }  // ":N"

  // The first top-level window whose title starts with `prefix`, once it is mapped; 0 if none
  // comes within the time.
  unsigned long FindWindow(const std::string& prefix, std::chrono::milliseconds within);
  std::string Title(unsigned long window);
  void Focus(unsigned long window);
  // Moves the window to the top left and gives it this size.
  void Resize(unsigned long window, int width, int height);
  // Hides the window and shows it again (unmapped, it is on no screen at all).
  void Hide(unsigned long window);
  void Show(unsigned long window);
  // What the window shows now (its inside, without decorations: there is no window manager);
  // with a size, only that much of its top left corner, which is much quicker to read.
  Capture Grab(unsigned long window, int width = 0, int height = 0);
  // Asks the window to close (WM_DELETE_WINDOW), as a window manager's close button does.
  void Close(unsigned long window);
  // Stops the X server's process and lets it go on, as a desktop that does not answer for a
  // while (and this session's own connection with it).
  void Freeze();
  void Thaw();
  // Ends the X server itself, as a desktop that goes away does (this session's own connection
  // is closed first).
  void EndServer();
  // Runs xdotool with these arguments on this display; returns its exit status.
  int Xdotool(const std::string& arguments);

 private:
  pid_t server_ = -1;
  std::string name_;
  void* display_ = nullptr;  // Display*
};

// Runs a program with DISPLAY set to `display` and `environment` (NAME=value) added
// (standard input /dev/null, output to `log`).
pid_t Spawn(const std::string& display, const std::vector<std::string>& argv,
            const std::string& log, const std::vector<std::string>& environment = {});
// Waits for a child; -1 when it did not exit normally within the time (it is killed then).
int WaitExit(pid_t child, std::chrono::milliseconds within);

}  // namespace xtest
