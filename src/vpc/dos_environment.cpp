#include "vpc/dos_environment.h"

namespace vpc {
namespace {

bool NameIs(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         entry.compare(0, name.size(), name) == 0;
}

}  // namespace

std::vector<std::string> BuildDosEnvironment(const std::vector<std::string>& user) {
  std::vector<std::string> environment;
  for (const std::string& entry : user) {
    const std::string::size_type equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    if (entry.find('\0') != std::string::npos) continue;
    environment.push_back(entry);
  }
  if (!FindEnvironmentValue(environment, "COMSPEC")) {
    const std::optional<std::string> shell = FindEnvironmentValue(environment, "SHELL");
    environment.push_back("COMSPEC=" +
                          (shell && !shell->empty() ? *shell : std::string("/bin/sh")));
  }
  return environment;
}

std::optional<std::string> FindEnvironmentValue(const std::vector<std::string>& environment,
                                                const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (const std::string& entry : environment) {
    if (NameIs(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::vector<uint8_t> DosEnvironmentBlock(const std::vector<std::string>& environment,
                                         size_t capacity) {
  std::vector<uint8_t> block;
  for (const std::string& entry : environment) {
    // The entry, its NUL, and the final NUL must all fit.
    if (block.size() + entry.size() + 2 > capacity) break;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  if (block.empty() && capacity >= 2) block.push_back(0);  // an empty environment is 00 00
  if (block.size() < capacity) block.push_back(0);
  return block;
}

std::vector<uint8_t> DosCommandTail(const std::string& text) {
  const size_t length = text.size() < kMaxCommandTail ? text.size() : kMaxCommandTail;
  std::vector<uint8_t> tail;
  tail.push_back(static_cast<uint8_t>(length));
  tail.insert(tail.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  tail.push_back('\r');
  return tail;
}

}  // namespace vpc
