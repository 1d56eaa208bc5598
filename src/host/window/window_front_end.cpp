#include "host/window/window_front_end.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "host/display/screenshot.h"
#include "host/display/vga_picture.h"
#include "host/sdl/sdl_library.h"
#include "host/terminal/key_feeder.h"
#include "host/window/x_connection.h"
#include "machine/scan_codes.h"
#include "vpc/font/rom_font.h"

namespace host {
namespace {

namespace scan = machine::scan;
using SteadyClock = std::chrono::steady_clock;

constexpr int kMaxFramesPerSecond = 70;
// How long Stop waits for the window's thread to close the window.
constexpr auto kStopWait = std::chrono::seconds(2);
// While a key waits for the program to read port 60h there is nothing to wait on but time.
constexpr auto kReadCheck = std::chrono::milliseconds(3);

struct ScancodeKey {
  SDL_Scancode scancode;
  PcKey key;
};

// The keys in the keyboard's rows.
// clang-format off
constexpr ScancodeKey kScancodes[] = {
    {SDL_SCANCODE_ESCAPE, scan::kEscape}, {SDL_SCANCODE_1, scan::k1}, {SDL_SCANCODE_2, scan::k2},
    {SDL_SCANCODE_3, scan::k3}, {SDL_SCANCODE_4, scan::k4}, {SDL_SCANCODE_5, scan::k5},
    {SDL_SCANCODE_6, scan::k6}, {SDL_SCANCODE_7, scan::k7}, {SDL_SCANCODE_8, scan::k8},
    {SDL_SCANCODE_9, scan::k9}, {SDL_SCANCODE_0, scan::k0}, {SDL_SCANCODE_MINUS, scan::kMinus},
    {SDL_SCANCODE_EQUALS, scan::kEquals}, {SDL_SCANCODE_BACKSPACE, scan::kBackspace},
    {SDL_SCANCODE_TAB, scan::kTab}, {SDL_SCANCODE_Q, scan::kQ}, {SDL_SCANCODE_W, scan::kW},
    {SDL_SCANCODE_E, scan::kE}, {SDL_SCANCODE_R, scan::kR}, {SDL_SCANCODE_T, scan::kT},
    {SDL_SCANCODE_Y, scan::kY}, {SDL_SCANCODE_U, scan::kU}, {SDL_SCANCODE_I, scan::kI},
    {SDL_SCANCODE_O, scan::kO}, {SDL_SCANCODE_P, scan::kP},
    {SDL_SCANCODE_LEFTBRACKET, scan::kLeftBracket},
    {SDL_SCANCODE_RIGHTBRACKET, scan::kRightBracket}, {SDL_SCANCODE_RETURN, scan::kEnter},
    {SDL_SCANCODE_LCTRL, scan::kLeftCtrl}, {SDL_SCANCODE_A, scan::kA}, {SDL_SCANCODE_S, scan::kS},
    {SDL_SCANCODE_D, scan::kD}, {SDL_SCANCODE_F, scan::kF}, {SDL_SCANCODE_G, scan::kG},
    {SDL_SCANCODE_H, scan::kH}, {SDL_SCANCODE_J, scan::kJ}, {SDL_SCANCODE_K, scan::kK},
    {SDL_SCANCODE_L, scan::kL}, {SDL_SCANCODE_SEMICOLON, scan::kSemicolon},
    {SDL_SCANCODE_APOSTROPHE, scan::kApostrophe}, {SDL_SCANCODE_GRAVE, scan::kBackquote},
    {SDL_SCANCODE_LSHIFT, scan::kLeftShift}, {SDL_SCANCODE_BACKSLASH, scan::kBackslash},
    {SDL_SCANCODE_NONUSHASH, scan::kBackslash}, {SDL_SCANCODE_Z, scan::kZ},
    {SDL_SCANCODE_X, scan::kX}, {SDL_SCANCODE_C, scan::kC}, {SDL_SCANCODE_V, scan::kV},
    {SDL_SCANCODE_B, scan::kB}, {SDL_SCANCODE_N, scan::kN}, {SDL_SCANCODE_M, scan::kM},
    {SDL_SCANCODE_COMMA, scan::kComma}, {SDL_SCANCODE_PERIOD, scan::kPeriod},
    {SDL_SCANCODE_SLASH, scan::kSlash}, {SDL_SCANCODE_RSHIFT, scan::kRightShift},
    {SDL_SCANCODE_KP_MULTIPLY, scan::kKeypadStar}, {SDL_SCANCODE_LALT, scan::kLeftAlt},
    {SDL_SCANCODE_SPACE, scan::kSpace}, {SDL_SCANCODE_CAPSLOCK, scan::kCapsLock},
    {SDL_SCANCODE_F1, scan::kF1}, {SDL_SCANCODE_F2, scan::kF2}, {SDL_SCANCODE_F3, scan::kF3},
    {SDL_SCANCODE_F4, scan::kF4}, {SDL_SCANCODE_F5, scan::kF5}, {SDL_SCANCODE_F6, scan::kF6},
    {SDL_SCANCODE_F7, scan::kF7}, {SDL_SCANCODE_F8, scan::kF8}, {SDL_SCANCODE_F9, scan::kF9},
    {SDL_SCANCODE_F10, scan::kF10}, {SDL_SCANCODE_NUMLOCKCLEAR, scan::kNumLock},
    {SDL_SCANCODE_SCROLLLOCK, scan::kScrollLock}, {SDL_SCANCODE_KP_7, scan::kKeypad7},
    {SDL_SCANCODE_KP_8, scan::kKeypad8}, {SDL_SCANCODE_KP_9, scan::kKeypad9},
    {SDL_SCANCODE_KP_MINUS, scan::kKeypadMinus}, {SDL_SCANCODE_KP_4, scan::kKeypad4},
    {SDL_SCANCODE_KP_5, scan::kKeypad5}, {SDL_SCANCODE_KP_6, scan::kKeypad6},
    {SDL_SCANCODE_KP_PLUS, scan::kKeypadPlus}, {SDL_SCANCODE_KP_1, scan::kKeypad1},
    {SDL_SCANCODE_KP_2, scan::kKeypad2}, {SDL_SCANCODE_KP_3, scan::kKeypad3},
    {SDL_SCANCODE_KP_0, scan::kKeypad0}, {SDL_SCANCODE_KP_PERIOD, scan::kKeypadPeriod},
    {SDL_SCANCODE_NONUSBACKSLASH, scan::kNonUsBackslash}, {SDL_SCANCODE_F11, scan::kF11},
    {SDL_SCANCODE_F12, scan::kF12},
    // The grey keys: E0h first.
    {SDL_SCANCODE_KP_ENTER, kExtended | scan::kGreyEnter},
    {SDL_SCANCODE_RCTRL, kExtended | scan::kRightCtrl},
    {SDL_SCANCODE_KP_DIVIDE, kExtended | scan::kGreySlash},
    {SDL_SCANCODE_RALT, kExtended | scan::kRightAlt}, {SDL_SCANCODE_HOME, kExtended | scan::kHome},
    {SDL_SCANCODE_UP, kExtended | scan::kUp}, {SDL_SCANCODE_PAGEUP, kExtended | scan::kPageUp},
    {SDL_SCANCODE_LEFT, kExtended | scan::kLeft}, {SDL_SCANCODE_RIGHT, kExtended | scan::kRight},
    {SDL_SCANCODE_END, kExtended | scan::kEnd}, {SDL_SCANCODE_DOWN, kExtended | scan::kDown},
    {SDL_SCANCODE_PAGEDOWN, kExtended | scan::kPageDown},
    {SDL_SCANCODE_INSERT, kExtended | scan::kInsert},
    {SDL_SCANCODE_DELETE, kExtended | scan::kDelete},
    {SDL_SCANCODE_LGUI, kExtended | scan::kLeftWindows},
    {SDL_SCANCODE_RGUI, kExtended | scan::kRightWindows},
    {SDL_SCANCODE_APPLICATION, kExtended | scan::kMenu},
};
// clang-format on

std::string SdlError(const SdlLibrary& sdl, const std::string& what) {
  const char* why = sdl.GetError();
  return what + (why != nullptr && *why != '\0' ? ": " + std::string(why) : "");
}

// The notice as the VGA would draw it in white on red, centred on the picture.
void DrawNotice(std::vector<RgbDot>& dots, int width, int height, const std::string& text) {
  const bool ega = height == 350;
  const int cellWidth = ega ? 8 : 9, cellHeight = ega ? 14 : 16;
  const uint8_t* font = ega ? vpc::kRomFont8x14 : vpc::kRomFont8x16;
  constexpr RgbDot kForeground = 0xFFFFFF, kBackground = 0xAA0000;
  const int columns = static_cast<int>(text.size()) + 4;
  const int left = (80 - columns) / 2, top = 11;
  for (int row = top; row < top + 3; ++row) {
    for (int column = left; column < left + columns; ++column) {
      const int i = column - left - 2;
      const uint8_t ch = row == top + 1 && i >= 0 && i < static_cast<int>(text.size())
                             ? static_cast<uint8_t>(text[i])
                             : ' ';
      for (int line = 0; line < cellHeight; ++line) {
        const uint8_t bits = font[ch * cellHeight + line];
        RgbDot* out =
            &dots[static_cast<size_t>(row * cellHeight + line) * width + column * cellWidth];
        for (int x = 0; x < cellWidth; ++x)
          out[x] = x < 8 && (bits & (0x80 >> x)) ? kForeground : kBackground;
      }
    }
  }
}

}  // namespace

PcKey PcKeyForScancode(int sdlScancode) {
  for (const ScancodeKey& k : kScancodes) {
    if (k.scancode == sdlScancode) return k.key;
  }
  return 0;
}

WindowFrontEnd::WindowFrontEnd(vpc::VirtualPc& pc, FrontEndPort& port, WindowOptions options)
    : pc_(pc), port_(port), options_(std::move(options)), title_(options_.title) {}

WindowFrontEnd::~WindowFrontEnd() { Stop(); }

Status WindowFrontEnd::Start() {
  if (running_) return {};
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  stopping_ = false;
  closed_ = false;
  loopEnded_ = false;
  thread_ = std::thread([this, &started] { Loop(&started); });
  const std::string failure = result.get();
  if (!failure.empty()) {
    thread_.join();
    return Status::Failed(failure);
  }
  running_ = true;
  return {};
}

void WindowFrontEnd::Stop() {
  if (!running_) return;
  running_ = false;
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
  // The window closes within a frame or two, unless Xlib waits for a server that does not
  // answer, perhaps for good (a forwarded display whose network is gone).
  if (changed_.wait_for(lock, kStopWait, [this] { return loopEnded_; })) {
    lock.unlock();
    thread_.join();
  } else {
    thread_.detach();
    leftRunning_ = true;
  }
}

void WindowFrontEnd::MarkClosed() {
  {
    // Under the lock, so that a waiter between its look and its sleep does not miss it.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  if (options_.onClosed) options_.onClosed();
}

void WindowFrontEnd::WaitClosed(SteadyClock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return closed_.load() || stopping_.load(); });
}

