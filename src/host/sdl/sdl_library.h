// SDL2, loaded when the window or the sound card first needs it, not when quarn starts.
//
// Linked at build time, SDL would have the dynamic loader map and relocate some fifty libraries
// (X11, Wayland, PulseAudio, ALSA, D-Bus and theirs) in every run, a headless render or one
// without sound included. Its functions are reached through a table instead, each pointer typed
// as SDL's own header declares the function, so a call through it is checked as a direct call
// would be; the header stays a build dependency, the library a run-time one of the window and
// the sound card only.
#pragma once

#include <SDL.h>

#include "host/status/status.h"

namespace host {

// Every SDL function quarn calls.
#define QUARN_SDL_FUNCTIONS(X) \
  X(GetError)                  \
  X(SetHint)                   \
  X(InitSubSystem)             \
  X(QuitSubSystem)             \
  X(GetCurrentVideoDriver)     \
  X(WasInit)                   \
  X(Quit)                      \
  X(TLSCleanup)                \
  X(Delay)                     \
  X(OpenAudioDevice)           \
  X(PauseAudioDevice)          \
  X(GetAudioDeviceStatus)      \
  X(CloseAudioDevice)          \
  X(GetDisplayUsableBounds)    \
  X(GetDisplayBounds)          \
  X(GetCurrentDisplayMode)     \
  X(CreateWindow)              \
  X(DestroyWindow)             \
  X(GetWindowFlags)            \
  X(GetWindowDisplayIndex)     \
  X(GetWindowPosition)         \
  X(SetWindowPosition)         \
  X(GetWindowSize)             \
  X(SetWindowSize)             \
  X(RaiseWindow)               \
  X(SetWindowFullscreen)       \
  X(SetWindowTitle)            \
  X(CreateRenderer)            \
  X(DestroyRenderer)           \
  X(GetRendererOutputSize)     \
  X(SetRenderDrawColor)        \
  X(RenderClear)               \
  X(RenderCopy)                \
  X(RenderPresent)             \
  X(CreateTexture)             \
  X(DestroyTexture)            \
  X(UpdateTexture)             \
  X(WaitEventTimeout)          \
  X(PollEvent)

// SDL's functions by their names without the SDL_ in front: `sdl.CreateWindow(...)`.
struct SdlLibrary {
#define QUARN_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  QUARN_SDL_FUNCTIONS(QUARN_SDL_POINTER)
#undef QUARN_SDL_POINTER
};

// The SDL shared library the program loads (its soname, as a program linked with it would).
inline constexpr const char* kSdlLibraryFile = "libSDL2-2.0.so.0";

// SDL, loaded by the first call from any thread and kept for the rest of the run (SDL's own
// threads may outlive whatever used it); or, to every call, why it could not be loaded.
Result<const SdlLibrary*> Sdl();

// SDL's functions from `file` (a name the dynamic loader looks up, or a path), which stays
// loaded; or why not: the loader's reason, or the first function the library lacks.
Result<SdlLibrary> LoadSdl(const char* file);

}  // namespace host
