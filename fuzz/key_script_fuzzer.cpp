// Any bytes as a key script: it parses, or the message says which line is wrong and shows of
// it only what a terminal cannot take for a command, and not much of it.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "host/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const host::Result<std::vector<host::ScriptStep>> parsed = host::ParseKeyScript(text);
  if (parsed.ok()) {
    int line = 0;
    for (const host::ScriptStep& step : parsed.value()) {
      FUZZ_CHECK(step.line > line, "steps out of order");
      line = step.line;
      switch (step.kind) {
        case host::ScriptStep::Kind::kWait:
          FUZZ_CHECK(step.milliseconds < 1000000000, "a wait of %llu ms",
                     (unsigned long long)step.milliseconds);
          break;
        case host::ScriptStep::Kind::kTap:
        case host::ScriptStep::Kind::kPress:
        case host::ScriptStep::Kind::kRelease:
          FUZZ_CHECK(!step.key.make.empty() && step.key.make.size() == step.key.release.size(),
                     "a key without its codes");
          FUZZ_CHECK(step.key.release.back() == (step.key.make.back() | 0x80),
                     "a break that is no break");
          break;
        case host::ScriptStep::Kind::kDump:
        case host::ScriptStep::Kind::kShot:
          FUZZ_CHECK(!step.path.empty(), "a dump or shot without a path");
          break;
      }
    }
    return 0;
  }
  const std::string& error = parsed.message();
  FUZZ_CHECK(!error.empty(), "a refusal without a message");
  // "LINE: what": the line's number, then a message of bounded length.
  FUZZ_CHECK(error[0] >= '1' && error[0] <= '9' && error.find(": ") != std::string::npos,
             "no line number: %s", error.c_str());
  FUZZ_CHECK(error.size() < 600, "a message of %zu bytes", error.size());
  for (unsigned char c : error)
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, "a control byte %02x in the message", c);
  for (size_t i = 0; i + 1 < error.size(); ++i)
    FUZZ_CHECK(!(static_cast<unsigned char>(error[i]) == 0xC2 &&
                 static_cast<unsigned char>(error[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(error[i + 1]) <= 0x9F),
               "a C1 control in the message");
  return 0;
}
