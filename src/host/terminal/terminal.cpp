#include "host/terminal/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace host {
namespace {

// One change quarn makes to the terminal, and what undoes it.
struct Change {
  std::string_view enter, leave;
};

// The title kept on the terminal's title stack (XTWINOPS 22 and 23), so that a notice shown in
// the title leaves the user's own title as it was.
constexpr Change kTitle{"\x1b[22;0t", "\x1b[23;0t"};
// The alternate screen (DECSET 1049): the user's screen and scrollback stay as they were. The
// attributes go back to plain before it is left, so that nothing of ours colours the user's.
// It is cleared, the cursor home, before it is left: where there is none (GNU screen as it comes,
// tmux with alternate-screen off) our picture would stay on the user's screen, with the farewell
// and the prompt written into its last row.
constexpr Change kAlternateScreen{"\x1b[?1049h", "\x1b[0m\x1b[H\x1b[2J\x1b[?1049l"};
// Bracketed paste off (DECRST 2004): a paste reaches the program as typed keys. Put back on
// only where it was on.
constexpr Change kPlainPaste{"\x1b[?2004l", "\x1b[?2004h"};
// The terminal's cursor hidden (DECRST 25): the program draws its own. Shown again only where it
// was shown.
constexpr Change kHiddenCursor{"\x1b[?25l", "\x1b[?25h"};
// The kitty keyboard flags pushed and popped: 11 = disambiguate (1), report event types (2),
// every key as an escape code (8). Kitty keeps a flag stack per screen: pushed once on the
// alternate screen, popped before it is left.
constexpr Change kKittyFlags{"\x1b[>11u", "\x1b[<u"};
// Focus reports (DECSET 1004) while the kitty flags are ours: a key held as the window loses the
// keyboard may never be reported released (foot reports nothing of a key let go in another
// window), and would stay down, the speed dialog running to its end. Off is how a shell's prompt
// has them.
constexpr Change kFocusReports{"\x1b[?1004h", "\x1b[?1004l"};
// What a full-screen program in the DOS shell turns on as it starts and off as it ends (mouse
// and focus reports, application cursor keys and keypad, xterm's modifyOtherKeys, which Vim sets,
// and the line-drawing set curses draws its frames in: ESC ( 0, or SO where G1 holds it, as under
// GNU screen and on the Linux console): killed with the run, it never did, and the user's shell
// would get a click as escape sequences, Ctrl-C and Ctrl-D as well, and print its letters as line
// pieces. Off is how a shell's prompt has them; modifyOtherKeys goes back to the terminal's own
// setting (CSI > 4 m).
constexpr Change kChildModes{
    "", "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1004l\x1b[?1l\x1b>\x1b[>4m\x1b(B\x0f"};
// Insert mode off (IRM), origin mode off (DECOM) and the scrolling margins the whole screen
// (DECSTBM), as the renderer's cursor moves and writes take them. A full-screen program in the
// DOS shell killed in the middle of its work may leave them set (curses inserts characters in
// insert mode): each cell redrawn would push the rest of its row aside, or the whole screen would
// be drawn inside the margins. Set on the alternate screen, where moving the cursor home (as the
// last two do) loses nothing; nothing to undo, as a shell's prompt has them so.
constexpr Change kPlainScreenModes{"\x1b[4l\x1b[?6l\x1b[r", ""};
// The palette the renderer sets (OSC 4, as it draws) given back as the terminal's own (OSC 104).
constexpr Change kPalette{"", "\x1b]104\x1b\\"};
// The DEC line-drawing set a frame may be cut in (a fault, a kill) switched back to ASCII, on the
// alternate screen, whose leaving gives the user's screen its own as it was (DECRC).
constexpr Change kCharset{"", "\x1b(B"};
// The kitty keyboard flags of the user's screen set back to those found (CSI = flags ; 1 u), after
// the DOS shell: a program there that pushed its own and was killed, or forgot to pop them, would
// leave the user's shell getting every Enter and Ctrl-C as an escape sequence. The flags are
// five bits.
constexpr size_t kLongestKittySetBack = sizeof("\x1b[=31;1u") - 1;

// The questions of Take beside those of terminal_report.h: the kitty flags in force (CSI ? u),
// and the primary device attributes (DA1), which every terminal answers, after the answers to
// what was asked before it.
constexpr char kKittyFlagsQuery[] = "\x1b[?u";
constexpr char kDeviceAttributesQuery[] = "\x1b[c";

constexpr Change kAllChanges[] = {kTitle,      kAlternateScreen, kPlainPaste, kHiddenCursor,
                                  kKittyFlags, kFocusReports,    kChildModes, kPalette,
                                  kCharset,    kPlainScreenModes};
constexpr size_t LongestSequence() {
  size_t n = 0;
  for (const Change& c : kAllChanges) n += c.enter.size() + c.leave.size();
  return n + kLongestKittySetBack;
}

// Bytes a signal handler can write: no allocation, room for every change's enter and leave at
// once, so that no sequence made of them can be longer.
struct SignalSafeBytes {
  char data[LongestSequence()] = {};
  size_t length = 0;