void WindowFrontEnd::SetTitle(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  title_ = title;
  titleChanged_ = true;
}

void WindowFrontEnd::ShowNotice(const std::string& text, std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  notice_ = text.substr(0, 72);
  noticeUntil_ = SteadyClock::now() + duration;
  noticeChanged_ = true;
}

struct WindowFrontEnd::Session {
  explicit Session(FrontEndPort& port) : feeder(port) {}

  const SdlLibrary* sdl = nullptr;  // once open
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  std::chrono::microseconds framePeriod{};
  SteadyClock::time_point nextFrame{};
  SteadyClock::time_point opened{};

  KeyFeeder feeder;
  // Keys the window keeps for itself (F11, Alt+Enter): their releases go nowhere either.
  std::set<int> kept;
  // Where the window was before full screen: the desktop's, or with no window manager to
  // make it, the window covering the screen itself.
  std::optional<SDL_Rect> windowed;

  std::unique_ptr<VgaView> view = std::make_unique<VgaView>();
  VgaPicture picture;
  // What to do at the next frame: send the changed lines (or all) to the texture, show it.
  bool upload = true, uploadAll = true, present = true;
  RgbDot drawnBorder = 0;
  uint64_t drawnGeneration = 0;
  uint64_t drawnPhase = 0;
  bool noticeShown = false;
  std::vector<RgbDot> composed;
};

