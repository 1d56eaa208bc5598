// Paces a producer to real time as a sound card would: the written samples drain at the
// sample rate, and the producer may stay only a target fill ahead of what has drained.
//
// WaitForRoom sleeps (never spins) until at least a quantum of room is free, so a producer
// wakes a few hundred times a second at most. If the producer falls behind, the pacer does
// what a sound card does: the gap is lost, and pacing resumes from now without a burst to
// catch up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace host {

class RealTimePacer {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Where time comes from; tests give a fake one.
  class TimeSource {
   public:
    virtual ~TimeSource() = default;
    virtual Time Now() = 0;
    virtual void SleepUntil(Time when) = 0;
  };

  static constexpr std::chrono::milliseconds kDefaultTarget{30};
  // The producer passes 10 ms of sound at a time; waking for less would only cost wake-ups.
  static constexpr std::chrono::milliseconds kDefaultQuantum{10};

  // `time` null means the steady clock and real sleeps.
  explicit RealTimePacer(uint32_t rate, std::chrono::nanoseconds target = kDefaultTarget,
                         std::chrono::nanoseconds quantum = kDefaultQuantum,
                         TimeSource* time = nullptr);

  // Blocks until the fill is at most target - quantum, then returns the room up to the target
  // (at most `wanted`).
  size_t WaitForRoom(size_t wanted);
  // The room up to `fill` (at most the target) now, and the moment there will be room for `n`
  // below it (now if there is).
  size_t Room(size_t fill = SIZE_MAX);
  Time WhenRoom(size_t n, size_t fill = SIZE_MAX);
  size_t QuantumSamples() const { return quantum_; }
  void Written(size_t count);
  // Forgets all but `keep` samples of what is buffered, as if the rest had played already (for
  // a sink nobody hears).
  void Forget(size_t keep);
  // Samples written and not yet drained, as of now.
  size_t Buffered();

  size_t TargetSamples() const { return target_; }

 private:
  void StartIfIdle(Time now);
  // Samples drained by `now`; re-bases the origin on an underrun.
  uint64_t Drained(Time now);
  std::chrono::nanoseconds DurationOf(uint64_t samples) const;  // rounded up

  uint32_t rate_;
  size_t target_;
  size_t quantum_;
  TimeSource* time_;
  bool started_ = false;
  Time origin_{};  // when sample 0 of written_ would have started to play
  uint64_t written_ = 0;
};

}  // namespace host
