#include "vpc/sound/speaker_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound_fixtures.h"

namespace {

using soundtest::LevelEdge;
using vpc::Clock;
using vpc::kPitHz;
using vpc::SpeakerModel;

constexpr uint32_t kRate = SpeakerModel::kDefaultSampleRate;
const uint32_t kDivisors[] = {38, 50, 65, 108, 165};

// One second of analysis (1 Hz bins, the sine on bin 1000) after the DC blocker settled.
constexpr size_t kSkip = kRate / 5;
constexpr size_t kLength = kRate;

struct AliasReport {
  double worstDb;  // largest in-band line of (ours - reference), relative to the fundamental
  size_t worstHz;
  double totalDb;  // all in-band error power, relative to the fundamental's
};

AliasReport MeasureAliasing(uint32_t divisor, uint32_t rate, double lowHz = 20.0,
                            double highHz = 20000.0) {
  const size_t skip = rate / 5;
  const auto edges = soundtest::PwmSineEdges(divisor, 1000.0, 1.3);
  const auto ours = soundtest::RenderWithModel(edges, rate, skip + rate);
  const auto reference = soundtest::RenderReference(edges, rate, skip + rate);
  EXPECT_EQ(ours.size(), skip + rate);
  std::vector<double> error(reference.size());
  for (size_t i = 0; i < ours.size(); ++i) error[i] = ours[i] - reference[i];
  const auto refSpectrum = soundtest::AmplitudeSpectrum(reference, skip, rate);
  const auto errSpectrum = soundtest::AmplitudeSpectrum(error, skip, rate);
  const double fundamental = refSpectrum[1000];
  const auto worst = soundtest::LargestBin(errSpectrum, 1.0, lowHz, highHz);
  double errorPower = 0.0;
  for (size_t k = size_t(lowHz); k <= size_t(highHz); ++k)
    errorPower += errSpectrum[k] * errSpectrum[k];
  return {soundtest::Db(worst.amplitude / fundamental), worst.bin,
          10.0 * std::log10(errorPower / (fundamental * fundamental))};
}

TEST(SpeakerModelTest, AliasingOfFullDepthPwmSineStaysFarBelowFundamental) {
  for (uint32_t divisor : kDivisors) {
    SCOPED_TRACE(divisor);
    const AliasReport r = MeasureAliasing(divisor, kRate);
    std::printf("divisor %3u: worst alias %.1f dB (at %zu Hz), all in-band error %.1f dB\n",
                divisor, r.worstDb, r.worstHz, r.totalDb);
    EXPECT_LT(r.worstDb, -85.0) << "at " << r.worstHz << " Hz";
  }
}

// The yardstick must see a kernel that is not good enough. At 48 kHz the 16-tap kernel's
// transition band (about 11 to 37 kHz) lies across the top of the audible band: the carrier
// at 1193182 / 65 = 18357 Hz comes out several dB off what the reference gives it.
TEST(SpeakerModelTest, AliasMeasurementRejectsTheKernelAt48kHz) {
  const AliasReport r = MeasureAliasing(65, 48000);
  std::printf("at 48 kHz, divisor 65: worst error %.1f dB (at %zu Hz)\n", r.worstDb, r.worstHz);
  EXPECT_GT(r.worstDb, -85.0);
  EXPECT_NEAR(double(r.worstHz), 18357.0, 2.0);
}

TEST(SpeakerModelTest, FullDepthPwmSinePlaysAt1kHzWithExpectedLevel) {
  for (uint32_t divisor : kDivisors) {
    SCOPED_TRACE(divisor);
    const auto edges = soundtest::PwmSineEdges(divisor, 1000.0, 1.3);
    const auto ours = soundtest::RenderWithModel(edges, kRate, kSkip + kLength);
    const auto spectrum = soundtest::AmplitudeSpectrum(ours, kSkip, kLength);
    const auto peak = soundtest::LargestBin(spectrum, 1.0, 20.0, 20000.0);
    EXPECT_EQ(peak.bin, 1000u);
    // The mean level over a tick follows the pulse width: a sine of (1 - 2/D) x half swing,
    // held for two ticks per value, which droops like sinc(f x hold).
    const double hold = 2.0 * divisor / kPitHz;
    const double droop = std::sin(M_PI * 1000.0 * hold) / (M_PI * 1000.0 * hold);
    const double expected = SpeakerModel::kHalfSwing * (1.0 - 2.0 / divisor) * droop;
    EXPECT_NEAR(soundtest::Db(peak.amplitude / expected), 0.0, 0.15);
  }
}

// Undoes the DC blocker: x[n] - x[n-1] = y[n] - pole * y[n-1]. For one edge this is the
// band-limited step's increment per sample, centred half a sample after the edge.
std::vector<double> LevelIncrements(const std::vector<double>& y) {
  const double pole = std::exp(-2.0 * M_PI * SpeakerModel::kDcBlockerHz / kRate);
  std::vector<double> d(y.size());
  for (size_t n = 0; n < y.size(); ++n) d[n] = y[n] - (n > 0 ? pole * y[n - 1] : 0.0);
  return d;
}

TEST(SpeakerModelTest, EdgeIsPlacedAtItsExactSubSampleMoment) {
  // Clocks spread over the phases of a sample, including the grid's own boundaries.
  const Clock base = 1000 * kPitHz / kRate * 3;  // ~3000 samples in
  const Clock offsets[] = {0, 1, 2, 5, 6, 7, 9, 11, 12, 13, 24, 123, 1193, 4321};
  for (Clock offset : offsets) {
    const Clock when = base + offset;
    SCOPED_TRACE(when);
    SpeakerModel model(kRate);
    model.Edge(when, true);
    std::vector<float> out(6000);
    ASSERT_EQ(model.Render(model.ClockForSamples(out.size()), out.data(), out.size()), out.size());
    const auto d = LevelIncrements(std::vector<double>(out.begin(), out.end()));
    double sum = 0.0;
    double moment = 0.0;
    for (size_t n = 0; n < d.size(); ++n) {
      sum += d[n];
      moment += double(n) * d[n];
    }
    const double expected = double(when) * kRate / kPitHz + 0.5;
    EXPECT_NEAR(sum, 2.0 * SpeakerModel::kHalfSwing, 1e-5);
    EXPECT_NEAR(moment / sum, expected, 1e-3);
  }
}

// An edge's phase row is found in whole numbers, ahead of its position as a double: for every
// remainder there is, the row must be the one that truncating the double gives (else the step
// would be taken from the next row for a few moments, and the sound would change).
TEST(SpeakerModelTest, PhaseRowInWholeNumbersIsTheTruncatedPositionForEveryRemainder) {
  uint64_t differ = 0;
  for (uint64_t r = 0; r < kPitHz; ++r) {
    const double position = double(r) * (double(SpeakerModel::kPhases) / kPitHz);
    differ += SpeakerModel::PhaseOf(r) != unsigned(position);
  }
  EXPECT_EQ(differ, 0u);
}

TEST(SpeakerModelTest, HoursIntoARunEdgesLandExactlyAsAtTheStart) {
  // 596591 clocks are exactly 48000 samples at 96 kHz; this is about 2.8 hours.
  const Clock offset = Clock{596591} * 20000;
  const auto edges = soundtest::PwmSineEdges(65, 1000.0, 0.05);
  SpeakerModel early(kRate);
  SpeakerModel late(kRate, offset);
  std::vector<float> a(4000);
  std::vector<float> b(4000);
  for (const LevelEdge& e : edges) {
    early.Edge(e.when, e.level);
    late.Edge(e.when + offset, e.level);
  }
  ASSERT_EQ(early.Render(vpc::kNever, a.data(), a.size()), a.size());
  ASSERT_EQ(late.Render(vpc::kNever, b.data(), b.size()), b.size());
  EXPECT_EQ(a, b);
}

TEST(SpeakerModelTest, OutputDoesNotDependOnHowRenderingIsSliced) {
  const auto edges = soundtest::PwmSineEdges(38, 1000.0, 0.1);
  // All edges first, then rendering in odd-sized pieces...
  SpeakerModel batch(kRate);
  for (const LevelEdge& e : edges) batch.Edge(e.when, e.level);
  std::vector<float> sliced;
  const size_t pieces[] = {1, 3, 17, 1000, 7, 2};
  for (size_t i = 0; sliced.size() < 9000; ++i) {
    std::vector<float> piece(pieces[i % 6]);
    const size_t n = batch.Render(edges.back().when, piece.data(), piece.size());
    ASSERT_GT(n, 0u);
    sliced.insert(sliced.end(), piece.begin(), piece.begin() + n);
  }
  // ...against rendering what is final before every edge, as a clock driver does.
  SpeakerModel live(kRate);
  std::vector<float> streamed(sliced.size());
  size_t done = 0;
  for (const LevelEdge& e : edges) {
    done += live.Render(e.when, streamed.data() + done, streamed.size() - done);
    live.Edge(e.when, e.level);
  }
  ASSERT_EQ(done, streamed.size());
  EXPECT_EQ(sliced, streamed);
}

TEST(SpeakerModelTest, ClockForSamplesIsTheEarliestClockGivingThatMany) {
  SpeakerModel model(kRate);
  std::vector<float> out(5000);
  const size_t wants[] = {0, 1, 7, 480, 4096, 3};
  for (size_t want : wants) {
    SCOPED_TRACE(want);
    const Clock c = model.ClockForSamples(want);
    EXPECT_EQ(model.Ready(c), want);
    if (want > 0) {
      EXPECT_LT(model.Ready(c - 1), want);
    }
    model.Edge(c, !model.Level());  // an edge at that moment must not touch them
    EXPECT_EQ(model.Render(c, out.data(), out.size()), want);
  }
}

TEST(SpeakerModelTest, SilenceIsZeroAndAHeldLevelFadesWithTheBlockersTimeConstant) {
  SpeakerModel model(kRate);
  std::vector<float> out(kRate);
  ASSERT_EQ(model.Render(model.ClockForSamples(1000), out.data(), 1000), 1000u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1000, [](float v) { return v == 0.0f; }));

