// The window's connection to an X server, kept from taking the whole process down with it.
//
// Kept apart from the rest of the window: X11's headers, which SDL's window-system header
// brings, define names such as Status and None as macros.
#pragma once

struct SDL_Window;

namespace host {

// When `window` is on an X server and its Xlib can be told (libX11 1.7 and later), a connection
// that breaks calls `lost(context)`, on the thread whose SDL call met it, once, instead of
// Xlib's exit(1); the connection stays dead, and SDL's later calls on it do nothing. Elsewhere
// (Wayland, an older Xlib) nothing changes.
void KeepXConnectionLossFromExiting(SDL_Window* window, void (*lost)(void*), void* context);

// False when `window` is on an X server where no window manager that makes windows full screen
// runs (none at all, as in a bare X session, or one that never says it does); true elsewhere,
// Wayland included, where the desktop is asked for full screen as usual.
bool DesktopMakesFullScreen(SDL_Window* window);

}  // namespace host
