// A sink that plays nothing but keeps real time, so that a run without a sound card still
// sounds (and times keys) as long as it would with one.
#pragma once

#include "host/audio/audio_sink.h"
#include "host/audio/real_time_pacer.h"

namespace host {

class NullSink final : public AudioSink {
 public:
  explicit NullSink(uint32_t rate, RealTimePacer::TimeSource* time = nullptr);

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return true; }
  size_t WaitForRoom(size_t wanted) override;
  void Write(const float* samples, size_t count) override;
  void Close() override { closed_ = true; }

 private:
  uint32_t rate_;
  RealTimePacer pacer_;
  bool closed_ = false;
};

}  // namespace host
