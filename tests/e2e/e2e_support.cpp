/*
 * Runs programs as child processes for the end-to-end tests and hands back what they wrote and how
 * they ended. Run is the core: Start forks the child with its output going to a log file,
 * WaitStatus reaps or kills it, and the log is then read back and deleted. StartQuarn skips the
 * waiting, so its caller has to pass the process id to WaitStatus. PlayHeadless builds on the same
 * path and turns the WAV it gets into samples.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "sound/sound_fixtures.h"

namespace e2e {

namespace fs = std::filesystem;

// The environment may point elsewhere (another build); by default, the trees this was built in.
std::string SourceDir() {
  // A variable that is set but empty still wins; only an unset one falls back to the compiled-in
  // path.
  const char* dir = std::getenv("QUARN_SOURCE_DIR");
  return dir != nullptr ? dir : QUARN_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* dir = std::getenv("QUARN_BINARY_DIR");
  return dir != nullptr ? dir : QUARN_BINARY_DIR;
}

RunResult RunQuarn(const std::vector<std::string>& arguments, int timeoutSeconds) {
  return Run(BinaryDir() + "/src/quarn", arguments, timeoutSeconds);
}

RunResult RunQuarnPrep(const std::vector<std::string>& arguments, int timeoutSeconds) {
  return Run(BinaryDir() + "/src/quarn-prep", arguments, timeoutSeconds);
}

pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
            const fs::path& log) {
  const pid_t child = fork();
  if (child == 0) {
    // Started as from a terminal's shell, whoever runs the tests: a background job of a script
    // or a nohup would hand its ignored signals on, and the program keeps an ignored signal.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT}) signal(sig, SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    // Both descriptors share one open file and so one offset: the two streams append in turn
    // instead of overwriting each other.
    dup2(out, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A name without a folder is looked up on the PATH (sox, lame, espeak-ng).
    execvp(program.c_str(), argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 is the shell's code for a command not found.
    _exit(127);
  }
  return child;
}

pid_t StartQuarn(const std::vector<std::string>& arguments, const fs::path& log) {
  return Start(BinaryDir() + "/src/quarn", arguments, log);
}

int WaitStatus(pid_t pid, int timeoutSeconds) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, leaving no zombie; the status then normally
      // carries SIGKILL, which Run looks for.
      waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RunResult Run(const std::string& program, const std::vector<std::string>& arguments,
              int timeoutSeconds) {
  // The process id keeps test processes running in parallel apart; calls within one process reuse
  // the name in turn.
  const fs::path log =
      fs::temp_directory_path() / ("quarn-e2e-" + std::to_string(getpid()) + ".log");
  const int status = WaitStatus(Start(program, arguments, log), timeoutSeconds);
  RunResult result;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    result.output = "(killed after " + std::to_string(timeoutSeconds) + " s)\n";
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.output += ReadBytes(log);
  fs::remove(log);
  return result;
}

std::vector<double> PlayHeadless(const fs::path& dir, const fs::path& raw, int ms,
                                 const std::vector<std::string>& options) {
  const fs::path wav = dir / "played.wav", keys = dir / "play-keys.txt";
  WriteText(keys, "wait " + std::to_string(ms) + "\ntap F10\n");
  std::vector<std::string> arguments = {"--display=none", "--audio=wav:" + wav.string(),
                                        "--keys=" + keys.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(raw.string());
  const RunResult run = RunQuarn(arguments);
  // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  soundtest::WavFile file;
  EXPECT_TRUE(soundtest::ReadWav(wav.string(), &file)) << wav;
  std::vector<double> x;
  // Scales to -1.0 up to just below 1.0: -32768 gives -1.0, 16384 gives 0.5.
  for (int16_t s : file.samples) x.push_back(s / 32768.0);
  return x;
}

fs::path TempDir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-e2e-" + std::to_string(getpid()) + "-" + name);
  // A second call with the same name in one process empties the first directory.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  // A file that cannot be opened yields an empty string.
  all << in.rdbuf();
  return all.str();
}

}  // namespace e2e
