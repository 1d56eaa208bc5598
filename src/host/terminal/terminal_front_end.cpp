#include "host/terminal/terminal_front_end.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "host/terminal/key_decoder.h"
#include "host/terminal/screen_renderer.h"
#include "vpc/font/cp437.h"
#include "vpc/font/rom_font.h"

namespace host {
namespace {

// While a key waits for the program to read port 60h there is nothing to wait on but time.
constexpr auto kReadCheck = std::chrono::milliseconds(3);

// OSC 2: the window title. The text is one line already; ST ends it.
std::string TitleSequence(const std::string& title) { return "\x1b]2;" + title + "\x1b\\"; }

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(FrontEndPort& port, TerminalOptions options)
    : port_(port),
      options_(options),
      terminal_(options.inFd, options.outFd),
      glyphs_(options.romFont8x16 ? options.romFont8x16 : vpc::kRomFont8x16,
              options.romFont8x14 ? options.romFont8x14 : vpc::kRomFont8x14,
              options.cp437 ? options.cp437 : vpc::kCp437ToUnicode,
              options.corners ? *options.corners : CornerStyle::kQuadrants),
      charset_(options.codeset ? *options.codeset : LocaleCodeset()),
      depth_(options.colourDepth ? *options.colourDepth : ColourDepth::k16),
      feeder_(port, options.keyTiming) {}

TerminalFrontEnd::~TerminalFrontEnd() { Stop(); }

void TerminalFrontEnd::ClosePipes() {
  for (int* p : {wakePipe_, displayPipe_}) {
    for (int i = 0; i < 2; ++i) {
      if (p[i] >= 0) close(p[i]);
      p[i] = -1;
    }
  }
}

Status TerminalFrontEnd::Start() {
  if (running_) return {};
  for (int* p : {wakePipe_, displayPipe_}) {
    // Non-blocking both ways: a wake-up never waits, a drain ends when the pipe is empty.
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
      const Status failed = Status::Failed(std::string("cannot make a pipe: ") + strerror(errno));
      ClosePipes();
      return failed;
    }
  }
  const TerminalEnvironment env =
      options_.environment ? *options_.environment : TerminalEnvironment::FromProcess();
  Terminal::WakeOnRedraw(displayPipe_[1]);
  if (Status taken = terminal_.Take(options_.kittyKeyboard, env); !taken.ok()) {
    Terminal::WakeOnRedraw(-1);
    ClosePipes();
    return taken;
  }
  // Told when to look, the threads sleep until then; else they look now and then.
  toldOfChanges_ = port_.NotifyScreenChanges(&TerminalFrontEnd::WakeDisplay, this);
  toldOfReads_ = port_.NotifyPort60Reads(&TerminalFrontEnd::ProgramReadPort60, this);
  const TerminalCapabilities& caps = terminal_.Capabilities();
  if (!options_.colourDepth) depth_ = caps.depth;
  if (!options_.corners) glyphs_.SetCornerStyle(caps.corners);
  terminal_.SetRestoresPalette(depth_ == ColourDepth::kPalette16);
  terminal_.SetSwitchesCharset(!charset_.Utf8());
  running_ = true;
  StartThreads();
  return {};
}

void TerminalFrontEnd::StartThreads() {
  stopping_ = false;
  input_ = std::thread([this] { InputLoop(); });
  display_ = std::thread([this] { DisplayLoop(); });
}

void TerminalFrontEnd::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  char byte = 's';
  for (int fd : {wakePipe_[1], displayPipe_[1]}) {
    if (write(fd, &byte, 1) < 0) {
      // Full pipe: the thread has wake-ups enough.
    }
  }
  if (input_.joinable()) input_.join();
  if (display_.joinable()) display_.join();
  char drain[64];
  for (int fd : {wakePipe_[0], displayPipe_[0]}) {
    while (read(fd, drain, sizeof drain) > 0) {
    }
  }
  displayWoken_ = false;
}

