#include "host/terminal/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace host {
namespace {

// Everything a signal handler needs, filled before the handlers go in.
struct SignalState {
  int inFd = -1, outFd = -1;
  termios saved{}, raw{}, relay{};
  char restore[96] = {};  // longest: about 45 bytes
  size_t restoreLength = 0;
  // While lent to a relay the kitty flags are popped already: what is left to undo.
  char lentRestore[96] = {};
  size_t lentRestoreLength = 0;
  char take[96] = {};
  size_t takeLength = 0;
  char refresh[48] = {};
  size_t refreshLength = 0;
  volatile sig_atomic_t owned = 0;      // we mean to hold the terminal
  volatile sig_atomic_t applied = 0;    // it is in our modes right now
  volatile sig_atomic_t suspended = 0;  // lent to someone else: keyboard signals are theirs
  volatile sig_atomic_t relaying = 0;   // lent in raw mode to a relay of ours (the shell)
};
SignalState g;
std::atomic<bool> gRedraw{false};
// Written to (one byte) whenever gRedraw is set, so that a display asleep hears of it.
std::atomic<int> gRedrawWakeFd{-1};

// Async-signal-safe.
void RequestRedraw() {
  gRedraw.store(true);
  const int fd = gRedrawWakeFd.load();
  if (fd >= 0) {
    const char byte = 'w';
    if (write(fd, &byte, 1) < 0) {
      // Full: the display has wake-ups enough.
    }
  }
}
std::atomic<bool> gInUse{false};

// The signals that end the process otherwise are the run's (stop_signals.h): it finishes its
// work, then releases the terminal. Faults cannot wait for that.
constexpr int kAllSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                               SIGABRT, SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction gOldActions[64];
bool gInstalled[64];

void WriteRaw(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Async-signal-safe: write(2), tcsetattr, tcflush only.
void RestoreNow() {
  if (!g.applied) return;
  if (g.relaying)
    WriteRaw(g.outFd, g.lentRestore, g.lentRestoreLength);
  else
    WriteRaw(g.outFd, g.restore, g.restoreLength);
  tcsetattr(g.inFd, TCSANOW, &g.saved);
  tcflush(g.inFd, TCIFLUSH);
  g.applied = 0;
}

void ApplyNow(bool refreshOnly) {
  tcsetattr(g.inFd, TCSANOW, &g.raw);
  if (refreshOnly)
    WriteRaw(g.outFd, g.refresh, g.refreshLength);
  else
    WriteRaw(g.outFd, g.take, g.takeLength);
  g.applied = 1;
}

void OnSignal(int sig) {
  int savedErrno = errno;
  switch (sig) {
    case SIGWINCH:
      RequestRedraw();
      break;
    case SIGCONT:
      if (g.owned && g.relaying) {
        // Whoever had the terminal while we were stopped set their own modes.
        tcsetattr(g.inFd, TCSANOW, &g.relay);
      } else if (g.owned && !g.suspended) {
        // Stopped by SIGTSTP we gave the terminal back; stopped from outside we still had it,
        // but the shell may have set its own modes meanwhile.
        ApplyNow(g.applied != 0);
        RequestRedraw();
      }
      break;
    case SIGTSTP:
      if (g.suspended) break;
      RestoreNow();
      raise(SIGSTOP);
      break;
    default:
      // Leaving: put the terminal back, then die the way this signal kills.
      RestoreNow();
      g.owned = 0;
      sigaction(sig, &gOldActions[sig], nullptr);
      raise(sig);
      break;
  }
  errno = savedErrno;
}

// A program that ends through exit() (its fatal error stop) never reaches Release.
void RestoreAtExit() {
  RestoreNow();
  g.owned = 0;
}

void InstallHandlers() {
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    atexit(RestoreAtExit);
    atExitRegistered = true;
  }
  for (int sig : kAllSignals) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    gOldActions[sig] = old;
    gInstalled[sig] = false;
    // A signal ignored at start (a job started in the background) stays ignored.
    if (sig == SIGTSTP && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = sig == SIGWINCH || sig == SIGCONT ? SA_RESTART : 0;
    sigaction(sig, &action, nullptr);
    gInstalled[sig] = true;
  }
}

void RemoveHandlers() {
  for (int sig : kAllSignals)
    if (gInstalled[sig]) {
      sigaction(sig, &gOldActions[sig], nullptr);
      gInstalled[sig] = false;
    }
}

void Copy(char* dest, size_t capacity, size_t& length, const std::string& s) {
  length = s.size() < capacity ? s.size() : capacity;
  memcpy(dest, s.data(), length);
}

long MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

bool Terminal::TakeRedrawRequest() { return gRedraw.exchange(false); }

void Terminal::WakeOnRedraw(int fd) { gRedrawWakeFd.store(fd); }

TerminalSize Terminal::Size() const {
  winsize ws{};
  if (ioctl(outFd_, TIOCGWINSZ, &ws) != 0) return {};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, 100);
        continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Terminal::Write(std::string_view bytes) const { return WriteAll(outFd_, bytes); }

bool Terminal::WriteFrame(std::string_view bytes) const {
  // Once the terminal went back (a signal, exit), a late frame would land on the user's screen.
  if (!g.applied || suspended_) return false;
  return Write(bytes);
}

void Terminal::ReadReplies(int timeoutMs, bool keepInput) {
  std::string buffer;
  report_.deviceAttributes = false;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // What is not a reply is the user's typing.
    std::string input = TakeReplies(buffer, report_);
    if (keepInput) earlyInput_ += input;
    if (report_.deviceAttributes) break;
    long left = timeoutMs - MillisecondsSince(start);
    if (left <= 0) break;
    pollfd pfd{inFd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[256];
    ssize_t n = read(inFd_, chunk, sizeof chunk);
    if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
    if (n == 0) break;
  }
  if (keepInput) earlyInput_ += buffer;
  if (report_.bracketedPaste != 0) bracketedPasteWasOn_ = report_.bracketedPaste == 1 || report_.bracketedPaste == 3;
  if (report_.cursorVisible != 0) cursorWasVisible_ = report_.cursorVisible == 1 || report_.cursorVisible == 3;
}

void Terminal::BuildSequences() {
  // The window title goes on the terminal's title stack first, so that a notice shown there
  // leaves the user's title as it was. Kitty keeps a flag stack per screen: push after
  // entering the alternate screen, pop before leaving it.
  std::string take = "\x1b[22;0t\x1b[?1049h\x1b[?2004l\x1b[?25l";
  if (kittyActive_) take += "\x1b[>11u";
  Copy(g.take, sizeof g.take, g.takeLength, take);
  Copy(g.refresh, sizeof g.refresh, g.refreshLength, "\x1b[?1049h\x1b[?2004l\x1b[?25l");
  std::string restore;
  if (kittyActive_) restore += "\x1b[<u";
  restore += "\x1b[0m\x1b[?1049l";
  if (cursorWasVisible_) restore += "\x1b[?25h";
  if (bracketedPasteWasOn_) restore += "\x1b[?2004h";
  if (restoresPalette_) restore += "\x1b]104\x1b\\";
  restore += "\x1b[23;0t";
  Copy(g.restore, sizeof g.restore, g.restoreLength, restore);
  std::string lent = "\x1b[0m\x1b[?1049l";
  if (cursorWasVisible_) lent += "\x1b[?25h";
  if (bracketedPasteWasOn_) lent += "\x1b[?2004h";
  Copy(g.lentRestore, sizeof g.lentRestore, g.lentRestoreLength, lent);
}

bool Terminal::Take(bool wantKitty, std::string* error, bool askCapabilities) {
  if (held_) return true;
  if (!isatty(inFd_) || !isatty(outFd_)) {
    if (error) *error = "quarn needs a terminal: its input and output must not be redirected";
    return false;
  }
  if (gInUse.exchange(true)) {
    if (error) *error = "the terminal is already in use";
    return false;
  }
  termios saved;
  if (tcgetattr(inFd_, &saved) != 0) {
    if (error) *error = std::string("cannot read the terminal's settings: ") + strerror(errno);
    gInUse = false;
    return false;
  }
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g.inFd = inFd_;
  g.outFd = outFd_;
  g.saved = saved;
  g.raw = raw;
  g.relay = saved;
  cfmakeraw(&g.relay);
  g.suspended = 0;
  g.relaying = 0;
  suspended_ = false;
  kittyActive_ = false;
  BuildSequences();
  g.applied = 0;
  g.owned = 1;
  InstallHandlers();
  // Raw (no echo) before asking, so that the answers do not show.
  tcsetattr(inFd_, TCSANOW, &raw);
  g.applied = 1;

  report_ = TerminalReport{};
  restoresPalette_ = false;
  Write(std::string(wantKitty ? "\x1b[?u" : "") + kStateQueries);
  ReadReplies(500, true);
  kittySupported_ = wantKitty && report_.kittyFlags >= 0;
  const bool answers = report_.deviceAttributes;
  BuildSequences();
  Write(std::string_view(g.take, g.takeLength));
  // A terminal that did not answer the first questions is not asked more.
  if (kittySupported_ || (askCapabilities && answers)) {
    std::string questions;
    // Push, then ask which flags hold: only event types (2) give us releases.
    if (kittySupported_) questions += "\x1b[>11u\x1b[?u";
    questions += askCapabilities ? kProbeQueries : "\x1b[c";
    report_.kittyFlags = -1;
    Write(questions);
    ReadReplies(300, true);
    kittyActive_ = kittySupported_ && report_.kittyFlags >= 0 && (report_.kittyFlags & 2) != 0;
    if (kittySupported_ && !kittyActive_ && report_.kittyFlags >= 0) Write("\x1b[<u");
    BuildSequences();
  }
  held_ = true;
  RequestRedraw();
  return true;
}

void Terminal::SetRestoresPalette(bool on) {
  restoresPalette_ = on;
  BuildSequences();
}

void Terminal::Apply() {
  g.suspended = 0;
  g.owned = 1;
  ApplyNow(false);
  g.relaying = 0;
}

void Terminal::RestoreFromSignal() { RestoreNow(); }

void Terminal::WriteRestore() {
  if (kittyActive_) {
    // Pop, then wait for the answer to a question asked after it: whatever comes before the
    // answer (release reports still under way) is thrown away with it.
    Write("\x1b[<u\x1b[c");
    ReadReplies(200, false);
    Write(std::string_view(g.restore + 4, g.restoreLength - 4));
  } else {
    Write(std::string_view(g.restore, g.restoreLength));
  }
}

void Terminal::Release() {
  if (!held_) return;
  if (!suspended_ && g.applied) {
    WriteRestore();
    tcsetattr(inFd_, TCSAFLUSH, &g.saved);
    tcflush(inFd_, TCIFLUSH);
    g.applied = 0;
  } else if (g.applied) {
    // Lent to the relay: what the relay's side may have left is undone too.
    RestoreNow();
  }
  g.owned = 0;
  RemoveHandlers();
  held_ = false;
  suspended_ = false;
  g.suspended = 0;
  g.relaying = 0;
  gInUse = false;
}

void Terminal::Suspend(bool relay) {
  if (!held_ || suspended_) return;
  WriteRestore();
  if (relay) {
    // Still ours: every way out puts the user's settings back, as when the screen is ours.
    g.relaying = 1;
    tcsetattr(inFd_, TCSAFLUSH, &g.relay);
  } else {
    tcsetattr(inFd_, TCSAFLUSH, &g.saved);
    g.applied = 0;
  }
  g.suspended = 1;
  suspended_ = true;
}

void Terminal::Resume() {
  if (!held_ || !suspended_) return;
  suspended_ = false;
  Apply();
  RequestRedraw();
}

}  // namespace host