  const Clock edge = 1500 * Clock{kPitHz} / kRate + 5;
  const double edgeAt = double(edge) * kRate / kPitHz - 1000.0;  // in this Render's samples
  model.Edge(edge, true);
  ASSERT_EQ(model.Render(model.ClockForSamples(kRate), out.data(), kRate), size_t{kRate});
  // Past the kernel's reach the step is a full swing decaying with the 10 Hz corner's
  // time constant.
  const double perSample = std::exp(-2.0 * M_PI * 10.0 / kRate);
  const size_t settled = size_t(edgeAt) + 20;
  EXPECT_NEAR(out[settled], 2.0 * SpeakerModel::kHalfSwing * std::pow(perSample, settled - edgeAt),
              2e-3);
  const size_t tau = size_t(std::lround(kRate / (2.0 * M_PI * 10.0)));
  EXPECT_NEAR(out[settled + tau] / out[settled], std::exp(-1.0), 2e-3);
  EXPECT_LT(std::fabs(out.back()), 1e-3);
}

TEST(SpeakerModelTest, HarshestSwingsStayInsideFullScale) {
  // A level held until the blocker has settled, then the opposite level, then the narrowest
  // and widest pulses at the fastest tick.
  std::vector<LevelEdge> edges;
  const Clock second = kPitHz;
  edges.push_back({second, true});
  edges.push_back({2 * second, false});
  for (Clock t = 3 * second; t < 3 * second + second / 10; t += 38) {
    edges.push_back({t, true});
    edges.push_back({t + 1, false});
  }
  for (Clock t = 4 * second; t < 4 * second + second / 10; t += 38) {
    edges.push_back({t, false});
    edges.push_back({t + 37, true});
  }
  const auto out = soundtest::RenderWithModel(edges, kRate, 5 * kRate);
  double peak = 0.0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.7);
  EXPECT_LT(peak, 0.95);
}

