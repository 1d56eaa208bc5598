// Running the built `quarn` from a test, as a user would from a shell.
#pragma once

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

// Runs quarn with these arguments, standard input from /dev/null, and waits for it (at most
// `timeoutSeconds`, after which it is killed).
RunResult RunQuarn(const std::vector<std::string>& arguments, int timeoutSeconds = 120);

// A fresh, empty directory for one test.
std::filesystem::path TempDir(const std::string& name);
void WriteText(const std::filesystem::path& path, const std::string& text);
std::string ReadBytes(const std::filesystem::path& path);

}  // namespace e2e
