#include "host/child_shell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "host/terminal/key_decoder.h"
#include "host/terminal/key_feeder.h"
#include "host/stop_signals.h"
#include "host/terminal/terminal.h"

namespace host {
namespace {

// What the relay holds back at most in each direction before it stops reading that way.
constexpr size_t kRelayBound = 64 * 1024;

// Resizes reach the relay through this pipe, written by the SIGWINCH handler.
int gResizePipe[2] = {-1, -1};

void OnResize(int) {
  const int saved = errno;
  const char byte = 'w';
  [[maybe_unused]] ssize_t n = write(gResizePipe[1], &byte, 1);
  errno = saved;
}

// The keys typed in the shell as the keyboard controller sees them. The program is in its
// shell and reads no port, but the keyboard interrupt takes every byte at once, so a byte
// counts as read as soon as it is delivered.
class ShellKeyboard : public FrontEndPort {
 public:
  explicit ShellKeyboard(vpc::VirtualPc& pc) : pc_(pc) {}
  uint64_t ScreenGeneration() const override { return 0; }
  void Snapshot(ScreenSnapshot&) const override {}
  void SendScanCode(uint8_t byte) override {
    pc_.KeyByte(byte);
    delivered_.fetch_add(1);
  }
  uint64_t Port60Reads() const override { return delivered_.load(); }

 private:
  vpc::VirtualPc& pc_;
  std::atomic<uint64_t> delivered_{0};
};

bool Executable(const std::string& program) {
  return !program.empty() && program.find('\0') == std::string::npos && access(program.c_str(), X_OK) == 0;
}

}  // namespace

std::string WithoutF12(const std::string& bytes, bool* hadF12) {
  // xterm's F12, plain or with modifiers: ESC [ 2 4 ~ or ESC [ 2 4 ; m ~.
  static constexpr std::string_view kStart = "\x1b[24";
  std::string rest;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes.compare(i, kStart.size(), kStart) == 0) {
      size_t end = i + kStart.size();
      if (end < bytes.size() && bytes[end] == ';') {
        size_t digits = end + 1;
        while (digits < bytes.size() && bytes[digits] >= '0' && bytes[digits] <= '9') ++digits;
        if (digits > end + 1) end = digits;
      }
      if (end < bytes.size() && bytes[end] == '~') {
        i = end + 1;
        continue;
      }
    }
    rest.push_back(bytes[i++]);
  }
  *hadF12 = rest.size() != bytes.size();
  return rest;
}

ChildShell::ChildShell(vpc::VirtualPc& pc, TerminalFrontEnd* frontEnd, ChildShellOptions options)
    : pc_(pc), frontEnd_(frontEnd), options_(options) {}

uint16_t ChildShell::Run(const std::string& program, const std::vector<std::string>& environment) {
  if (frontEnd_ == nullptr || !Executable(program)) return 2;

  winsize size{};
  if (ioctl(options_.outFd, TIOCGWINSZ, &size) != 0) size = winsize{25, 80, 0, 0};

  // The arguments and environment are built before the fork: the child only calls exec.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The user's terminal goes raw, and stays the front-end's to restore: the child's own
  // pseudo-terminal does the line editing.
  frontEnd_->Suspend(/*relay=*/true);
  // The child starts on a cleared screen, as after the mode set that handed it the display.
  static const char kClear[] = "\x1b[H\x1b[2J";
  // A terminal that takes no bytes is gone: the relay finds it so and ends the shell.
  (void)WriteAll(options_.outFd, std::string_view(kClear, sizeof kClear - 1));
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    frontEnd_->Resume();
    return 8;  // not enough memory, as DOS would say
  }
  if (child == 0) {
    // Run by name, never through a command string; an empty command tail is no arguments.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The relay drains the child's output until a read finds none: blocking, it would wait forever.
  const int flags = fcntl(master, F_GETFL);
  const bool reaped = flags >= 0 && fcntl(master, F_SETFL, flags | O_NONBLOCK) == 0 &&
                      Relay(master, child);
  close(master);
  if (!reaped) EndChild(child);
  // A stopped run does not take the screen back only to give it up again.
  if (StopSignal() == 0) frontEnd_->Resume();
  return 0;
}