void WindowFrontEnd::Loop(std::promise<std::string>* started) {
  Session s(port_);
  const std::string failure = Open(s);
  started->set_value(failure);
  if (!failure.empty()) return;
  while (!stopping_ && !displayGone_) {
    TakeEvents(s);
    const auto now = SteadyClock::now();
    s.feeder.Pump(now);
    if (now < s.nextFrame) continue;
    s.nextFrame += s.framePeriod;
    if (s.nextFrame < now) s.nextFrame = now + s.framePeriod;
    DrawFrame(s, now);
  }
  Close(s);
  std::lock_guard<std::mutex> lock(mutex_);
  loopEnded_ = true;
  changed_.notify_all();
}

// The frame the monitor shows at `now`, counted from the window's opening at the VGA's 70 Hz:
// the blink of the cursor and of blinking characters keeps the wall clock's pace. The machine's
// clock would not: without a sound card it runs up to a second ahead while the program waits
// and moves in jumps, so a blink taken from it stood still for a second at a time.
uint64_t WindowFrontEnd::MonitorFrame(const Session& s, SteadyClock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.opened).count();
  if (ms <= 0) return 0;
  return vpc::VirtualPc::MillisecondsToClocks(static_cast<uint64_t>(ms)) / vpc::Vga::kFrameClocks;
}

