#include "host/window/window_front_end.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "host/display/screenshot.h"
#include "host/display/vga_picture.h"
#include "host/terminal/key_feeder.h"
#include "machine/scan_codes.h"
#include "vpc/font/rom_font.h"

namespace host {
namespace {

namespace scan = machine::scan;
using SteadyClock = std::chrono::steady_clock;

constexpr int kMaxFramesPerSecond = 70;
// While a key waits for the program to read port 60h there is nothing to wait on but time.
constexpr auto kReadCheck = std::chrono::milliseconds(3);

struct ScancodeKey {
  SDL_Scancode scancode;
  PcKey key;
};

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

std::string SdlError(const std::string& what) {
  const char* sdl = SDL_GetError();
  return what + (sdl != nullptr && *sdl != '\0' ? ": " + std::string(sdl) : "");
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
        RgbDot* out = &dots[static_cast<size_t>(row * cellHeight + line) * width + column * cellWidth];
        for (int x = 0; x < cellWidth; ++x) out[x] = x < 8 && (bits & (0x80 >> x)) ? kForeground : kBackground;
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

bool WindowFrontEnd::Start(std::string* error) {
  if (running_) return true;
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  stopping_ = false;
  closed_ = false;
  thread_ = std::thread([this, &started] { Loop(&started); });
  const std::string failure = result.get();
  if (!failure.empty()) {
    thread_.join();
    if (error) *error = failure;
    return false;
  }
  running_ = true;
  return true;
}

void WindowFrontEnd::Stop() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  running_ = false;
}

void WindowFrontEnd::MarkClosed() {
  {
    // Under the lock, so that a waiter between its look and its sleep does not miss it.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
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

void WindowFrontEnd::Loop(std::promise<std::string>* started) {
  // Stop signals are the host's to handle; SDL would turn them into a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Whole factors with nearest-neighbour scaling keep every dot sharp.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    started->set_value(SdlError("cannot open a window"));
    return;
  }
  auto view = std::make_unique<VgaView>();
  CaptureScreen(pc_, *view);
  VgaPicture picture;
  picture.Update(*view);

  SDL_Rect usable{0, 0, 1024, 768};
  SDL_GetDisplayUsableBounds(0, &usable);
  // As large as fits most of the desktop.
  const Placement first = PlacePicture(picture.Width(), picture.Height(), usable.w * 9 / 10,
                                       usable.h * 9 / 10, options_.aspect);
  std::string title;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    title = title_;
    titleChanged_ = false;
  }
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        picture.Width() * first.across, picture.Height() * first.down,
                                        SDL_WINDOW_RESIZABLE);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                                      SDL_TEXTUREACCESS_STREAMING, picture.Width(),
                                                      picture.Height())
                                  : nullptr;
  if (texture == nullptr) {
    std::string failure = SdlError("cannot open a window");
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    started->set_value(failure);
    return;
  }
  started->set_value("");

  int framesPerSecond = kMaxFramesPerSecond;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
    framesPerSecond = std::min(framesPerSecond, mode.refresh_rate);
  const auto framePeriod = std::chrono::microseconds(1000000 / framesPerSecond);

  KeyFeeder feeder(port_);
  // Keys the window keeps for itself (F11, Alt+Enter): their releases go nowhere either.
  std::set<int> kept;
  int textureWidth = picture.Width(), textureHeight = picture.Height();
  bool upload = true, uploadAll = true, present = true;
  RgbDot drawnBorder = picture.Border();
  uint64_t drawnGeneration = port_.ScreenGeneration();
  uint64_t drawnPhase = view->frame / kCursorBlinkFrames;
  bool noticeShown = false;
  std::vector<RgbDot> composed;
  auto nextFrame = SteadyClock::now();

