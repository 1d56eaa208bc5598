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
#include <thread>

#include "host/stop_signals.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/key_feeder.h"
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
  return !program.empty() && program.find('\0') == std::string::npos &&
         access(program.c_str(), X_OK) == 0;
}

// SIGWINCH goes to gResizePipe for as long as this lives; the handler found is put back after.
class ResizeWatch {
 public:
  ResizeWatch() {
    if (pipe2(gResizePipe, O_CLOEXEC | O_NONBLOCK) != 0) gResizePipe[0] = gResizePipe[1] = -1;
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, &previous_);
  }
  ~ResizeWatch() {
    sigaction(SIGWINCH, &previous_, nullptr);
    if (gResizePipe[0] >= 0) {
      close(gResizePipe[0]);
      close(gResizePipe[1]);
      gResizePipe[0] = gResizePipe[1] = -1;
    }
  }
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;
  int ReadFd() const { return gResizePipe[0]; }

 private:
  struct sigaction previous_ {};
};

bool Gone(ssize_t n) { return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR); }

// One relay between the user's terminal and the child's: the bytes on their way, each
// direction with a bound of its own (a paste waits in the user's terminal, and output in the
// child, rather than one direction holding up the other), and the keys typed, which also go to
// the keyboard controller.
class Relayer {
 public:
  Relayer(vpc::VirtualPc& pc, const ChildShellOptions& options, int master)
      : options_(options), master_(master), keyboard_(pc), feeder_(keyboard_, timing_) {}

  // Waits for something to do (at most 100 ms; 5 while keys are on their way) and does it.
  // False once the relay is over: the child ended (then *reaped), closed its terminal, or the
  // user's terminal went, or the run stops.
  bool Pass(int child, int resizeFd, bool* reaped) {
    enum { kUserIn, kUserOut, kMaster, kResize, kStop };
    pollfd fds[5] = {{options_.inFd, 0, 0},
                     {options_.outFd, 0, 0},
                     {master_, POLLIN, 0},
                     {resizeFd, POLLIN, 0},
                     {StopFd(), POLLIN, 0}};
    if (toChild_.size() < kRelayBound) fds[kUserIn].events = POLLIN;
    if (!toUser_.empty()) fds[kUserOut].events = POLLOUT;
    fds[kMaster].events = static_cast<short>((toUser_.size() < kRelayBound ? POLLIN : 0) |
                                             (toChild_.empty() ? 0 : POLLOUT));
    const int ready = poll(fds, 5, feeder_.Busy() ? 5 : 100);
    const auto now = Clock::now();
    if (ready < 0 && errno != EINTR) return false;
    if (StopSignal() != 0) return false;
    auto has = [&](int which, short events) {
      return ready > 0 && (fds[which].revents & events) != 0;
    };
    if (has(kMaster, POLLIN | POLLHUP | POLLERR) && toUser_.size() < kRelayBound && !FromChild())
      return false;
    if (has(kUserOut, POLLOUT) && !toUser_.empty() && !ToUser()) return false;
    if (has(kUserOut, POLLERR | POLLHUP)) return false;
    if (has(kUserIn, POLLIN | POLLHUP | POLLERR) && !FromUser(now)) return false;
    if (!toChild_.empty() && !ToChild()) return false;
    if (has(kResize, POLLIN) && resizeFd >= 0) Resize(resizeFd);
    decoder_.Expire(now, events_);
    for (const KeyEvent& e : events_) feeder_.OnKey(e, now);
    events_.clear();
    feeder_.Pump(now);
    // A child that ends without closing its terminal's other users (a background job holding
    // it) still ends the shell.
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      LastOutput();
      *reaped = true;
      return false;
    }
    return true;
  }

  // Lets the program see every key come up, for a short while at most.
  void ReleaseKeys() {
    feeder_.ReleaseAll();
    for (int i = 0; i < 50 && feeder_.Busy(); ++i) {
      feeder_.Pump(Clock::now());
      usleep(2000);
    }
  }

 private:
  bool FromChild() {
    const ssize_t n = read(master_, buffer_, sizeof buffer_);
    // EIO: the child has gone, or hung up its terminal.
    if (Gone(n)) {
      // The last of it, if the user's terminal still takes it: the relay ends either way.
      (void)WriteAll(options_.outFd, toUser_);
      return false;
    }
    if (n > 0) toUser_.append(buffer_, static_cast<size_t>(n));
    return true;
  }

  bool ToUser() {
    const ssize_t n =
        write(options_.outFd, toUser_.data(), std::min<size_t>(toUser_.size(), sizeof buffer_));
    if (n > 0) toUser_.erase(0, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN || errno == EINTR;  // else the user's terminal is gone
  }

  bool FromUser(Clock::time_point now) {
    const ssize_t n = read(options_.inFd, buffer_, sizeof buffer_);
    if (Gone(n)) return false;  // the terminal is gone
    if (n > 0) {
      std::string typed(buffer_, static_cast<size_t>(n));
      decoder_.Feed(typed, now, events_);
      bool hadF12 = false;
      toChild_ += options_.passF12 ? typed : WithoutF12(typed, &hadF12);
    }
    return true;
  }

  bool ToChild() {
    const ssize_t n = write(master_, toChild_.data(), toChild_.size());
    if (n > 0) toChild_.erase(0, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN || errno == EINTR;
  }

  // The user's terminal has a new size: the child's takes it too.
  void Resize(int resizeFd) {
    char drain[64];
    while (read(resizeFd, drain, sizeof drain) > 0) {
    }
    winsize size{};
    if (ioctl(options_.outFd, TIOCGWINSZ, &size) == 0) ioctl(master_, TIOCSWINSZ, &size);
  }

  // The child has ended: its last output goes through, as far as the user's terminal takes it.
  void LastOutput() {
    bool delivered = WriteAll(options_.outFd, toUser_);
    ssize_t n;
    while (delivered && (n = read(master_, buffer_, sizeof buffer_)) > 0)
      delivered = WriteAll(options_.outFd, std::string_view(buffer_, static_cast<size_t>(n)));
  }

  const ChildShellOptions& options_;
  int master_;
  ShellKeyboard keyboard_;
  KeyDecoder decoder_;
  KeyTiming timing_;
  KeyFeeder feeder_;
  std::vector<KeyEvent> events_;
  std::string toChild_, toUser_;
  char buffer_[4096];
};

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
  childRunning_ = true;
  // The relay drains the child's output until a read finds none: blocking, it would wait forever.
  const int flags = fcntl(master, F_GETFL);
  const bool reaped =
      flags >= 0 && fcntl(master, F_SETFL, flags | O_NONBLOCK) == 0 && Relay(master, child);
  close(master);
  if (!reaped) EndChild(child);
  childRunning_ = false;
  // A stopped run does not take the screen back only to give it up again.
  if (StopSignal() == 0) frontEnd_->Resume();
  return 0;
}

void ChildShell::WaitForChildGone(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (childRunning_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
  ResizeWatch resizes;
  Relayer relay(pc_, options_, master);
  bool reaped = false;
  while (relay.Pass(child, resizes.ReadFd(), &reaped)) {
  }
  relay.ReleaseKeys();
  return reaped;
}

}  // namespace host