std::string WindowFrontEnd::Open(Session& s) {
  // Without SDL's library there is no window, as without a desktop.
  Result<const SdlLibrary*> loaded = Sdl();
  if (!loaded.ok()) return "cannot open a window: " + loaded.message();
  s.sdl = loaded.value();
  const SdlLibrary& sdl = *s.sdl;
  // Stop signals are the host's to handle; SDL would turn them into a quit event.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Whole factors with nearest-neighbour scaling keep every dot sharp.
  sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) return SdlError(sdl, "cannot open a window");
  // When no desktop answers, SDL settles for a driver that draws nowhere: a window nobody
  // sees, and a run that cannot be reached. Only one who asks for such a driver gets it.
  const std::string driver = sdl.GetCurrentVideoDriver() ? sdl.GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && getenv("SDL_VIDEODRIVER") == nullptr) {
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return "cannot open a window: there is no desktop to open it on";
  }
  s.opened = SteadyClock::now();
  CaptureScreen(pc_, *s.view);
  s.view->frame = 0;
  VgaPicture& picture = s.picture;
  picture.Update(*s.view);

  SDL_Rect usable{0, 0, 1024, 768};
  sdl.GetDisplayUsableBounds(0, &usable);
  // As large as fits most of the desktop.
  const Placement first = PlacePicture(picture.Width(), picture.Height(), usable.w * 9 / 10,
                                       usable.h * 9 / 10, options_.aspect);
  std::string title;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    title = title_;
    titleChanged_ = false;
  }
  s.window = sdl.CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              picture.Width() * first.across, picture.Height() * first.down,
                              SDL_WINDOW_RESIZABLE);
  s.renderer = s.window ? sdl.CreateRenderer(s.window, -1, 0) : nullptr;
  s.texture =
      s.renderer ? sdl.CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888,
                                     SDL_TEXTUREACCESS_STREAMING, picture.Width(), picture.Height())
                 : nullptr;
  if (s.texture == nullptr) {
    std::string failure = SdlError(sdl, "cannot open a window");
    if (s.renderer) sdl.DestroyRenderer(s.renderer);
    if (s.window) sdl.DestroyWindow(s.window);
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return failure;
  }
  s.textureWidth = picture.Width();
  s.textureHeight = picture.Height();
  // Xlib's own answer to a lost server is exit(1) from inside whatever SDL call met it, which
  // would leave the WAV file under its temporary name; the run stops in order instead.
  KeepXConnectionLossFromExiting(s.window, &WindowFrontEnd::DisplayLost, this);

  int framesPerSecond = kMaxFramesPerSecond;
  SDL_DisplayMode mode;
  if (sdl.GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
    framesPerSecond = std::min(framesPerSecond, mode.refresh_rate);
  s.framePeriod = std::chrono::microseconds(1000000 / framesPerSecond);
  s.nextFrame = SteadyClock::now();
  s.drawnBorder = picture.Border();
  s.drawnGeneration = port_.ScreenGeneration();
  s.drawnPhase = MonitorFrame(s, s.nextFrame) / kCursorBlinkFrames;
  return "";
}

