// The loudspeaker presets, measured through the whole program: one multi-tone file played
// headless as the signal and through each preset, the level of every tone in the preset's WAV
// against the signal's, compared with the analog filters the presets are drawn from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSampleRate = 1193182.0 / 65 / 2;
constexpr size_t kPeriod = 9178;  // samples of the file, which loops seamlessly

// Tones on the file's own frequency grid (whole cycles in one loop), so the sound is periodic.
double OnGrid(double hz) { return std::round(hz * kPeriod / kSampleRate) * kSampleRate / kPeriod; }

void WriteMultiTone(const fs::path& path, const std::vector<double>& tones) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < kPeriod; ++i) {
    double x = 0;
    for (double f : tones) x += std::sin(2 * M_PI * f * double(i) / kSampleRate);
    out.put(static_cast<char>(std::lround(31.5 - 31.0 * x / double(tones.size()))));
  }
}

// The analog prototypes, |H(f)| in dB.
double ButterworthDb(double f, double corner, int order, bool highPass) {
  const double u = highPass ? corner / f : f / corner;
  return -10 * std::log10(1 + std::pow(u, 2 * order));
}
double ResonantLowPassDb(double f, double corner, double q) {
  const double u = f / corner;
  return -10 * std::log10((1 - u * u) * (1 - u * u) + (u / q) * (u / q));
}
double PcDb(double f) { return ButterworthDb(f, 120, 2, true) + ButterworthDb(f, 4500, 4, false); }
double PiezoUnscaledDb(double f) {
  return ButterworthDb(f, 1000, 4, true) + ResonantLowPassDb(f, 3500, 4);
}
double PiezoDb(double f) {
  double peak = -1e9;
  for (double g = 2000; g < 5000; g += 1) peak = std::max(peak, PiezoUnscaledDb(g));
  return PiezoUnscaledDb(f) - peak;
}

TEST(SpeakerPresets, LevelsAtTheCornersMatchTheAnalogFilters) {
  const fs::path dir = e2e::TempDir("speaker");
  // The corners, an octave or two outside them, and the middle of the band.
  const std::vector<double> tones = {OnGrid(60),   OnGrid(120),  OnGrid(250), OnGrid(1000),
                                     OnGrid(2250), OnGrid(3500), OnGrid(4500)};
  WriteMultiTone(dir / "tones.raw", tones);
  // Above the top corner the file has no tones, but the held samples' images have: the image
  // of 1000 Hz lies at the sample rate minus 1000 Hz.
  std::vector<double> probes = tones;
  probes.push_back(kSampleRate - tones[3]);

  const size_t length = 65536, from = 96000;  // after the first second, well settled
  const double binHz = 96000.0 / length;
  auto spectrum = [&](const std::vector<double>& x) {
    EXPECT_GT(x.size(), from + length);
    return x.size() > from + length ? soundtest::AmplitudeSpectrum(x, from, length)
                                    : std::vector<double>();
  };
  const auto signal =
      spectrum(e2e::PlayHeadless(dir, dir / "tones.raw", 2500, {"--speaker=signal"}));
  ASSERT_FALSE(signal.empty());

  const struct {
    const char* speaker;
    std::function<double(double)> db;
  } presets[] = {{"pc", PcDb}, {"piezo", PiezoDb}};
  for (const auto& preset : presets) {
    const auto voiced = spectrum(e2e::PlayHeadless(dir, dir / "tones.raw", 2500,
                                                   {std::string("--speaker=") + preset.speaker}));
    ASSERT_FALSE(voiced.empty());
    for (double f : probes) {
      const double a = soundtest::LargestBin(voiced, binHz, f - 4, f + 4).amplitude;
      const double b = soundtest::LargestBin(signal, binHz, f - 4, f + 4).amplitude;
      const double want = preset.db(f);
      // The digital filters follow the analog ones closely in the band and fall a little
      // faster far above it (the bilinear transform's warping); very deep down the file's own
      // quantization noise shows.
      const double tolerance = want > -6 ? 0.3 : want > -30 ? 1.0 : 6.0;
      if (want < -70) {
        EXPECT_LT(soundtest::Db(a / b), -60) << preset.speaker << " at " << f << " Hz";
      } else {
        EXPECT_NEAR(soundtest::Db(a / b), want, tolerance)
            << preset.speaker << " at " << f << " Hz";
      }
    }
  }
}

}  // namespace
