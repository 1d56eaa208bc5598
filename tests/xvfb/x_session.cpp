#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace xtest {
namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

// A window that goes away or changes size under a request is an ordinary moment in these
// tests, not a reason to end the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XSession::XSession(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  server_ = fork();
  if (server_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display number it took once it is ready.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return;
  name_ = ":" + number.substr(0, number.find('\n'));
  display_ = XOpenDisplay(name_.c_str());
  XSetErrorHandler(IgnoreErrors);
  // xdotool's press and release of a key come back to back, but on a loaded machine the
  // server may see them further apart than its auto-repeat delay and repeat the key, as a
  // keyboard would for a key held down; a test's taps are taps.
  if (display_ != nullptr) {
    XAutoRepeatOff(D(display_));
    XSync(D(display_), False);
  }
}

XSession::~XSession() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

void XSession::EndServer() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
  display_ = nullptr;
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  server_ = -1;
}

void XSession::Freeze() {
  if (server_ > 0) kill(server_, SIGSTOP);
}

void XSession::Thaw() {
  if (server_ > 0) kill(server_, SIGCONT);
}

unsigned long XSession::FindWindow(const std::string& prefix, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  Display* d = D(display_);
  while (std::chrono::steady_clock::now() < deadline) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (Title(children[i]).rfind(prefix, 0) == 0) found = children[i];
      }
      if (children) XFree(children);
    }
    if (found != 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

std::string XSession::Title(unsigned long window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(D(display_), window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

void XSession::Focus(unsigned long window) {
  XSetInputFocus(D(display_), window, RevertToParent, CurrentTime);
  XSync(D(display_), False);
}

void XSession::Resize(unsigned long window, int width, int height) {
  // At the top left, so that the whole window stays on the screen (XGetImage needs it).
  XMoveResizeWindow(D(display_), window, 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XSync(D(display_), False);
}

void XSession::Hide(unsigned long window) {
  XUnmapWindow(D(display_), window);
  XSync(D(display_), False);
}

void XSession::Show(unsigned long window) {
  XMapWindow(D(display_), window);
  XSync(D(display_), False);
}

Capture XSession::Grab(unsigned long window, int width, int height) {
  Capture c;
  XWindowAttributes a;
  if (!XGetWindowAttributes(D(display_), window, &a)) return c;
  if (width > 0 && height > 0) {
    a.width = std::min(a.width, width);
    a.height = std::min(a.height, height);
  }
  XImage* image = XGetImage(D(display_), window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return c;
  c.width = a.width;
  c.height = a.height;
  c.dots.resize(static_cast<size_t>(c.width) * c.height);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x)
      c.dots[static_cast<size_t>(y) * c.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  }
  XDestroyImage(image);
  return c;
}

void XSession::Close(unsigned long window) {
  Display* d = D(display_);
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
}

int XSession::Xdotool(const std::string& arguments) {
  const std::string command = "DISPLAY=" + name_ + " xdotool " + arguments;
  return std::system(command.c_str());
}

pid_t Spawn(const std::string& display, const std::vector<std::string>& argv,
            const std::string& log, const std::vector<std::string>& environment) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    // SDL's software renderer and window surface, not Mesa's OpenGL: Xvfb has no GPU either
    // way, and Mesa's own threads (llvmpipe) are beyond ThreadSanitizer's sight and show as races.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    // What the desktop's libraries keep to the end (the D-Bus connection SDL's video opens) is
    // theirs; the rest of a run is checked by the headless tests, which share all but the window.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

int WaitExit(pid_t child, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Ended by a signal: the status a shell shows for it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xtest
