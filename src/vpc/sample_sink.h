// Where the speaker's PCM goes. A paced sink (the sound card, a sleeping null sink) sets the pace
// of the clock in real time; an unpaced one (a WAV file) takes whatever it is given.
#pragma once

#include <stddef.h>

namespace vpc {

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Blocks until the sink can take some samples; returns how many (at most `wanted`).
  virtual size_t WaitForRoom(size_t wanted) = 0;
  virtual void Write(const float* samples, size_t count) = 0;
};

}  // namespace vpc
