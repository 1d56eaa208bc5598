#include "host/window/x_connection.h"

#include <dlfcn.h>

#include <atomic>

// Before X11's headers, whose macros (Status) would rename what it declares.
#include "host/sdl/sdl_library.h"

#include <SDL_syswm.h>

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

}  // namespace

void KeepXConnectionLossFromExiting(SDL_Window* window, void (*lost)(void*), void* context) {
  // SDL's library is the one the window was made by, already loaded.
  void* sdl = dlopen(kSdlLibraryFile, RTLD_LAZY | RTLD_NOLOAD);
  if (sdl == nullptr) return;
  const auto wmInfo =
      reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(dlsym(sdl, "SDL_GetWindowWMInfo"));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const bool onX = wmInfo != nullptr && wmInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
  dlclose(sdl);
  if (!onX) return;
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

}  // namespace host
