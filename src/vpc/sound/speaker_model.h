// The speaker cone as a sound: turns the speaker level's edges into PCM samples.
//
// Every change of the level is rendered as a band-limited step placed at its exact moment.
// The moment is converted from timer clocks to output samples with integer arithmetic (the
// quotient gives the sample, the remainder the phase inside it), so a run of many hours
// places its last edge as precisely as its first. The step comes from a 16-tap
// Kaiser-windowed sinc, tabulated at kPhases phases and interpolated linearly between them.
// A one-pole DC blocker near 10 Hz follows, as the speaker's coupling would: a level held for
// a while fades to silence instead of sitting at an offset.
//
// Levels: high is +kHalfSwing and low is -kHalfSwing before the DC blocker. The blocker can
// turn a step out of a long-held level into a jump of the full swing (2 x kHalfSwing) from
// zero, and the band-limited step overshoots slightly, so the half swing is kept at 0.4 to
// leave that headroom inside [-1, 1].
//
// Latency: a step reaches kTaps / 2 samples before its moment, so a sample is final only once
// the clock has passed it by that much; Render and ClockForSamples account for it.
//
// Not thread-safe; the clock driver owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vpc/chips/clock.h"

namespace vpc {

class SpeakerModel {
 public:
  static constexpr int kTaps = 16;
  // 256 phases keep the table at 16 KiB, inside the first-level cache even when the clock
  // driver wakes cold; interpolated, they still leave the aliases more than 115 dB down.
  static constexpr int kPhases = 256;
  static constexpr float kHalfSwing = 0.4f;
  static constexpr double kDcBlockerHz = 10.0;

  // Why 96 kHz: the PWM carrier (the tick rate, 7-31 kHz) and its harmonics reach far above
  // any output rate. The step kernel must pass the audible band untouched and remove what
  // would fold back into it. A 16-tap Kaiser sinc needs a transition band about half the
  // sample rate wide for 120+ dB. At 48 kHz it would have to go from 20 kHz to 28 kHz
  // (48 - 20): an 8 kHz transition gives some 45 dB, so either the treble sags or aliases
  // come through. At 96 kHz it has from 20 kHz to 76 kHz (96 - 20), and the measured
  // in-band error against a 256-tap reference stays below -130 dB.
  static constexpr uint32_t kDefaultSampleRate = 96000;

  // Sample 0 of the output lies at the first sample boundary at or after `start` (so a model
  // attached to a running machine need not render the time before). The level starts low,
  // as at power-on. Clocks are good for clock x sampleRate < 2^64: five years at 96 kHz.
  explicit SpeakerModel(uint32_t sampleRate, Clock start = 0);

  uint32_t SampleRate() const { return rate_; }

  // The speaker level changes to `level` at `when`. Edges come in time order. An edge that
  // does not change the level is ignored. One that comes too late for samples already
  // rendered (before ClockForSamples(0)) still changes the samples to come, but those
  // already out stay as they were.
  void Edge(Clock when, bool level) {
    if (avx_) {
      EdgeAvx(this, when, level);
    } else {
      EdgeSse(this, when, level);
    }
  }
  // The same, as a listener of the speaker level (`model` is the SpeakerModel), the one for the
  // way this model adds steps, so that the listener's call reaches the body directly.
  using Listener = void (*)(void* model, Clock when, bool level);
  Listener LevelListener() const { return avx_ ? &EdgeAvx : &EdgeSse; }

  // Writes up to `capacity` samples that are final when no edge comes before `until`, and
  // returns how many it wrote. Samples beyond `capacity` stay for the next call.
  size_t Render(Clock until, float* out, size_t capacity);

  // Lets the samples final by `until` pass unmade (nobody would hear them), and says how many.
  // Edges must not come meanwhile: a model that skips hears none.
  size_t Skip(Clock until);

  // How many samples Render(until, ...) could write now.
  size_t Ready(Clock until) const;

  // The earliest clock at which `n` more samples than those already rendered are final, so a
  // driver can advance the virtual clock just far enough for what its sink wants.
  Clock ClockForSamples(size_t n) const;

  // The phase row of an edge `remainder` timer clocks (times the sample rate) into its sample:
  // `remainder` x kPhases / kPitHz in whole numbers, the truncation of the phase position
  // (remainder x (kPhases / kPitHz), a double) for every remainder there is, and known sooner,
  // so that the step's rows load while the weight between them is still on its way.
  static unsigned PhaseOf(uint64_t remainder) { return unsigned(remainder * kPhases / kPitHz); }

  // Whether this processor adds the steps eight lanes at a time (AVX); a model uses it where
  // it can. Either way the samples are the same, bit for bit.
  static bool CanUseAvx();
  // Only where CanUseAvx(); false keeps to four lanes (so that tests can hold one to the other).
  void UseAvx(bool on);

  // The level as of the last edge.
  bool Level() const { return level_; }
  // Samples rendered so far.
  uint64_t SamplesRendered() const { return base_ - firstSample_; }

 private:
  // The sample grid index of the sample at or before `when` (clock x rate / kPitHz).
  uint64_t SampleAt(Clock when) const;
  struct Step {
    float* at;  // the first tap's sample in residual_
    const float* row0;
    const float* row1;
    float weight;
    float delta;
  };
  bool PlaceStep(Clock when, bool level, Step& step);
  size_t RenderWith(Clock until, float* out, size_t capacity);
  size_t RenderSse(Clock until, float* out, size_t capacity);
  size_t RenderAvx(Clock until, float* out, size_t capacity);
  static void EdgeSse(void* model, Clock when, bool level);
  static void EdgeAvx(void* model, Clock when, bool level);
  [[gnu::noinline]] void EdgeSlowly(uint64_t sample, const float* row0, const float* row1,
                                    float weight, float delta);
  void EdgeNearStart(uint64_t sample, const float* row0, const float* row1, float weight,
                     float delta);

  const float (*table_)[kTaps];  // the shared step table, kPhases + 1 rows
  uint32_t rate_;
  Clock maxClock_;        // clock x rate must fit in 64 bits
  uint64_t firstSample_;  // absolute index of output sample 0
  uint64_t base_;         // absolute index of the next sample to render
  bool level_ = false;
  bool avx_ = false;
  // Pending samples from base_ on: the steps' deviation from an ideal edge within the
  // kernel's reach, and each ideal edge's jump at the first sample after it.
  std::vector<float> residual_;
  std::vector<float> jump_;
  size_t pending_ = 0;  // entries of residual_/jump_ in use
  float held_;          // the ideal level as of sample base_ - 1
  double blockerIn_;    // DC blocker state: previous input and output
  double blockerOut_ = 0.0;
  double blockerPole_;
};

}  // namespace vpc
