// The quantizer of quarn-prep: where full scale lands at each divisor, what clipping is, and
// what each kind of dither does to the error.
#include "prep/quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using prep::Dither;
using prep::Quantizer;

TEST(Quantizer, FullScaleSpansTheBytesThatSoundWithPositiveAtTheShortPulse) {
  for (int divisor : {38, 65, 165}) {
    const int top =
        divisor - 2;  // stored top + 1 = divisor - 1 clocks: the last that ends in its tick
    EXPECT_EQ(prep::HighestSoundingByte(divisor), top);
    // Level k of the top + 1 levels sits at full scale 1 - 2k / top.
    for (int k : {0, 1, divisor / 2, top - 1, top}) {
      Quantizer q(divisor, Dither::kNone);
      EXPECT_EQ(q.Next(float(1.0 - 2.0 * k / top)), k) << "divisor " << divisor << ", level " << k;
    }
    Quantizer q(divisor, Dither::kTpdf);
    EXPECT_EQ(q.Next(1.5f), 0);
    EXPECT_EQ(q.Next(-2.0f), top);
    EXPECT_EQ(q.Clipped(), 2u) << divisor;
  }
  EXPECT_NEAR(prep::SampleRateAt(65), 9178.32, 0.01);
  EXPECT_NEAR(prep::SampleRateAt(38), 15699.76, 0.01);
}

TEST(Quantizer, ANanIsSilenceCountedAsClippedAndLeavesWhatFollowsAsItWas) {
  for (Dither dither : {Dither::kNone, Dither::kTpdf, Dither::kShaped}) {
    Quantizer damaged(65, dither), silent(65, dither);
    EXPECT_EQ(damaged.Next(std::nanf("")), silent.Next(0.0f));
    for (int i = 0; i < 1000; ++i) {
      const float x = float(0.5 * std::sin(0.05 * i));
      ASSERT_EQ(damaged.Next(x), silent.Next(x)) << "sample " << i << ", dither " << int(dither);
    }
    EXPECT_EQ(damaged.Clipped(), 1u);
    EXPECT_EQ(silent.Clipped(), 0u);
  }
}

// The mean and variance of the bytes for an input held between two levels.
struct Moments {
  double mean, variance;
};
Moments Hold(Dither dither, double level, int n = 200000) {
  const int divisor = 65;
  const double half = (divisor - 2) / 2.0;
  Quantizer q(divisor, dither);
  double sum = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const double b = q.Next(float(1.0 - level / half));
    sum += b;
    squares += (b - level) * (b - level);
  }
  return {sum / n, squares / n};
}

TEST(Quantizer, TriangularDitherMakesTheAverageExactAndTheNoiseTheSameAtEveryLevel) {
  for (double level : {20.0, 20.25, 20.45, 20.8}) {
    const Moments plain = Hold(Dither::kNone, level);
    EXPECT_DOUBLE_EQ(plain.mean, std::floor(level + 0.5)) << level;  // stuck on the nearest level
    const Moments tpdf = Hold(Dither::kTpdf, level);
    EXPECT_NEAR(tpdf.mean, level, 0.005) << level;
    // Rounding's 1/12 plus the dither's 1/6 of a level squared, wherever the input sits.
    EXPECT_NEAR(tpdf.variance, 0.25, 0.005) << level;
  }
}

// Power of the error (bytes minus the input) below and above a sixth of the sample rate.
struct Bands {
  double low, high;
};
Bands ErrorBands(Dither dither) {
  const int divisor = 65, n = 1024, blocks = 64;
  const double half = (divisor - 2) / 2.0;
  Quantizer q(divisor, dither);
  std::vector<std::complex<double>> twiddle(n);
  for (int i = 0; i < n; ++i) twiddle[size_t(i)] = std::polar(1.0, -2 * M_PI * i / n);
  Bands bands{0, 0};
  for (int block = 0; block < blocks; ++block) {
    std::vector<double> error(n);
    for (int i = 0; i < n; ++i) {
      // A slow sine over many levels, so the error is no artefact of one level.
      const double level = half + 20.0 * std::sin(2 * M_PI * 0.0123 * (block * n + i));
      error[size_t(i)] = q.Next(float(1.0 - level / half)) - level;
    }
    for (int k = 1; k < n / 2; ++k) {
      std::complex<double> sum = 0;
      for (int i = 0; i < n; ++i) sum += error[size_t(i)] * twiddle[size_t(k * i % n)];
      const double power = std::norm(sum) / (double(n) * n / 2);
      (k < n / 6 ? bands.low : bands.high) += power / blocks;
    }
  }
  return bands;
}

TEST(Quantizer, ShapedDitherMovesTheNoiseFromTheLowBandToTheHigh) {
  const Bands tpdf = ErrorBands(Dither::kTpdf);
  const Bands shaped = ErrorBands(Dither::kShaped);
  // Flat: a third of the power lies below a sixth of the sample rate.
  EXPECT_NEAR(tpdf.low / (tpdf.low + tpdf.high), 1.0 / 3, 0.02);
  EXPECT_NEAR(tpdf.low + tpdf.high, 0.25, 0.01);
  // First-order shaping, |1 - z^-1|^2 = 2 - 2 cos w on average over each band: the low band
  // keeps 2 - 3 sqrt(3) / pi = 0.35 of its flat share, the high band gets 2 + 3 sqrt(3) / (2 pi)
  // = 2.83 times its share, twice the power in all.
  EXPECT_NEAR(shaped.low / tpdf.low, 0.346, 0.03);
  EXPECT_NEAR(shaped.high / tpdf.high, 2.83, 0.1);
  EXPECT_NEAR(shaped.low + shaped.high, 0.5, 0.02);
}

}  // namespace