  auto handle = [&](const SDL_Event& e) {
    const auto now = SteadyClock::now();
    switch (e.type) {
      case SDL_QUIT:
        MarkClosed();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          MarkClosed();
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // The keyboard goes elsewhere: what was down comes up, as the program must see.
          feeder.ReleaseAll();
        } else {
          present = true;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const int code = e.key.keysym.scancode;
        const bool down = e.type == SDL_KEYDOWN;
        if (!down && kept.erase(code) > 0) break;
        const bool toggle = code == SDL_SCANCODE_F11 ||
                            (code == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT) != 0);
        if (down && toggle) {
          kept.insert(code);
          if (!e.key.repeat) {
            const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
            SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            present = true;
          }
          break;
        }
        const PcKey key = PcKeyForScancode(code);
        if (key == 0) break;
        KeyEvent event;
        event.key = key;
        event.exact = true;
        event.action = !down ? KeyAction::kRelease : e.key.repeat ? KeyAction::kRepeat : KeyAction::kPress;
        feeder.OnKey(event, now);
        break;
      }
      default:
        break;
    }
  };

  while (!stopping_) {
    auto now = SteadyClock::now();
    auto due = nextFrame;
    if (std::optional<SteadyClock::time_point> f = feeder.Deadline(); f && *f < due) due = *f;
    if (feeder.Busy() && due > now + kReadCheck) due = now + kReadCheck;
    const int timeout = static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, timeout)) {
      handle(e);
      while (SDL_PollEvent(&e)) handle(e);
    }
    now = SteadyClock::now();
    feeder.Pump(now);
    if (now < nextFrame) continue;
    nextFrame += framePeriod;
    if (nextFrame < now) nextFrame = now + framePeriod;

    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (titleChanged_) {
        SDL_SetWindowTitle(window, title_.c_str());
        titleChanged_ = false;
      }
    }
    // The screen's own changes, and the blink phases (cursor and blinking characters).
    const uint64_t generation = port_.ScreenGeneration();
    const uint64_t phase = pc_.Now() / vpc::Vga::kFrameClocks / kCursorBlinkFrames;
    if (generation != drawnGeneration || phase != drawnPhase) {
      CaptureScreen(pc_, *view);
      drawnGeneration = generation;
      drawnPhase = phase;
      if (picture.Update(*view)) upload = true;
      if (picture.Border() != drawnBorder) present = true;
      drawnBorder = picture.Border();
    }
    std::string notice;
    bool noticeNow = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      noticeNow = !notice_.empty() && now < noticeUntil_;
      if (noticeNow) notice = notice_;
      if (noticeChanged_) upload = uploadAll = true;
      noticeChanged_ = false;
    }
    if (noticeNow != noticeShown) upload = uploadAll = true;
    noticeShown = noticeNow;

    if (picture.Width() != textureWidth || picture.Height() != textureHeight) {
      SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  picture.Width(), picture.Height());
      textureWidth = picture.Width();
      textureHeight = picture.Height();
      upload = uploadAll = true;
    }
    if (upload && texture != nullptr) {
      const int width = picture.Width();
      if (noticeShown) {
        composed = picture.Dots();
        DrawNotice(composed, width, picture.Height(), notice);
        SDL_UpdateTexture(texture, nullptr, composed.data(), width * 4);
      } else if (uploadAll) {
        SDL_UpdateTexture(texture, nullptr, picture.Dots().data(), width * 4);
      } else {
        // Only the lines of the cells that changed.
        const SDL_Rect band{0, picture.ChangedTop(), width, picture.ChangedBottom() - picture.ChangedTop()};
        SDL_UpdateTexture(texture, &band, picture.Dots().data() + static_cast<size_t>(band.y) * width,
                          width * 4);
      }
      upload = uploadAll = false;
      present = true;
    }
    if (!present) continue;
    int outputWidth = 0, outputHeight = 0;
    SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
    const Placement place =
        PlacePicture(picture.Width(), picture.Height(), outputWidth, outputHeight, options_.aspect);
    const RgbDot border = picture.Border();
    SDL_SetRenderDrawColor(renderer, (border >> 16) & 0xFF, (border >> 8) & 0xFF, border & 0xFF, 0xFF);
    SDL_RenderClear(renderer);
    const SDL_Rect target{place.x, place.y, picture.Width() * place.across,
                          picture.Height() * place.down};
    SDL_RenderCopy(renderer, texture, nullptr, &target);
    SDL_RenderPresent(renderer);
    present = false;
  }

  // Let the program see every key come up before the window goes.
  feeder.ReleaseAll();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(50);
  while (feeder.Busy() && SteadyClock::now() < deadline) {
    feeder.Pump(SteadyClock::now());
    SDL_Delay(1);
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // What SDL keeps for this thread (its error string) goes with it; and when the sound card
  // does not use SDL either, SDL's own state (its D-Bus connection among it) too.
  SDL_TLSCleanup();
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

}  // namespace host