void WindowFrontEnd::DisplayLost(void* self) {
  auto* window = static_cast<WindowFrontEnd*>(self);
  window->displayGone_ = true;
  if (window->options_.onDisplayGone) window->options_.onDisplayGone();
}

void WindowFrontEnd::TakeEvents(Session& s) {
  const SdlLibrary& sdl = *s.sdl;
  const auto now = SteadyClock::now();
  auto due = s.nextFrame;
  if (std::optional<SteadyClock::time_point> f = s.feeder.Deadline(); f && *f < due) due = *f;
  if (s.feeder.Busy() && due > now + kReadCheck) due = now + kReadCheck;
  const int timeout = static_cast<int>(
      std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
  SDL_Event e;
  if (sdl.WaitEventTimeout(&e, timeout)) {
    Handle(s, e);
    while (sdl.PollEvent(&e)) Handle(s, e);
  }
}

void WindowFrontEnd::Handle(Session& s, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT: MarkClosed(); break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        MarkClosed();
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // The keyboard goes elsewhere: what was down comes up, as the program must see.
        s.feeder.ReleaseAll();
      } else {
        s.present = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int code = e.key.keysym.scancode;
      const bool down = e.type == SDL_KEYDOWN;
      if (!down && s.kept.erase(code) > 0) break;
      const bool toggle = code == SDL_SCANCODE_F11 ||
                          (code == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT) != 0);
      if (down && toggle) {
        s.kept.insert(code);
        if (!e.key.repeat) ToggleFullScreen(s);
        break;
      }
      const PcKey key = PcKeyForScancode(code);
      if (key == 0) break;
      KeyEvent event;
      event.key = key;
      event.exact = true;
      event.action = !down          ? KeyAction::kRelease
                     : e.key.repeat ? KeyAction::kRepeat
                                    : KeyAction::kPress;
      s.feeder.OnKey(event, SteadyClock::now());
      break;
    }
    default: break;
  }
}

void WindowFrontEnd::ToggleFullScreen(Session& s) {
  const SdlLibrary& sdl = *s.sdl;
  s.present = true;
  const bool askedDesktop = (sdl.GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (askedDesktop || s.windowed) {
    if (askedDesktop) sdl.SetWindowFullscreen(s.window, 0);
    // Without a window manager (the one that made it full screen may have ended since) SDL
    // would go on taking the window for the size of the screen: it is put back as it was.
    if (s.windowed && (!askedDesktop || !DesktopMakesFullScreen(s.window))) {
      sdl.SetWindowSize(s.window, s.windowed->w, s.windowed->h);
      sdl.SetWindowPosition(s.window, s.windowed->x, s.windowed->y);
    }
    s.windowed.reset();
    return;
  }
  SDL_Rect was;
  sdl.GetWindowPosition(s.window, &was.x, &was.y);
  sdl.GetWindowSize(s.window, &was.w, &was.h);
  if (DesktopMakesFullScreen(s.window)) {
    s.windowed = was;
    sdl.SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  // Nobody would act on SDL's request, which SDL takes as done all the same: it would draw for
  // the whole screen into the window as it is, and only a corner of the picture would show.
  // Without a window manager the window's own moves are done as asked: it covers the screen.
  const int display = sdl.GetWindowDisplayIndex(s.window);
  SDL_Rect screen;
  if (display < 0 || sdl.GetDisplayBounds(display, &screen) != 0) return;
  s.windowed = was;
  sdl.SetWindowPosition(s.window, screen.x, screen.y);
  sdl.SetWindowSize(s.window, screen.w, screen.h);
  sdl.RaiseWindow(s.window);
}

void WindowFrontEnd::DrawFrame(Session& s, SteadyClock::time_point now) {
  const SdlLibrary& sdl = *s.sdl;
  VgaPicture& picture = s.picture;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (titleChanged_) {
      sdl.SetWindowTitle(s.window, title_.c_str());
      titleChanged_ = false;
    }
  }
  // The screen's own changes, and the blink phases (cursor and blinking characters).
  const uint64_t generation = port_.ScreenGeneration();
  const uint64_t frame = MonitorFrame(s, now);
  const uint64_t phase = frame / kCursorBlinkFrames;
  if (generation != s.drawnGeneration || phase != s.drawnPhase) {
    CaptureScreen(pc_, *s.view);
    s.view->frame = frame;
    s.drawnGeneration = generation;
    s.drawnPhase = phase;
    if (picture.Update(*s.view)) s.upload = true;
    if (picture.Border() != s.drawnBorder) s.present = true;
    s.drawnBorder = picture.Border();
  }
  std::string notice;
  bool noticeNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    noticeNow = !notice_.empty() && now < noticeUntil_;
    if (noticeNow) notice = notice_;
    if (noticeChanged_) s.upload = s.uploadAll = true;
    noticeChanged_ = false;
  }
  if (noticeNow != s.noticeShown) s.upload = s.uploadAll = true;
  s.noticeShown = noticeNow;

  if (picture.Width() != s.textureWidth || picture.Height() != s.textureHeight) {
    sdl.DestroyTexture(s.texture);
    s.texture = sdl.CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  picture.Width(), picture.Height());
    s.textureWidth = picture.Width();
    s.textureHeight = picture.Height();
    s.upload = s.uploadAll = true;
  }
  if (s.upload && s.texture != nullptr) Upload(s, notice);
  if (s.present) Present(s);
}

