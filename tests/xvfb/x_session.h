// A private X server (Xvfb, on a display number it picks itself) for tests that open windows,
// and what such a test does with a window: find it, focus it, type at it with xdotool, take
// its picture, close it as a window manager would.
//
// Every wait on the server is bounded: a server that does not answer (or an xdotool that does
// not end) fails the test with what it was waiting for, instead of holding it until ctest
// kills it with nothing said. Once the server has not answered, the session's connection is
// cut and every later call returns at once with nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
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
  // How long one exchange with the server (or one xdotool) may take: far beyond what the
  // slowest of them (a large window's picture under ThreadSanitizer) takes on a loaded machine.
  static constexpr std::chrono::milliseconds kAnswerWithin{10000};

  // Starts Xvfb with one screen of this size; Ok() says whether it runs.
  XSession(int width, int height, std::chrono::milliseconds answerWithin = kAnswerWithin);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ok() const { return display_ != nullptr && !lost_; }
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
  // Runs xdotool with these arguments (words apart by spaces) on this display; returns its
  // exit status, -1 when it did not end in time (it is killed then).
  int Xdotool(const std::string& arguments);

 private:
  // One exchange with the server, held to answerWithin_ by a watchdog.
  class Exchange;
  // Says once why the connection is gone, the first time it is found so.
  void Report(const char* what, bool cut, const std::string& serverWhenCut);
  std::string FetchTitle(unsigned long window);
  void CloseConnection();
  void StopServer();

  pid_t server_ = -1;
  std::string name_;
  void* display_ = nullptr;  // Display*
  std::atomic<int> fd_{-1};  // its socket, which the watchdog cuts
  const std::chrono::milliseconds answerWithin_;
  bool lost_ = false;      // the connection broke, or was cut: it is not used again
  bool reported_ = false;  // the test was told why
};

// Runs a program with DISPLAY set to `display` and `environment` (NAME=value) added
// (standard input /dev/null, output to `log`).
pid_t Spawn(const std::string& display, const std::vector<std::string>& argv,
            const std::string& log, const std::vector<std::string>& environment = {});
// Waits for a child; -1 when it did not exit normally within the time (it is killed then).
int WaitExit(pid_t child, std::chrono::milliseconds within);
// What a process is doing, as its /proc entry says ("state S, waiting in do_epoll_wait").
std::string ProcessState(pid_t pid);

}  // namespace xtest