void TerminalFrontEnd::WakeDisplay(void* self) {
  auto* fe = static_cast<TerminalFrontEnd*>(self);
  if (fe->displayWoken_.exchange(true)) return;
  const char byte = 'd';
  if (write(fe->displayPipe_[1], &byte, 1) < 0) {
    // Full: the display has wake-ups enough.
  }
}

void TerminalFrontEnd::ProgramReadPort60(void* self) {
  auto* fe = static_cast<TerminalFrontEnd*>(self);
  if (!fe->readWatched_.load(std::memory_order_relaxed) || !fe->readWatched_.exchange(false))
    return;
  const char byte = 'r';
  if (write(fe->wakePipe_[1], &byte, 1) < 0) {
    // Full: the input thread has wake-ups enough.
  }
}

void TerminalFrontEnd::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  if (!running_) return;
  StopThreads();
  // No call from the program's thread is under way once these return.
  if (toldOfChanges_) port_.NotifyScreenChanges(nullptr, nullptr);
  if (toldOfReads_) port_.NotifyPort60Reads(nullptr, nullptr);
  toldOfChanges_ = toldOfReads_ = false;
  terminal_.Release();
  Terminal::WakeOnRedraw(-1);
  running_ = false;
  ClosePipes();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(linesAfterStop_);
  }
  // Lines that cannot be written have nowhere else to go: the terminal they were for is gone.
  for (const std::string& line : lines)
    if (!terminal_.Write(line + "\n")) break;
}

void TerminalFrontEnd::Suspend(bool relay) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  if (!running_ || terminal_.Suspended()) return;
  StopThreads();
  // Let the program see every key come up before someone else gets the keyboard.
  feeder_.ReleaseAll();
  auto deadline = Clock::now() + std::chrono::milliseconds(50);
  while (feeder_.Busy() && Clock::now() < deadline) {
    feeder_.Pump(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  terminal_.Suspend(relay);
}

void TerminalFrontEnd::Resume() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  if (!running_ || !terminal_.Suspended()) return;
  terminal_.Resume();
  StartThreads();
}

void TerminalFrontEnd::PrintAfterStop(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    linesAfterStop_.emplace_back(line);
    return;
  }
  std::string text(line);
  text += "\n";
  // As in Stop: a terminal gone takes the line with it.
  (void)terminal_.Write(text);
}

void TerminalFrontEnd::SetTitle(std::string title) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = std::move(title);
  }
  titleGeneration_.fetch_add(1);
  if (running_) WakeDisplay(this);
}

void TerminalFrontEnd::InputLoop() {
  KeyDecoder decoder(options_.escapeTimeout);
  decoder.SetKittyActive(terminal_.KittyActive());
  std::vector<KeyEvent> events;
  std::string early = terminal_.TakeEarlyInput();
  decoder.Feed(early, Clock::now(), events);
  uint8_t buffer[4096];
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    const uint64_t readsSeen = port_.Port60Reads();
    decoder.Expire(now, events);
    for (const KeyEvent& e : events) feeder_.OnKey(e, now);
    events.clear();
    feeder_.Pump(now);

    std::optional<Clock::time_point> due = decoder.Deadline();
    if (std::optional<Clock::time_point> f = feeder_.Deadline(); f && (!due || *f < due)) due = f;
    // A key that waits for the program to read port 60h: told of the read, the thread sleeps
    // until it comes; else it looks again shortly.
    if (feeder_.Busy()) {
      if (toldOfReads_) {
        readWatched_ = true;
        // A read that came before the watch was set would go untold: look once more.
        if (port_.Port60Reads() != readsSeen) continue;
      } else if (!due || *due > now + kReadCheck) {
        due = now + kReadCheck;
      }
    }
    int timeout = -1;
    if (due) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      timeout = ms < 0 ? 0 : static_cast<int>(ms);
    }
    pollfd fds[2] = {{terminal_.InputFd(), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    readWatched_ = false;
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) {
      // A stop (checked at the top) or a read of port 60h.
      char drain[64];
      while (read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    bool gone = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (!gone && (fds[0].revents & POLLIN)) {
      ssize_t n = read(terminal_.InputFd(), buffer, sizeof buffer);
      if (n > 0)
        decoder.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), Clock::now(),
                     events);
      gone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    }
    if (gone) {
      // The terminal is gone (hung up, closed): nothing more will come from it, and nobody can
      // see the screen. The run ends as for a hang-up, whether or not SIGHUP reaches us.
      if (options_.onTerminalGone) options_.onTerminalGone();
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
  }
}

