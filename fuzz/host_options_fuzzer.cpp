// Any command line (words separated by NUL bytes) through quarn's option parser: it is taken,
// or refused with one line; what it takes is consistent.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "host/host_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"quarn"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() < 64) words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  host::HostOptions options;
  const host::Status parsed =
      host::ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options);
  if (!parsed.ok()) {
    const std::string& error = parsed.message();
    FUZZ_CHECK(!error.empty(), "a refusal without a message");
    FUZZ_CHECK(error.find('\n') == std::string::npos, "a message of more than one line");
    return 0;
  }
  if (options.audio == host::AudioKind::kWav)
    FUZZ_CHECK(!options.wavPath.empty(), "a WAV file without a name");
  // The program's words are the command line's last ones, in order.
  FUZZ_CHECK(options.programArguments.size() < words.size(), "more program words than words");
  const size_t first = words.size() - options.programArguments.size();
  for (size_t i = 0; i < options.programArguments.size(); ++i)
    FUZZ_CHECK(options.programArguments[i] == words[first + i], "program word %zu changed", i);
  return 0;
}
