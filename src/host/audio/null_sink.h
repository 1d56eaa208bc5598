// A sink that plays nothing but keeps real time, so that a run without a sound card still
// sounds (and times keys) as long as it would with one. Nobody hears it, so it may run further
// ahead of the clock than a sound card, and wake its driver less often.
#pragma once

#include "host/audio/audio_sink.h"
#include "host/audio/real_time_pacer.h"

namespace host {

class NullSink final : public AudioSink {
 public:
  static constexpr std::chrono::milliseconds kTarget{150};
  static constexpr std::chrono::milliseconds kQuantum{100};

  explicit NullSink(uint32_t rate, RealTimePacer::TimeSource* time = nullptr);

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return true; }
  size_t WaitForRoom(size_t wanted) override;
  size_t Room() override { return closed_ ? kAnyRoom : pacer_.Room(); }
  size_t Quantum() const override { return pacer_.QuantumSamples(); }
  std::chrono::steady_clock::time_point WhenRoom(size_t n) override { return pacer_.WhenRoom(n); }
  void Write(const float* samples, size_t count) override;
  void Close() override { closed_ = true; }

 private:
  uint32_t rate_;
  RealTimePacer pacer_;
  bool closed_ = false;
};

}  // namespace host
