// From a sound at full scale (-1 ... 1) to the bytes that the player turns into pulse widths.
//
// The player stores each byte + 1 and pulls the speaker low for that many timer clocks at
// every tick of `divisor` clocks. A pulse sounds only while it ends within its tick: stored
// values 1 to divisor - 1, file bytes 0 to divisor - 2; anything longer keeps the speaker
// low all through the tick, and a byte FFh (stored 00h, 65536 clocks) as well. So a divisor
// gives divisor - 1 levels. The level is linear in the byte, and a short low pulse leaves the
// speaker high for most of the tick, so full scale +1 is byte 0 and -1 is byte divisor - 2:
// played back, the sound has the polarity it came with.
//
// Dither, to those few levels:
// - none: plain rounding; a quiet or slowly changing sound gets a distortion that follows it.
// - tpdf: triangular noise of +-1 level before the rounding, which turns that distortion into
//   a steady hiss independent of the sound (3 times the power of plain rounding's error).
// - shaped: tpdf inside a first-order error feedback, which tilts the hiss up by 6 dB an
//   octave: less of it below a sixth of the sample rate (1.5 kHz at the default speed),
//   where voices and most music have their weight, and more above; twice the total power.
//   The error of clipping is not fed back, so a loud passage cannot make the loop run away.
// The noise comes from a fixed seed: the same input gives the same bytes every time.
#pragma once

#include <cstdint>

namespace prep {

enum class Dither { kNone, kTpdf, kShaped };

// The highest file byte that still sounds at `divisor`; the lowest is 0.
constexpr int HighestSoundingByte(int divisor) { return divisor - 2; }
// The player's sample rate at `divisor`: two ticks a sample.
double SampleRateAt(int divisor);

class Quantizer {
 public:
  Quantizer(int divisor, Dither dither);

  // One sample at full scale -1 ... 1; beyond it the sample is clipped and counted.
  uint8_t Next(float sample);

  uint64_t Clipped() const { return clipped_; }

 private:
  double Uniform();  // -0.5 ... 0.5

  int top_;      // the highest sounding byte
  double half_;  // top / 2: bytes per unit of full scale
  Dither dither_;
  uint64_t state_;    // noise generator
  double error_ = 0;  // the last sample's quantization error, for the shaped feedback
  uint64_t clipped_ = 0;
};

}  // namespace prep
