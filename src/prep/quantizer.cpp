#include "prep/quantizer.h"

#include <cmath>

#include "vpc/chips/clock.h"

namespace prep {

double SampleRateAt(int divisor) { return double(vpc::kPitHz) / (2.0 * divisor); }

Quantizer::Quantizer(int divisor, Dither dither)
    : top_(HighestSoundingByte(divisor)),
      half_(HighestSoundingByte(divisor) / 2.0),
      dither_(dither),
      state_(0x9E3779B97F4A7C15ull) {}

double Quantizer::Uniform() {
  // xorshift64*: plenty for dither, and the same sequence on every machine.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
  return double(r >> 11) * (1.0 / 9007199254740992.0) - 0.5;
}

uint8_t Quantizer::Next(float sample) {
  double x = sample;
  // The resampler's sums can overflow on samples near the float's largest (a damaged file) and
  // give NaN: past full scale with no sign, so silence, counted with the clipped, and kept out
  // of the shaped feedback, which would carry it on to the end.
  if (std::isnan(x)) {
    ++clipped_;
    x = 0;
  } else if (x > 1.0 || x < -1.0) {
    ++clipped_;
    x = x > 1.0 ? 1.0 : -1.0;
  }
  // Full scale onto the byte scale: +1 is byte 0, -1 the highest sounding byte.
  double v = (1.0 - x) * half_;
  if (dither_ == Dither::kShaped) v -= error_;
  const double noise = dither_ == Dither::kNone ? 0.0 : Uniform() + Uniform();
  const double rounded = std::floor(v + noise + 0.5);
  error_ = rounded - v;
  const double clamped = rounded < 0 ? 0 : rounded > top_ ? top_ : rounded;
  return static_cast<uint8_t>(clamped);
}

}  // namespace prep
