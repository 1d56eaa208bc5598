// A sink that plays nothing but keeps real time, so that a run without a sound card still
// sounds (and times keys) as long as it would with one. Nobody hears it, so while the program
// only waits for a key the clock may run a second ahead, and its driver wakes once a second;
// once the program waits for moments of its own (a retrace, a dialog's pace) the lead it had
// is forgotten, as if played at once, and the clock keeps 20 ms ahead, so that the program's
// steps come at their pace from the first.
#pragma once

#include "host/audio/audio_sink.h"
#include "host/audio/real_time_pacer.h"

namespace host {

class NullSink final : public AudioSink {
 public:
  // Ahead while the program only waits for a key; ahead while it keeps time of its own.
  static constexpr std::chrono::milliseconds kTarget{1000};
  static constexpr std::chrono::milliseconds kQuantum{900};
  static constexpr std::chrono::milliseconds kTimedLead{20};

  explicit NullSink(uint32_t rate, RealTimePacer::TimeSource* time = nullptr);

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return true; }
  size_t WaitForRoom(size_t wanted) override;
  size_t Room(bool timed) override {
    if (closed_) return kAnyRoom;
    if (timed) pacer_.Forget(timedLead_);
    return pacer_.Room(timed ? timedLead_ : SIZE_MAX);
  }
  size_t Quantum() const override { return pacer_.QuantumSamples(); }
  bool Silent() const override { return true; }
  std::chrono::steady_clock::time_point WhenRoom(size_t n, bool timed) override {
    if (timed) pacer_.Forget(timedLead_);
    return pacer_.WhenRoom(n, timed ? timedLead_ : SIZE_MAX);
  }
  void Write(const float* samples, size_t count) override;
  void Close() override { closed_ = true; }

 private:
  uint32_t rate_;
  RealTimePacer pacer_;
  size_t timedLead_;
  bool closed_ = false;
};

}  // namespace host
