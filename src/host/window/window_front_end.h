// The window front-end of the virtual PC (SDL2): its screen as the VGA draws it, scaled by
// whole factors, and the keyboard's real presses and releases as set-1 scan codes.
//
// The window lives on a thread of its own, which owns everything of SDL's video. It draws at
// the display's refresh or 70 Hz, whichever is lower, and only what changed.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/status/status.h"
#include "host/terminal/front_end_port.h"
#include "host/terminal/key_decoder.h"
#include "host/window/window_layout.h"
#include "vpc/virtual_pc.h"

union SDL_Event;

namespace host {

struct WindowOptions {
  // kCrt: the 4:3 shape of a monitor's picture, as near as whole factors come.
  Aspect aspect = Aspect::kCrt;
  std::string title = "Quarnelvox";
  // Called on the window's thread when the user has closed the window, for a waiter that
  // sleeps on more than the window.
  std::function<void()> onClosed;
  // Called on the window's thread when the desktop itself went away (its X server ended): the
  // window is gone without anyone closing it.
  std::function<void()> onDisplayGone;
};

// The PC key an SDL scan code is (set 1, kExtended for E0h keys); 0 for keys a PC has not.
PcKey PcKeyForScancode(int sdlScancode);

class WindowFrontEnd {
 public:
  WindowFrontEnd(vpc::VirtualPc& pc, FrontEndPort& port, WindowOptions options = {});
  ~WindowFrontEnd();
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  // Opens the window; fails with a message when there is no desktop to open it on.
  Status Start();
  // Closes the window (keys still down are released first). Safe to call more than once. A
  // window whose desktop does not answer (its X server stopped) is waited for a moment only:
  // its thread is then left in Xlib, and this object and what it shows must outlive the
  // process (LeftRunning).
  void Stop();
  // True once Stop gave up waiting for the window's thread.
  bool LeftRunning() const { return leftRunning_; }

  // True once the user has closed the window.
  bool Closed() const { return closed_.load(); }
  // True once the window's display has gone away.
  bool DisplayGone() const { return displayGone_.load(); }
  // Waits until the window is closed, `deadline` passes or Stop is called.
  void WaitClosed(std::chrono::steady_clock::time_point deadline);

  void SetTitle(const std::string& title);
  // A line over the picture for a while (drawn by the window, not in the PC's memory).
  void ShowNotice(const std::string& text, std::chrono::milliseconds duration);

 private:
  // The window open on the window's thread: SDL's window, renderer and texture, the keys, and
  // what was drawn last.
  struct Session;
  void Loop(std::promise<std::string>* started);
  // Opens the window at the picture's size, as large as most of the desktop takes; a message
  // when it cannot.
  std::string Open(Session& s);
  // Waits for SDL's events until the next frame or key is due, and handles them.
  void TakeEvents(Session& s);
  void Handle(Session& s, const SDL_Event& e);
  // F11 and Alt+Enter: full screen on or off.
  void ToggleFullScreen(Session& s);
  // One frame: the title, the picture and the notice brought up to date, then shown.
  void DrawFrame(Session& s, std::chrono::steady_clock::time_point now);
  static uint64_t MonitorFrame(const Session& s, std::chrono::steady_clock::time_point now);
  void Upload(Session& s, const std::string& notice);
  void Present(Session& s);
  // Lets the program see every key come up, and closes the window.
  void Close(Session& s);
  void MarkClosed();
  static void DisplayLost(void* self);

  vpc::VirtualPc& pc_;
  FrontEndPort& port_;
  WindowOptions options_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> displayGone_{false};
  bool running_ = false;
  bool leftRunning_ = false;
  bool loopEnded_ = false;  // under mutex_

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string title_;
  bool titleChanged_ = false;
  std::string notice_;
  std::chrono::steady_clock::time_point noticeUntil_{};
  bool noticeChanged_ = false;
};

}  // namespace host