TEST(SpeakerModelTest, LateEdgeStillChangesTheSamplesToCome) {
  SpeakerModel model(kRate);
  std::vector<float> out(2000);
  ASSERT_EQ(model.Render(model.ClockForSamples(2000), out.data(), 2000), 2000u);
  model.Edge(1000 * Clock{kPitHz} / kRate, true);  // sample 1000: long gone
  ASSERT_EQ(model.Render(model.ClockForSamples(10), out.data(), 10), 10u);
  EXPECT_NEAR(out[0], 2.0f * SpeakerModel::kHalfSwing, 1e-3);
  EXPECT_LT(out[9], out[0]);  // and the blocker takes it from there
}

}  // namespace

// The eight-lane way (where the processor has AVX) and the four-lane way must make the same
// samples, bit for bit: a WAV must not depend on the machine that rendered it.
TEST(SpeakerModelTest, EightLaneAndFourLaneWaysGiveTheSameBits) {
  if (!SpeakerModel::CanUseAvx()) GTEST_SKIP() << "this processor has no AVX";
  std::vector<LevelEdge> edges = soundtest::PwmSineEdges(38, 1000.0, 0.2);
  for (const LevelEdge& e : soundtest::PwmSineEdges(165, 3100.0, 0.2))
    edges.push_back({e.when + kPitHz / 4, e.level});
  // The narrowest pulses: steps one clock apart, overlapping in every tap.
  for (Clock t = kPitHz / 2; t < kPitHz / 2 + kPitHz / 20; t += 38) {
    edges.push_back({t, !edges.back().level});
    edges.push_back({t + 1, !edges.back().level});
  }
  auto render = [&](bool avx) {
    SpeakerModel model(kRate);
    model.UseAvx(avx);
    std::vector<float> out(kRate);
    size_t done = 0;
    for (const LevelEdge& e : edges) {
      done += model.Render(e.when, out.data() + done, out.size() - done);
      model.Edge(e.when, e.level);
    }
    done += model.Render(vpc::kNever, out.data() + done, out.size() - done);
    out.resize(done);
    return out;
  };
  const std::vector<float> four = render(false);
  const std::vector<float> eight = render(true);
  ASSERT_EQ(four.size(), eight.size());
  ASSERT_GT(four.size(), size_t{kRate / 2});
  EXPECT_EQ(std::memcmp(four.data(), eight.data(), four.size() * sizeof(float)), 0);
}
