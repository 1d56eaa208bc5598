// The terminal front-end of the virtual PC: shows its text screen in the user's terminal and
// types the user's keys into its keyboard controller, on two threads of its own.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/terminal/colour_map.h"
#include "host/terminal/front_end_port.h"
#include "host/terminal/glyph_shape.h"
#include "host/terminal/key_feeder.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_charset.h"

namespace host {

struct TerminalOptions {
  int inFd = 0, outFd = 1;
  // Ask for the kitty keyboard protocol (real key releases) where the terminal has it.
  bool kittyKeyboard = true;
  // Unset: what the terminal says of itself, and the environment (see TerminalCapabilities).
  std::optional<ColourDepth> colourDepth;
  std::optional<CornerStyle> corners;
  // Unset: this process's environment.
  std::optional<TerminalEnvironment> environment;
  // The terminal's character set, as nl_langinfo(CODESET) names it; unset: the locale's.
  std::optional<std::string> codeset;
  KeyTiming keyTiming;
  std::chrono::milliseconds escapeTimeout = KeyDecoder::kEscapeTimeout;
  int framesPerSecond = 60;
  // The character generator's own 8x16 and 8x14 glyphs and code page 437; unset: the ROM
  // fonts of the virtual PC.
  const uint8_t* romFont8x16 = nullptr;
  const uint8_t* romFont8x14 = nullptr;
  const char32_t* cp437 = nullptr;
  // Called once, on the input thread, when the terminal is found gone (its input ended or
  // failed): the user can neither see nor type any more.
  std::function<void()> onTerminalGone;
};

class TerminalFrontEnd {
 public:
  TerminalFrontEnd(FrontEndPort& port, TerminalOptions options = {});
  ~TerminalFrontEnd();
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  // Takes the terminal and starts showing the screen and reading keys. Fails (and leaves the
  // terminal alone) when standard input or output is not a terminal.
  Status Start();

  // Stops both threads, gives the terminal back as it was found, then prints the lines handed
  // to PrintAfterStop. Safe to call more than once.
  void Stop();

  // Lends the terminal to someone else (keys held down are released first) and takes it back,
  // drawing the whole screen again. With `relay`, to a relay of ours, in raw mode (see
  // Terminal::Suspend). Stop may come from another thread meanwhile; a Resume after it does
  // nothing.
  void Suspend(bool relay = false);
  void Resume();

  // A line for the user's terminal, printed after the screen is gone (at once when the
  // front-end is not running).
  void PrintAfterStop(std::string_view line);

  // Shows `title` in the terminal's title (OSC 2) from the next frame on, without touching
  // the screen; the user's own title comes back when the terminal is given back. Any thread.
  void SetTitle(std::string title);

  bool Running() const { return running_; }

  // The colours chosen at Start.
  ColourDepth Depth() const { return depth_; }

 private:
  void StartThreads();
  void StopThreads();
  void InputLoop();
  void DisplayLoop();
  // The program has drawn, the title changed, the terminal wants redrawing: the display looks.
  static void WakeDisplay(void* self);
  // The program has read port 60h while the feeder waits for that: the input thread looks.
  static void ProgramReadPort60(void* self);
  void ClosePipes();

  FrontEndPort& port_;
  TerminalOptions options_;
  Terminal terminal_;
  GlyphClassifier glyphs_;
  TerminalCharset charset_;
  ColourDepth depth_;
  KeyFeeder feeder_;

  std::thread input_, display_;
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  int wakePipe_[2] = {-1, -1};             // the input thread's: a stop, a read of port 60h
  int displayPipe_[2] = {-1, -1};          // the display thread's: something to look at, a stop
  std::atomic<bool> displayWoken_{false};  // a byte is in displayPipe_ already
  std::atomic<bool> readWatched_{false};   // the input thread waits for a read of port 60h
  bool toldOfChanges_ = false;  // the port says when the screen changed (else: look each frame)
  bool toldOfReads_ = false;    // the port says when the program read port 60h
  std::mutex lifecycle_;        // Stop against Suspend and Resume
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> linesAfterStop_;
  std::string title_;  // under mutex_
  std::atomic<uint64_t> titleGeneration_{0};
};

}  // namespace host
