#include "x_session.h"

// Before X11's headers, whose macros (None, Bool) would rename what it declares.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace xtest {
namespace {

using namespace std::chrono_literals;

Display* D(void* p) { return static_cast<Display*>(p); }

// A window that goes away or changes size under a request is an ordinary moment in these
// tests, not a reason to end the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Xlib would end the process on a broken connection; the session says why and goes on.
int KeepGoing(Display*) { return 0; }

// How long a process may take to end once told to (SIGTERM) or made to (SIGKILL).
constexpr auto kEndWithin = 10s;

// Whether `child` ended within the time (its status then in `status`).
bool Reaped(pid_t child, std::chrono::milliseconds within, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (waitpid(child, status, WNOHANG) == child) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Kills a child that did not end in time, and reaps it.
void Kill(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  if (!Reaped(child, kEndWithin, &status))
    ADD_FAILURE() << "pid " << child << " did not end within " << kEndWithin.count()
                  << " s of SIGKILL (" << ProcessState(child) << ")";
}

}  // namespace

// The watchdog of one exchange: once the time has passed, it shuts the connection's socket for
// reading, so that Xlib's wait for the answer ends at once as on a broken connection. Only
// for reading: what Xlib may still write goes to the server as before, instead of meeting a
// closed socket (and SIGPIPE). While there is no socket yet, it kills the server instead.
class XSession::Exchange {
 public:
  Exchange(XSession& x, const char* what, bool connecting = false)
      : x_(x), what_(what), open_(!x.lost_ && (connecting || x.display_ != nullptr)) {
    if (open_) watchdog_ = std::thread([this] { Watch(); });
  }
  ~Exchange() {
    if (!open_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
    x_.Report(what_, cut_, serverWhenCut_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Whether the connection may be used.
  explicit operator bool() const { return open_; }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, x_.answerWithin_, [this] { return done_; })) return;
    serverWhenCut_ = ProcessState(x_.server_);
    cut_ = true;
    if (const int fd = x_.fd_; fd >= 0)
      shutdown(fd, SHUT_RD);
    else if (x_.server_ > 0)
      kill(x_.server_, SIGKILL);
  }

