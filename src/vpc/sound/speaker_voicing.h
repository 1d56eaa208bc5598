// What the speaker's signal sounds like through a loudspeaker: a few biquads after the
// speaker model, at the sink's rate.
//
// `kSignal` is the electrical signal itself, untouched. The others imitate what a listener
// hears from the little loudspeakers that PCs had; no measurement stands behind them, only
// the usual judgement of how such a speaker sounds:
//
// - `kPc`: a paper cone of about 2 1/4 inches in a metal case. The case gives no bass below
//   the cone's resonance, so a high-pass at 120 Hz, second-order Butterworth (12 dB/octave,
//   as a closed box falls); voices keep their fundamentals. The cone stops at the top of the
//   band that the default speed carries (4.59 kHz at 9178 samples a second), so a low-pass
//   at 4.5 kHz, fourth-order Butterworth (24 dB/octave), which also takes the edge off the
//   sample-rate images above it and the whine of the tick rate.
// - `kPiezo`: a piezo disc soldered to the board. No bass at all: a high-pass at 1 kHz,
//   fourth-order Butterworth; and a sharp resonance at 3.5 kHz (a second-order low-pass with
//   Q 4, +12 dB at the peak, 12 dB/octave above it). The whole is scaled so that its peak
//   is 0 dB, so the resonance cannot clip; the rest of the band is that much quieter.
//
// Each filter is a cascade of biquads from the analog prototypes by the bilinear transform,
// prewarped at their corner, run in transposed direct form II in double precision (at
// 96 kHz a 120 Hz pole lies within 0.008 of the unit circle, too close for float).
//
// Not thread-safe: one producer calls Process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vpc {

enum class Loudspeaker { kSignal, kPc, kPiezo };

// "signal", "pc" or "piezo"; nothing for any other name.
std::optional<Loudspeaker> LoudspeakerNamed(std::string_view name);

class SpeakerVoicing {
 public:
  static constexpr int kMaxSections = 3;

  SpeakerVoicing(Loudspeaker speaker, uint32_t sampleRate);

  Loudspeaker Speaker() const { return speaker_; }
  // True when Process leaves the samples as they are.
  bool PassesThrough() const { return sections_ == 0; }

  // Filters `count` samples in place.
  void Process(float* samples, size_t count);

  struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // a0 normalised to 1
    double z1 = 0, z2 = 0;
  };

 private:
  template <int N>
  void Run(float* samples, size_t count);

  Loudspeaker speaker_;
  Biquad section_[kMaxSections];
  int sections_ = 0;
};

}  // namespace vpc
