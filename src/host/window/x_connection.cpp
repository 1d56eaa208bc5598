#include "host/window/x_connection.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <vector>

// Before X11's headers, whose macros (Status) would rename what it declares.
#include "host/sdl/sdl_library.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>

namespace host {
namespace {

struct Lost {
  void (*call)(void*) = nullptr;
  void* context = nullptr;
  std::atomic<bool> said{false};
};

// One window at a time, so one connection.
Lost gLost;

void OnExit(Display*, void*) {
  if (gLost.said.exchange(true) || gLost.call == nullptr) return;
  gLost.call(gLost.context);
}

// The X display and window that `window` is, when it is on X.
bool OnX(SDL_Window* window, SDL_SysWMinfo* info) {
  // SDL's library is the one the window was made by, already loaded.
  void* sdl = dlopen(kSdlLibraryFile, RTLD_LAZY | RTLD_NOLOAD);
  if (sdl == nullptr) return false;
  const auto wmInfo =
      reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(dlsym(sdl, "SDL_GetWindowWMInfo"));
  SDL_VERSION(&info->version);
  const bool onX = wmInfo != nullptr && wmInfo(window, info) && info->subsystem == SDL_SYSWM_X11;
  dlclose(sdl);
  return onX;
}

}  // namespace

void KeepXConnectionLossFromExiting(SDL_Window* window, void (*lost)(void*), void* context) {
  SDL_SysWMinfo info;
  if (!OnX(window, &info)) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using ErrorHandler = int (*)(Display*);
  using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
  using ExitHandler = void (*)(Display*, void*);
  using SetExitHandler = void (*)(Display*, ExitHandler, void*);
  const auto setError = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
  const auto setExit = reinterpret_cast<SetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
  if (setError != nullptr && setExit != nullptr) {
    gLost.call = lost;
    gLost.context = context;
    gLost.said = false;
    // Xlib's default error handler exits itself; this one returns, so that the exit handler
    // is the one that decides.
    setError([](Display*) { return 0; });
    setExit(info.info.x11.display, OnExit, nullptr);
  }
  dlclose(x11);
}

bool DesktopMakesFullScreen(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!OnX(window, &info)) return true;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return true;
  const auto internAtom = reinterpret_cast<decltype(&::XInternAtom)>(dlsym(x11, "XInternAtom"));
  const auto getProperty =
      reinterpret_cast<decltype(&::XGetWindowProperty)>(dlsym(x11, "XGetWindowProperty"));
  const auto freeData = reinterpret_cast<decltype(&::XFree)>(dlsym(x11, "XFree"));
  const auto rootOf =
      reinterpret_cast<decltype(&::XDefaultRootWindow)>(dlsym(x11, "XDefaultRootWindow"));
  const auto setErrorHandler =
      reinterpret_cast<decltype(&::XSetErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
  const auto sync = reinterpret_cast<decltype(&::XSync)>(dlsym(x11, "XSync"));
  if (!internAtom || !getProperty || !freeData || !rootOf || !setErrorHandler || !sync) {
    dlclose(x11);
    return true;
  }
  Display* display = info.info.x11.display;
  // The words of a property of `of` (at most `most`), empty when it has none or `of` is gone.
  auto words = [&](::Window of, const char* name, Atom type, long most) {
    std::vector<unsigned long> found;
    const Atom property = internAtom(display, name, True);
    if (property == 0) return found;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (getProperty(display, of, property, 0, most, False, type, &actualType, &format, &count,
                    &after, &data) == Success &&
        actualType == type && format == 32 && data != nullptr) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      found.assign(values, values + count);
    }
    if (data != nullptr) freeData(data);
    return found;
  };
  const ::Window root = rootOf(display);
  // A window manager names a window of its own, which names itself again; one that has ended
  // leaves the root's name behind, its window gone (an error to ignore).
  const std::vector<unsigned long> check = words(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  bool running = false;
  if (!check.empty()) {
    sync(display, False);
    const auto previous = setErrorHandler([](Display*, XErrorEvent*) { return 0; });
    running = words(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1) == check;
    sync(display, False);
    setErrorHandler(previous);
  }
  bool fullScreen = false;
  if (running) {
    const Atom wanted = internAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
    const std::vector<unsigned long> supported = words(root, "_NET_SUPPORTED", XA_ATOM, 4096);
    fullScreen =
        wanted != 0 && std::find(supported.begin(), supported.end(), wanted) != supported.end();
  }
  dlclose(x11);
  return fullScreen;
}

}  // namespace host
