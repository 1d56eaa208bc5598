// The files of one run, looked at before anything is opened for writing: the key script is
// read whole (a regular file of bounded size), and no output may be one of the inputs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// A key script is a user's keys written down; a megabyte holds some hundred thousand steps.
// Anything larger is no key script, and reading it whole would cost memory for nothing.
constexpr size_t kMaxKeyScriptBytes = 1 << 20;

// Reads the key script at `path`; false with a one-line reason when it cannot be read, is not a
// regular file (a directory, a FIFO, a device) or is larger than kMaxKeyScriptBytes.
bool ReadKeyScriptFile(const std::string& path, std::string& text, std::string& error);

struct NamedFile {
  std::string what;  // for the message: "the WAV file", "the sound file", …
  std::string path;
};

// The first output that is the same file as an input or as another output (same device and
// inode, so links and other spellings of a name count), as a one-line message; "" when there
// is none. An output that does not exist yet is no input.
std::string FindOutputOverInput(const std::vector<NamedFile>& inputs,
                                const std::vector<NamedFile>& outputs);

}  // namespace host
