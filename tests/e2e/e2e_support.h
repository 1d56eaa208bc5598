// Running the built `quarn` from a test, as a user would from a shell.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;   // -1: did not exit normally
  std::string output;  // standard output and standard error together
};

// The source and build trees (from the test's environment, set by CTest).
std::string SourceDir();
std::string BinaryDir();

// Runs a program with these arguments, standard input from /dev/null, and waits for it (at
// most `timeoutSeconds`, after which it is killed).
RunResult Run(const std::string& program, const std::vector<std::string>& arguments,
              int timeoutSeconds = 120);
// The same for the built quarn and quarn-prep.
RunResult RunQuarn(const std::vector<std::string>& arguments, int timeoutSeconds = 120);
RunResult RunQuarnPrep(const std::vector<std::string>& arguments, int timeoutSeconds = 120);

// quarn headless on `raw` for `ms` of virtual time with these extra options, then F10; the
// samples of its WAV (dir/played.wav), or none when it failed (a test failure then says why).
std::vector<double> PlayHeadless(const std::filesystem::path& dir, const std::filesystem::path& raw,
                                 int ms, const std::vector<std::string>& options = {});

// Starts quarn with these arguments, standard input from /dev/null and standard output and
// error into `log`; returns its process id.
pid_t StartQuarn(const std::vector<std::string>& arguments, const std::filesystem::path& log);
// Waits for a process at most `timeoutSeconds` (then kills it) and returns its wait status.
int WaitStatus(pid_t pid, int timeoutSeconds);

// A fresh, empty directory for one test.
std::filesystem::path TempDir(const std::string& name);
void WriteText(const std::filesystem::path& path, const std::string& text);
std::string ReadBytes(const std::filesystem::path& path);

}  // namespace e2e
