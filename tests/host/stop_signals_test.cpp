// The stop policy in a child process: every signal that would end the process is heard as a
// stop, the run finishes its work, and the process then ends by that same signal.
#include "host/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sanitizers.h"

namespace {

// No signals in a forked child of a threaded process under ThreadSanitizer.
constexpr bool kForkedSignalsWork = !kUnderThreadSanitizer;

// Runs body in a child and returns its wait status; the child ends by body or with 90 + n.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    alarm(10);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(StopSignals, EverySignalThatWouldEndTheProcessIsAStopThatEndsItAfterTheWorkIsDone) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  const std::vector<int> numbers = host::StopSignalNumbers();
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM,
                  SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP, SIGRTMIN, SIGRTMAX})
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), sig), numbers.end()) << strsignal(sig);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  for (int sig : numbers) {
    const int status = InChild([&] {
      host::InstallStopSignals();
      raise(sig);
      // Still here: the work of the stop can be done, and the stop is known.
      pollfd pfd{host::StopFd(), POLLIN, 0};
      if (host::StopSignal() != sig || poll(&pfd, 1, 1000) != 1) _exit(91);
      const char done = 'd';
      if (write(pipeFds[1], &done, 1) != 1) _exit(92);
      host::EndAsStopped();
    });
    char done = 0;
    EXPECT_EQ(read(pipeFds[0], &done, 1), 1) << strsignal(sig);
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig) << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(StopSignals, ASecondSignalEndsAStopThatHangs) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  const int status = InChild([] {
    host::InstallStopSignals();
    raise(SIGTERM);
    raise(SIGINT);  // the stop never finished: this one ends the process
    _exit(93);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(StopSignals, AnIgnoredHangUpStaysIgnoredButAGoneTerminalStillEndsTheRun) {
  if (!kForkedSignalsWork) GTEST_SKIP() << "signals in a forked child under ThreadSanitizer";
  const int status = InChild([] {
    signal(SIGHUP, SIG_IGN);
    host::InstallStopSignals();
    raise(SIGHUP);
    if (host::StopSignal() != 0) _exit(94);
    host::StopAsHangUp();
    if (host::StopSignal() != SIGHUP) _exit(95);
    host::EndAsStopped();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
  // Not ignored, a gone terminal ends the process as the hang-up signal would.
  const int hungUp = InChild([] {
    host::InstallStopSignals();
    host::StopAsHangUp();
    host::EndAsStopped();
  });
  ASSERT_TRUE(WIFSIGNALED(hungUp)) << hungUp;
  EXPECT_EQ(WTERMSIG(hungUp), SIGHUP);
}

}  // namespace
