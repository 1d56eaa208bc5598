#include "host/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "host/terminal/terminal.h"

namespace host {
namespace {

// Default action "terminate" or "core" (signal(7)); SIGKILL and SIGSTOP cannot be caught, and
// the fault signals are the terminal's.
constexpr int kFixedStops[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2,
                               SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                               SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

constexpr int kMaxSignal = 65;
struct sigaction gOld[kMaxSignal];
bool gInstalled[kMaxSignal];
// Lock-free atomics: safe in a handler, and read by other threads than the one it ran on.
std::atomic<int> gStop{0};
// The stop came from a terminal that went away, not from a signal delivered.
std::atomic<bool> gHangUpByTerminal{false};
// The process that sent the first SIGHUP or SIGTERM of the stop under way (0: none yet, or only
// the kernel's).
std::atomic<pid_t> gHangUpSender{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);
int gPipe[2] = {-1, -1};

void Notify() {
  if (gPipe[1] >= 0) {
    const char byte = 's';
    [[maybe_unused]] ssize_t n = write(gPipe[1], &byte, 1);
  }
}

[[noreturn]] void DieBy(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Not ended by it (a signal that only dumps where cores are allowed still ends; this is for
  // the impossible case): the status a shell would show.
  _exit(128 + sig);
}

void OnStop(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const pid_t sender = info != nullptr && info->si_code == SI_USER ? info->si_pid : 0;
  const bool hangUpOrTerm = sig == SIGHUP || sig == SIGTERM;
  // Noted before the stop is, so that a signal that comes with it (on another thread, in either
  // order) finds whom the stop came from.
  if (hangUpOrTerm && sender != 0) {
    pid_t noSender = 0;
    gHangUpSender.compare_exchange_strong(noSender, sender);
  }
  int none = 0;
  if (!gStop.compare_exchange_strong(none, sig)) {
    // A terminal that goes away says so more than once: the kernel's SIGHUP, the same passed on
    // by the user's shell to its jobs, the read that finds the terminal gone. Another SIGHUP in
    // the stop of a hang-up is that hang-up again, which must not cost the WAV file. So is the
    // SIGTERM that the shell sends a stopped job (Ctrl-Z) with its SIGHUP and SIGCONT, as bash
    // does when its terminal goes away; they reach the threads in either order. From anyone
    // else a SIGTERM is a second stop.
    const bool sameHangUp = (sig == SIGHUP && none == SIGHUP) ||
                            (hangUpOrTerm && (none == SIGHUP || none == SIGTERM) && sig != none &&
                             sender != 0 && sender == gHangUpSender.load());
    if (sameHangUp) {
      errno = savedErrno;
      return;
    }
    // The run did not finish its stop in time, or is asked twice: end now.
    Terminal::RestoreFromSignal();
    DieBy(sig);
  }
  Notify();
  errno = savedErrno;
}

}  // namespace

std::vector<int> StopSignalNumbers() {
  std::vector<int> numbers(std::begin(kFixedStops), std::end(kFixedStops));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignal; ++sig) numbers.push_back(sig);
  return numbers;
}

void InstallStopSignals() {
  if (gPipe[0] < 0 && pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) gPipe[0] = gPipe[1] = -1;
  for (int sig : StopSignalNumbers()) {
    if (gInstalled[sig]) continue;
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnStop;
    sigemptyset(&action.sa_mask);
    // Blocking calls go on after a stop; the run looks at the stop where it waits.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    if (sigaction(sig, &action, nullptr) == 0) {
      gOld[sig] = old;
      gInstalled[sig] = true;
    }
  }
}

void RemoveStopSignals() {
  for (int sig = 0; sig < kMaxSignal; ++sig) {
    if (!gInstalled[sig]) continue;
    sigaction(sig, &gOld[sig], nullptr);
    gInstalled[sig] = false;
  }
  gStop = 0;
  gHangUpByTerminal = false;
  gHangUpSender = 0;
  if (gPipe[0] >= 0) {
    char drain[64];
    while (read(gPipe[0], drain, sizeof drain) > 0) {
    }
  }
}

int StopSignal() { return gStop.load(); }

int StopFd() { return gPipe[0]; }

void StopAsHangUp() {
  gHangUpByTerminal = true;
  int none = 0;
  if (!gStop.compare_exchange_strong(none, SIGHUP)) {
    gHangUpByTerminal = false;  // a signal came first: the run ends by that one
    return;
  }
  Notify();
}

void EndAsStopped() {
  const int sig = gStop != 0 ? gStop.load() : SIGTERM;
  struct sigaction now;
  const bool ignored = sig < kMaxSignal && !gInstalled[sig] && sigaction(sig, nullptr, &now) == 0 &&
                       now.sa_handler == SIG_IGN;
  if (ignored && gHangUpByTerminal) _exit(128 + sig);
  DieBy(sig);
}

}  // namespace host
