// The DOS process area: the environment a program inherits and its command tail, as plain
// data (the Dos class lays them into memory).
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace vpc {

// The longest command tail DOS keeps: 127 bytes at PSP:81h, the last one taken by the CR.
inline constexpr size_t kMaxCommandTail = 126;

// The program's environment from the user's (NAME=value strings, kept in order). Entries
// without "=" or with an empty name are dropped: DOS has no such variables. When there is no
// COMSPEC, one is added at the end naming the user's SHELL (or /bin/sh without one), as DOS
// sets COMSPEC at boot to the command interpreter it started.
std::vector<std::string> BuildDosEnvironment(const std::vector<std::string>& user);

// The value of `name` in `environment` (case-sensitive, as the names are stored; the first
// entry of that name wins, as in a DOS environment search).
std::optional<std::string> FindEnvironmentValue(const std::vector<std::string>& environment,
                                                const std::string& name);

// The environment block: each NAME=value followed by a NUL, and one more NUL at the end. When
// the strings do not fit into `capacity` bytes, the block ends before the first one that does
// not fit (the lookup service still sees them all).
std::vector<uint8_t> DosEnvironmentBlock(const std::vector<std::string>& environment,
                                         size_t capacity);

// PSP:80h-FFh: the length byte, the text, CR. A text longer than 126 characters is cut there,
// as COMMAND.COM cuts a command line.
std::vector<uint8_t> DosCommandTail(const std::string& text);

}  // namespace vpc