void TerminalFrontEnd::DisplayLoop() {
  auto snapshot = std::make_unique<ScreenSnapshot>();
  ScreenRenderer renderer(glyphs_, depth_, &charset_);
  std::string out;
  uint64_t drawnGeneration = 0;
  bool drawnAny = false;
  bool tooSmallShown = false;
  uint64_t titleShown = 0;
  TerminalSize size = terminal_.Size();
  const auto frame = std::chrono::microseconds(
      1000000 / (options_.framesPerSecond > 0 ? options_.framesPerSecond : 60));
  // At most one frame a frame's time: the next may be drawn from `next` on.
  auto next = Clock::now();
  // Resuming after a suspension, or starting: everything is drawn anew.
  bool redraw = true;
  // Something may have changed since the last frame was drawn.
  bool look = true;
  for (;;) {
    // Told of changes, the thread sleeps until one comes (then draws at once, or as soon as a
    // frame's time has passed since the last); else it looks once a frame.
    int timeout = -1;
    if (look || !toldOfChanges_) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = wait < 0 ? 0 : static_cast<int>(wait);
    }
    pollfd woken{displayPipe_[0], POLLIN, 0};
    const int ready = poll(&woken, 1, timeout);
    if (stopping_.load()) break;
    if (ready > 0) {
      char drain[64];
      while (read(displayPipe_[0], drain, sizeof drain) > 0) {
      }
      // Only an empty pipe may be told that it is empty: a notice that came before the drain
      // was drained with it and, the flag cleared first, would have left it set with the pipe
      // empty, and every notice after it dropped.
      displayWoken_ = false;
      look = true;
      continue;  // to wait out the rest of the frame's time, if any
    }
    if (!look && toldOfChanges_) continue;
    look = false;
    auto now = Clock::now();
    next += frame;
    if (next < now) next = now + frame;

    if (Terminal::TakeRedrawRequest()) redraw = true;
    if (redraw) {
      size = terminal_.Size();
      renderer.SetTerminalSize(size.columns, size.rows);
      renderer.Invalidate();
      tooSmallShown = false;
      drawnAny = false;
      redraw = false;
      titleShown = 0;  // the terminal may show the user's title again (after a suspension)
    }
    if (const uint64_t generation = titleGeneration_.load(); generation != titleShown) {
      std::string title;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        title = title_;
      }
      // A frame that does not arrive (here and below) finds the terminal given back, and the
      // next Resume draws everything anew, or gone, which the input thread finds and tells.
      if (!title.empty()) (void)terminal_.WriteFrame(TitleSequence(title));
      titleShown = generation;
    }
    out.clear();
    // A size of 0 x 0 means the terminal would not tell; draw anyway.
    bool tooSmall = size.columns > 0 && size.rows > 0 &&
                    (size.columns < kScreenColumns || size.rows < kScreenRows);
    if (tooSmall) {
      if (!tooSmallShown) {
        ScreenRenderer::RenderTooSmall(size.columns, size.rows, out);
        (void)terminal_.WriteFrame(out);
        tooSmallShown = true;
      }
      continue;
    }
    uint64_t generation = port_.ScreenGeneration();
    if (drawnAny && generation == drawnGeneration) continue;
    port_.Snapshot(*snapshot);
    // While the font plane is open the glyphs may be half loaded: wait for the mode to come back.
    if (!snapshot->textMode && drawnAny) continue;
    renderer.Render(*snapshot, out);
    if (!out.empty()) (void)terminal_.WriteFrame(out);
    drawnGeneration = generation;
    drawnAny = snapshot->textMode;
  }
}

}  // namespace host