void ChildShell::EndChild(int child) {
  // Its terminal is closed, which hangs it up; one that is not gone soon after (it ignores the
  // hang-up, or the relay ended for the run's stop) is told again, then made to go: the shell
  // must end for the program to go on or the run to end.
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (i == 20) kill(-child, SIGHUP);
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    usleep(10000);
  }
  kill(-child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ChildShell::Relay(int master, int child) {
  if (pipe2(gResizePipe, O_CLOEXEC | O_NONBLOCK) != 0) gResizePipe[0] = gResizePipe[1] = -1;
  struct sigaction resize {}, previous {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, &previous);

  ShellKeyboard keyboard(pc_);
  KeyDecoder decoder;
  KeyTiming timing;
  KeyFeeder feeder(keyboard, timing);
  std::vector<KeyEvent> events;
  // Bytes on their way, each direction with a bound of its own: a paste waits in the user's
  // terminal, and output in the child, rather than one direction holding up the other.
  std::string toChild, toUser;
  char buffer[4096];
  bool reaped = false;
  for (;;) {
    enum { kUserIn, kUserOut, kMaster, kResize, kStop };
    pollfd fds[5] = {{options_.inFd, 0, 0},
                     {options_.outFd, 0, 0},
                     {master, POLLIN, 0},
                     {gResizePipe[0], POLLIN, 0},
                     {StopFd(), POLLIN, 0}};
    if (toChild.size() < kRelayBound) fds[kUserIn].events = POLLIN;
    if (!toUser.empty()) fds[kUserOut].events = POLLOUT;
    fds[kMaster].events = static_cast<short>((toUser.size() < kRelayBound ? POLLIN : 0) |
                                             (toChild.empty() ? 0 : POLLOUT));
    const int timeout = feeder.Busy() ? 5 : 100;
    const int ready = poll(fds, 5, timeout);
    const auto now = Clock::now();
    if (ready < 0 && errno != EINTR) break;
    if (StopSignal() != 0) break;
    if (ready > 0 && (fds[kMaster].revents & (POLLIN | POLLHUP | POLLERR)) &&
        toUser.size() < kRelayBound) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      // EIO: the child has gone, or hung up its terminal.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // The last of it, if the user's terminal still takes it: the relay ends either way.
        (void)WriteAll(options_.outFd, toUser);
        break;
      }
      if (n > 0) toUser.append(buffer, static_cast<size_t>(n));
    }
    if (ready > 0 && (fds[kUserOut].revents & POLLOUT) && !toUser.empty()) {
      const ssize_t n = write(options_.outFd, toUser.data(), std::min<size_t>(toUser.size(), sizeof buffer));
      if (n > 0) toUser.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // the user's terminal is gone
    }
    if (ready > 0 && (fds[kUserOut].revents & (POLLERR | POLLHUP))) break;
    if (ready > 0 && (fds[kUserIn].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(options_.inFd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the terminal is gone
      if (n > 0) {
        std::string typed(buffer, static_cast<size_t>(n));
        decoder.Feed(typed, now, events);
        bool hadF12 = false;
        toChild += options_.passF12 ? typed : WithoutF12(typed, &hadF12);
      }
    }
    if (!toChild.empty()) {
      const ssize_t n = write(master, toChild.data(), toChild.size());
      if (n > 0) toChild.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (ready > 0 && gResizePipe[0] >= 0 && (fds[kResize].revents & POLLIN)) {
      char drain[64];
      while (read(gResizePipe[0], drain, sizeof drain) > 0) {
      }
      winsize size{};
      if (ioctl(options_.outFd, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
    }
    decoder.Expire(now, events);
    for (const KeyEvent& e : events) feeder.OnKey(e, now);
    events.clear();
    feeder.Pump(now);
    // A child that ends without closing its terminal's other users (a background job holding
    // it) still ends the shell.
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // Let the last output through, as far as the user's terminal takes it.
      bool delivered = WriteAll(options_.outFd, toUser);
      ssize_t n;
      while (delivered && (n = read(master, buffer, sizeof buffer)) > 0)
        delivered = WriteAll(options_.outFd, std::string_view(buffer, static_cast<size_t>(n)));
      reaped = true;
      break;
    }
  }
  feeder.ReleaseAll();
  for (int i = 0; i < 50 && feeder.Busy(); ++i) {
    feeder.Pump(Clock::now());
    usleep(2000);
  }
  sigaction(SIGWINCH, &previous, nullptr);
  if (gResizePipe[0] >= 0) {
    close(gResizePipe[0]);
    close(gResizePipe[1]);
    gResizePipe[0] = gResizePipe[1] = -1;
  }
  return reaped;
}

}  // namespace host
