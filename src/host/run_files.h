// The files of one run, looked at before anything is opened for writing: the key script is
// read whole (a regular file or a pipe, of bounded size), and no output may be one of the inputs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/status/status.h"

namespace host {

// A key script is a user's keys written down; a megabyte holds some hundred thousand steps.
// Anything larger is no key script, and reading it whole would cost memory for nothing.
constexpr size_t kMaxKeyScriptBytes = 1 << 20;

// Reads the key script at `path`, a pipe to its writer's end; fails when it cannot be read, is
// neither a regular file nor a pipe (a directory, a device) or is larger than kMaxKeyScriptBytes.
Result<std::string> ReadKeyScriptFile(const std::string& path);

struct NamedFile {
  std::string what;  // for the message: "the WAV file", "the sound file", …
  std::string path;
};

// Fails where two inputs are one pipe (standard input under two names, a FIFO named twice):
// the first to read it would take everything, and the other would get nothing.
Status CheckInputsApart(const NamedFile& first, const NamedFile& second);

// Fails, naming the first, where an output is the same file as an input or as another output
// (same device and inode, so links and other spellings of a name count). An output that does
// not exist yet is no input, but two such outputs with one name in one folder are one file.
Status CheckOutputsAgainstInputs(const std::vector<NamedFile>& inputs,
                                 const std::vector<NamedFile>& outputs);

}  // namespace host