void WindowFrontEnd::Upload(Session& s, const std::string& notice) {
  const SdlLibrary& sdl = *s.sdl;
  const VgaPicture& picture = s.picture;
  const int width = picture.Width();
  if (s.noticeShown) {
    s.composed = picture.Dots();
    DrawNotice(s.composed, width, picture.Height(), notice);
    sdl.UpdateTexture(s.texture, nullptr, s.composed.data(), width * 4);
  } else if (s.uploadAll) {
    sdl.UpdateTexture(s.texture, nullptr, picture.Dots().data(), width * 4);
  } else {
    // Only the lines of the cells that changed.
    const SDL_Rect band{0, picture.ChangedTop(), width,
                        picture.ChangedBottom() - picture.ChangedTop()};
    sdl.UpdateTexture(s.texture, &band, picture.Dots().data() + static_cast<size_t>(band.y) * width,
                      width * 4);
  }
  s.upload = s.uploadAll = false;
  s.present = true;
}

void WindowFrontEnd::Present(Session& s) {
  const SdlLibrary& sdl = *s.sdl;
  const VgaPicture& picture = s.picture;
  int outputWidth = 0, outputHeight = 0;
  sdl.GetRendererOutputSize(s.renderer, &outputWidth, &outputHeight);
  const Placement place =
      PlacePicture(picture.Width(), picture.Height(), outputWidth, outputHeight, options_.aspect);
  const RgbDot border = picture.Border();
  sdl.SetRenderDrawColor(s.renderer, (border >> 16) & 0xFF, (border >> 8) & 0xFF, border & 0xFF,
                         0xFF);
  sdl.RenderClear(s.renderer);
  const SDL_Rect target{place.x, place.y, picture.Width() * place.across,
                        picture.Height() * place.down};
  sdl.RenderCopy(s.renderer, s.texture, nullptr, &target);
  sdl.RenderPresent(s.renderer);
  s.present = false;
}

void WindowFrontEnd::Close(Session& s) {
  const SdlLibrary& sdl = *s.sdl;
  // Let the program see every key come up before the window goes.
  s.feeder.ReleaseAll();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(50);
  while (s.feeder.Busy() && SteadyClock::now() < deadline) {
    s.feeder.Pump(SteadyClock::now());
    sdl.Delay(1);
  }
  // On a dead connection SDL would wait for ever for the server to confirm the window's end;
  // what it holds goes with the process.
  if (displayGone_) return;
  sdl.DestroyTexture(s.texture);
  sdl.DestroyRenderer(s.renderer);
  sdl.DestroyWindow(s.window);
  sdl.QuitSubSystem(SDL_INIT_VIDEO);
  // What SDL keeps for this thread (its error string) goes with it; and when the sound card
  // does not use SDL either, SDL's own state (its D-Bus connection among it) too.
  sdl.TLSCleanup();
  if (sdl.WasInit(SDL_INIT_EVERYTHING) == 0) sdl.Quit();
}

}  // namespace host