  void Set(std::initializer_list<std::string_view> pieces) {
    length = 0;
    for (std::string_view piece : pieces) {
      if (piece.empty()) continue;  // a change left out: no bytes, perhaps no pointer
      memcpy(data + length, piece.data(), piece.size());
      length += piece.size();
    }
  }
  std::string_view View() const { return {data, length}; }
};

// The sequences of one state of the terminal (found modes, kitty flags pushed, palette set).
struct Sequences {
  SignalSafeBytes take;     // every change made
  SignalSafeBytes refresh;  // after a stop from outside: the modes again (the stacks stand)
  // Every change undone: the kitty flags first (where pushed), since Release waits for what
  // is in flight behind them before the rest goes.
  SignalSafeBytes restoreKitty, restoreRest;
  // While lent to a relay the rest was undone at the lending: the modes again, whatever the
  // relay's side set meanwhile.
  SignalSafeBytes lentRestore;
  // What a program on the relay's side may have left on, turned off.
  SignalSafeBytes childModesOff;
};

// Everything a signal handler needs, filled before the handlers go in.
struct SignalState {
  int inFd = -1, outFd = -1;
  termios saved{}, raw{}, relay{};
  // Lock-free atomics: safe in a handler, and read by the display's thread as well (no late
  // frame once the terminal went back) while a handler on another thread writes them.
  std::atomic<int> owned = 0;      // we mean to hold the terminal
  std::atomic<int> applied = 0;    // it is in our modes right now
  std::atomic<int> suspended = 0;  // lent to someone else: keyboard signals are theirs
  std::atomic<int> relaying = 0;   // lent in raw mode to a relay of ours (the shell)
};
SignalState g;
// Two sets of sequences: a new one is made in the set not published, then published, so that a
// signal handler never reads one half made.
Sequences gSequences[2];
std::atomic<int> gPublished{0};
static_assert(std::atomic<int>::is_always_lock_free);
const Sequences& Published() { return gSequences[gPublished.load()]; }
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

// Async-signal-safe. A failed write is not retried: on the way out there is no one to tell.
void WriteRaw(int fd, const SignalSafeBytes& bytes) {
  const char* p = bytes.data;
  size_t n = bytes.length;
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

// Async-signal-safe: write(2), fcntl, tcsetattr, tcflush only. `atOnce`: for a process that
// ends right after, which a terminal that takes nothing (its emulator hung, its output stopped)
// must not keep waiting in write(2); the bytes that do not go at once are let go, the settings
// come back all the same.
void RestoreNow(bool atOnce) {
  if (!g.applied) return;
  const Sequences& sequences = Published();
  // The descriptor is shared with the user's shell: its flags come back as they were.
  const int flags = atOnce ? fcntl(g.outFd, F_GETFL) : -1;
  if (flags >= 0) fcntl(g.outFd, F_SETFL, flags | O_NONBLOCK);
  if (g.relaying) {
    WriteRaw(g.outFd, sequences.lentRestore);
  } else {
    WriteRaw(g.outFd, sequences.restoreKitty);
    WriteRaw(g.outFd, sequences.restoreRest);
  }
  if (flags >= 0) fcntl(g.outFd, F_SETFL, flags);
  tcsetattr(g.inFd, TCSANOW, &g.saved);
  tcflush(g.inFd, TCIFLUSH);
  g.applied = 0;
}

void ApplyNow(bool refreshOnly) {
  tcsetattr(g.inFd, TCSANOW, &g.raw);
  const Sequences& sequences = Published();
  WriteRaw(g.outFd, refreshOnly ? sequences.refresh : sequences.take);
  g.applied = 1;
}

void OnSignal(int sig) {
  int savedErrno = errno;
  switch (sig) {
    case SIGWINCH: RequestRedraw(); break;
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
      RestoreNow(false);
      raise(SIGSTOP);
      break;
    default:
      // Leaving: put the terminal back, then die the way this signal kills.
      RestoreNow(true);
      g.owned = 0;
      sigaction(sig, &gOldActions[sig], nullptr);
      raise(sig);
      break;
  }
  errno = savedErrno;
}

// A program that ends through exit() (its fatal error stop) never reaches Release.
void RestoreAtExit() {
  RestoreNow(false);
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
}

void Terminal::BuildSequences() {
  const bool kitty = caps_.kittyKeyboard;
  auto when = [](bool on, std::string_view bytes) { return on ? bytes : std::string_view(); };
  Sequences& next = gSequences[1 - gPublished.load()];
  next.take.Set({kTitle.enter, kAlternateScreen.enter, kPlainPaste.enter, kHiddenCursor.enter,
                 when(kitty, kKittyFlags.enter), when(kitty, kFocusReports.enter),
                 kPlainScreenModes.enter});
  next.refresh.Set({kAlternateScreen.enter, kPlainPaste.enter, kHiddenCursor.enter,
                    when(kitty, kFocusReports.enter), kPlainScreenModes.enter});
  // The stacks undone in the reverse order (the kitty flags before the screen they belong to,
  // the title last); the modes put back after the alternate screen is left, so that they hold
  // on the user's screen also where a terminal keeps them per screen.
  // Focus reports off with them, so that one under way is thrown away with the releases.
  next.restoreKitty.Set({when(kitty, kFocusReports.leave), when(kitty, kKittyFlags.leave)});
  next.restoreRest.Set({when(switchesCharset_, kCharset.leave), kAlternateScreen.leave,
                        when(caps_.cursorVisible, kHiddenCursor.leave),
                        when(caps_.bracketedPaste, kPlainPaste.leave),
                        when(restoresPalette_, kPalette.leave), kTitle.leave});
  const std::string kittySetBack = foundKittyFlags_ >= 0 && foundKittyFlags_ <= 31
                                       ? "\x1b[=" + std::to_string(foundKittyFlags_) + ";1u"
                                       : std::string();
  next.childModesOff.Set({kChildModes.leave, kittySetBack});
  next.lentRestore.Set({kAlternateScreen.leave, kChildModes.leave, kittySetBack,
                        when(caps_.cursorVisible, kHiddenCursor.leave),
                        when(caps_.bracketedPaste, kPlainPaste.leave)});
  gPublished.store(1 - gPublished.load());
}

// The settings of raw input: every byte as it comes, no echo, no signals from keys.
static termios RawFrom(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

Status Terminal::Take(bool wantKitty, const TerminalEnvironment& env) {
  if (held_) return {};
  if (!isatty(inFd_) || !isatty(outFd_))
    return Status::Failed("quarn needs a terminal: its input and output must not be redirected");
  if (gInUse.exchange(true)) return Status::Failed("the terminal is already in use");
  termios saved;
  if (tcgetattr(inFd_, &saved) != 0) {
    gInUse = false;
    return Status::Failed(std::string("cannot read the terminal's settings: ") + strerror(errno));
  }
  g.inFd = inFd_;
  g.outFd = outFd_;
  g.saved = saved;
  g.raw = RawFrom(saved);
  g.relay = saved;
  cfmakeraw(&g.relay);
  g.suspended = 0;
  g.relaying = 0;
  suspended_ = false;
  report_ = TerminalReport{};
  caps_ = CapabilitiesOf(report_, env);
  caps_.kittyKeyboard = false;
  restoresPalette_ = false;
  switchesCharset_ = false;
  foundKittyFlags_ = -1;
  BuildSequences();
  g.applied = 0;
  g.owned = 1;
  InstallHandlers();
  // Raw (no echo) before asking, so that the answers do not show.
  tcsetattr(inFd_, TCSANOW, &g.raw);
  g.applied = 1;
  held_ = true;
  if (Status asked = Ask(wantKitty, env); !asked.ok()) {
    Release();
    return asked;
  }
  RequestRedraw();
  return {};
}

Status Terminal::Ask(bool wantKitty, const TerminalEnvironment& env) {
  if (!Write(std::string(wantKitty ? kKittyFlagsQuery : "") + kStateQueries))
    return Status::Failed(std::string("cannot write to the terminal: ") + strerror(errno));
  ReadReplies(500, true);
  const bool kittySupported = wantKitty && report_.kittyFlags >= 0;
  if (kittySupported) foundKittyFlags_ = report_.kittyFlags;
  const bool answers = report_.deviceAttributes;
  // The modes found; the kitty flags are not ours until pushed.
  caps_ = CapabilitiesOf(report_, env);
  caps_.kittyKeyboard = false;
  BuildSequences();
  // From here on a write that fails finds a terminal gone since the first questions: the input
  // tells of it, to whoever reads it next.
  (void)Write(Published().take.View());
  // A terminal that did not answer the first questions is not asked more.
  if (!kittySupported && !(caps_.mayProbe && answers)) return {};
  std::string questions;
  // Push, then ask which flags hold: only event types give us releases.
  if (kittySupported) questions += std::string(kKittyFlags.enter) + kKittyFlagsQuery;
  questions += caps_.mayProbe ? kProbeQueries : kDeviceAttributesQuery;
  report_.kittyFlags = -1;
  (void)Write(questions);
  ReadReplies(300, true);
  caps_ = CapabilitiesOf(report_, env);
  if (kittySupported && !caps_.kittyKeyboard && report_.kittyFlags >= 0)
    (void)Write(kKittyFlags.leave);
  if (caps_.kittyKeyboard) (void)Write(kFocusReports.enter);
  BuildSequences();
  return {};
}

void Terminal::SetRestoresPalette(bool on) {
  restoresPalette_ = on;
  BuildSequences();
}

void Terminal::SetSwitchesCharset(bool on) {
  switchesCharset_ = on;
  BuildSequences();
}

void Terminal::Apply() {
  g.suspended = 0;
  g.owned = 1;
  ApplyNow(false);
  g.relaying = 0;
}

void Terminal::RestoreFromSignal() { RestoreNow(true); }

// A terminal that cannot be written to any more is gone, and its modes with it: there is nothing
// left to restore, so a failed write here is let be.
void Terminal::WriteRestore() {
  const Sequences& sequences = Published();
  if (caps_.kittyKeyboard) {
    // Pop, then wait for the answer to a question asked after it: whatever comes before the
    // answer (release reports still under way) is thrown away with it.
    (void)Write(std::string(sequences.restoreKitty.View()) + kDeviceAttributesQuery);
    ReadReplies(200, false);
  }
  (void)Write(sequences.restoreRest.View());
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
    RestoreNow(false);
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
  // A full-screen program in the shell that ended without turning its modes off (or was killed)
  // left them to us: its mouse reports would reach the program as typed keys, and after the run
  // a click in the user's shell would type escape sequences.
  if (g.relaying) (void)Write(Published().childModesOff.View());
  Apply();
  RequestRedraw();
}

}  // namespace host
