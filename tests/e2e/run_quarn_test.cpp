// The ways a run of quarn ends other than by the program's F10: each refusal with its exit code
// and its one line, before anything of the run starts; and a stop signal in real time, which
// ends the run by that signal however the run waits when it comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

std::string Demo() { return e2e::SourceDir() + "/samples/demo.raw"; }

TEST(RunQuarn, EachRefusalHasItsExitCodeAndItsLine) {
  const fs::path dir = e2e::TempDir("run-quarn-refusals");
  const std::string ends = (dir / "ends.txt").string(), bad = (dir / "bad.txt").string();
  const std::string early = (dir / "early.txt").string(), empty = (dir / "empty.txt").string();
  e2e::WriteText(ends, "wait 100\ntap F10\n");
  e2e::WriteText(empty, "# no steps yet\n");
  e2e::WriteText(bad, "wait 100\nhop A\n");
  e2e::WriteText(early, "wait 100\n");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string says;
  } cases[] = {
      {{"--frobnicate", Demo()}, 2, "quarn: unknown option '--frobnicate' (see quarn --help)"},
      // Standard input is /dev/null here.
      {{"--display=terminal", Demo()},
       2,
       "--display=terminal needs a terminal on standard input and output"},
      {{"--display=none", "--audio=none", "--keys=" + (dir / "none.txt").string(), Demo()},
       2,
       "quarn: cannot read the key script " + (dir / "none.txt").string()},
      {{"--display=none", "--audio=none", "--keys=" + bad, Demo()},
       2,
       "quarn: " + bad + ":2: unknown step 'hop'"},
      {{"--display=none", "--audio=wav:" + (dir / "no" / "out.wav").string(), "--keys=" + ends,
        Demo()},
       2,
       "quarn: cannot create " + (dir / "no" / "out.wav").string()},
      {{"--display=none", "--audio=none", Demo()}, 2, "quarn: the program waits for a key"},
      {{"--display=none", "--audio=none", "--keys=" + early, Demo()},
       1,
       "quarn: the key script ended before the program did"},
      // A script without steps is not the absence of one.
      {{"--display=none", "--audio=none", "--keys=" + empty, Demo()},
       1,
       "quarn: the key script ended before the program did"},
      // A name's control bytes are not sent to the terminal as they are.
      {{"--display=none", "--audio=none", "--keys=" + (dir / "a\x1b[2J.txt").string(), Demo()},
       2,
       "quarn: cannot read the key script " + (dir / "a\\x1B[2J.txt").string()},
  };
  for (const auto& c : cases) {
    const e2e::RunResult run = e2e::RunQuarn(c.arguments, 60);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.says << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "no")) << "nothing is made for a run that cannot start";
  }
}

TEST(RunQuarn, AStopInRealTimeEndsTheRunByItsSignal) {
  const fs::path dir = e2e::TempDir("run-quarn-stop");
  e2e::WriteText(dir / "long.txt", "wait 60000\ntap F10\n");
  // No sound card: real time, kept by the null sink.
  setenv("SDL_AUDIODRIVER", "no_such_quarn_driver", 1);
  // Stopped while the script waits, and while the run waits for the program's end.
  const std::vector<std::string> keys[] = {{"--keys=" + (dir / "long.txt").string()}, {}};
  for (const std::vector<std::string>& script : keys) {
    std::vector<std::string> arguments{"--display=none", "--audio=auto"};
    arguments.insert(arguments.end(), script.begin(), script.end());
    arguments.push_back(Demo());
    const pid_t pid = e2e::StartQuarn(arguments, dir / "log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopped = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    const int status = e2e::WaitStatus(pid, 20);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << " " << e2e::ReadBytes(dir / "log");
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_LT(seconds, 5) << (script.empty() ? "waiting for the end" : "in the script's wait");
  }
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
