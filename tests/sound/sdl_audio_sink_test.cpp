#include "host/audio/sdl_audio_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, old_.c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::string old_;
};

TEST(SdlAudioSinkTest, MissingDriverFailsWithOneLineReason) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_quarn_driver");
  std::string message;
  EXPECT_EQ(host::OpenSoundCard(&message), nullptr);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_EQ(host::OpenSoundCard(nullptr), nullptr);  // no place for the reason: still fine
}

// SDL's dummy driver plays into nothing at the device's pace. Whether it opens depends on
// how SDL was built, so both outcomes are accepted; an open one must behave as a sink.
TEST(SdlAudioSinkTest, DummyDeviceEitherFailsCleanlyOrTakesSamples) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  std::string message;
  auto sink = host::OpenSoundCard(&message);
  if (sink == nullptr) {
    EXPECT_FALSE(message.empty());
    return;
  }
  EXPECT_TRUE(sink->Paced());
  EXPECT_EQ(sink->SampleRate(), 96000u);
  std::vector<float> tone(480, 0.1f);
  for (int i = 0; i < 20; ++i) {
    const size_t n = sink->WaitForRoom(tone.size());
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, tone.size());
    sink->Write(tone.data(), n);
  }
  sink->Close();
  sink->Close();
  EXPECT_EQ(sink->WaitForRoom(5000), 5000u);
}

}  // namespace