  XSession& x_;
  const char* what_;
  const bool open_;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool cut_ = false;
  std::string serverWhenCut_;
};

XSession::XSession(int width, int height, std::chrono::milliseconds answerWithin)
    : answerWithin_(answerWithin) {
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
  Exchange e(*this, "the connection's opening", /*connecting=*/true);
  Display* d = XOpenDisplay(name_.c_str());
  if (d == nullptr) return;
  display_ = d;
  fd_ = ConnectionNumber(d);
  XSetErrorHandler(IgnoreErrors);
  XSetIOErrorHandler(KeepGoing);
  XSetIOErrorExitHandler(
      d, [](Display*, void* session) { static_cast<XSession*>(session)->lost_ = true; }, this);
  // xdotool's press and release of a key come back to back, but on a loaded machine the
  // server may see them further apart than its auto-repeat delay and repeat the key, as a
  // keyboard would for a key held down; a test's taps are taps.
  XAutoRepeatOff(d);
  XSync(d, False);
}

XSession::~XSession() {
  CloseConnection();
  StopServer();
}

void XSession::Report(const char* what, bool cut, const std::string& serverWhenCut) {
  // An exchange that was cut just as it ended left a connection that can no longer be read.
  if (cut) lost_ = true;
  if (!lost_ || reported_) return;
  reported_ = true;
  if (cut) {
    ADD_FAILURE() << "the X server (" << name_ << ") did not answer " << what << " within "
                  << answerWithin_.count() << " ms (Xvfb: " << serverWhenCut
                  << "); the connection is cut, and this session does nothing from now on";
  } else {
    ADD_FAILURE() << "the connection to the X server (" << name_ << ") broke during " << what
                  << " (Xvfb: " << ProcessState(server_) << ")";
  }
}

void XSession::CloseConnection() {
  if (display_ == nullptr) return;
  {
    // Closed even when it was cut: on a broken connection Xlib waits for nothing, and only lets
    // go of what it holds.
    Exchange e(*this, "XCloseDisplay");
    XCloseDisplay(D(display_));
  }
  display_ = nullptr;
  fd_ = -1;
}

void XSession::StopServer() {
  if (server_ <= 0) return;
  const pid_t server = server_;
  server_ = -1;
  kill(server, SIGTERM);
  int status = 0;
  if (Reaped(server, kEndWithin, &status)) return;
  ADD_FAILURE() << "Xvfb (" << name_ << ") did not end within " << kEndWithin.count()
                << " s of SIGTERM (" << ProcessState(server) << ")";
  Kill(server);
}

void XSession::EndServer() {
  CloseConnection();
  StopServer();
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
    unsigned long found = 0;
    {
      Exchange e(*this, "XQueryTree and the windows' names");
      if (!e) return 0;
      Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
          XWindowAttributes a;
          if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
          if (FetchTitle(children[i]).rfind(prefix, 0) == 0) found = children[i];
        }
        if (children) XFree(children);
      }
    }
    if (found != 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

std::string XSession::FetchTitle(unsigned long window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(D(display_), window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

std::string XSession::Title(unsigned long window) {
  Exchange e(*this, "XFetchName");
  return e ? FetchTitle(window) : "";
}

void XSession::Focus(unsigned long window) {
  Exchange e(*this, "XSetInputFocus");
  if (!e) return;
  XSetInputFocus(D(display_), window, RevertToParent, CurrentTime);
  XSync(D(display_), False);
}

void XSession::Resize(unsigned long window, int width, int height) {
  Exchange e(*this, "XMoveResizeWindow");
  if (!e) return;
  // At the top left, so that the whole window stays on the screen (XGetImage needs it).
  XMoveResizeWindow(D(display_), window, 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XSync(D(display_), False);
}

void XSession::Hide(unsigned long window) {
  Exchange e(*this, "XUnmapWindow");
  if (!e) return;
  XUnmapWindow(D(display_), window);
  XSync(D(display_), False);
}

void XSession::Show(unsigned long window) {
  Exchange e(*this, "XMapWindow");
  if (!e) return;
  XMapWindow(D(display_), window);
  XSync(D(display_), False);
}

Capture XSession::Grab(unsigned long window, int width, int height) {
  Capture c;
  Exchange e(*this, "XGetImage");
  if (!e) return c;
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
  Exchange session(*this, "WM_DELETE_WINDOW's sending");
  if (!session) return;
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
  // Its server has not answered: another xdotool would only wait for it too.
  if (lost_) return -1;
  std::vector<std::string> words{"xdotool"};
  std::istringstream in(arguments);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<std::string> environment{"DISPLAY=" + name_};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.emplace_back(*e);
  // Made before the fork: the child only runs it.
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& v : environment) envp.push_back(v.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "cannot start xdotool " << arguments << ": " << std::strerror(errno);
    return -1;
  }
  int status = 0;
  if (!Reaped(child, answerWithin_, &status)) {
    ADD_FAILURE() << "xdotool " << arguments << " did not end within " << answerWithin_.count()
                  << " ms (xdotool: " << ProcessState(child) << "; Xvfb: " << ProcessState(server_)
                  << ")";
    Kill(child);
    // Most likely the server answers no one: the session's own calls would wait for it in turn,
    // each for its whole time, so the session ends here as after an exchange cut short.
    if (const int fd = fd_; fd >= 0) shutdown(fd, SHUT_RD);
    lost_ = reported_ = true;
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  int status = 0;
  if (!Reaped(child, within, &status)) {
    Kill(child);
    return -1;
  }
  // Ended by a signal: the status a shell shows for it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProcessState(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return "no such process";
  // The state follows the command's name, in parentheses that may hold anything.
  const size_t name = line.rfind(')');
  const char state = name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
  std::string said = "pid " + std::to_string(pid) + ", state " + state;
  std::ifstream wchanFile(dir + "/wchan");
  std::string wchan;
  if (std::getline(wchanFile, wchan) && !wchan.empty() && wchan != "0")
    said += ", waiting in " + wchan;
  return said;
}

}  // namespace xtest
