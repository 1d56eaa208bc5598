// The built `quarn`, headless: the speed dialog opened with F4 and keypad + held down. The
// pitch of a steady tone in the WAV falls while the key is held, as the divisor climbs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Two ticks a sample at the default divisor 65.
constexpr double kDefaultSampleRate = 1193182.0 / 65 / 2;
constexpr double kToneHz = 1000;

// A steady sine in the byte range that sounds at the default divisor.
void WriteTone(const fs::path& path, double hz, double seconds) {
  std::ofstream out(path, std::ios::binary);
  const size_t n = static_cast<size_t>(seconds * kDefaultSampleRate);
  for (size_t i = 0; i < n; ++i) {
    const double phase = 2 * M_PI * hz * i / kDefaultSampleRate;
    out.put(static_cast<char>(std::lround(31.5 + 31.0 * std::sin(phase))));
  }
}

// The strongest frequency between 150 Hz and 3 kHz around second `t` of the WAV.
double FrequencyAt(const soundtest::WavFile& wav, double t) {
  std::vector<double> x;
  x.reserve(wav.samples.size());
  for (int16_t s : wav.samples) x.push_back(s / 32768.0);
  const size_t length = 8192;
  const size_t from = static_cast<size_t>(t * wav.rate) - length / 2;
  if (from + length > x.size()) {
    ADD_FAILURE() << "the WAV ends before " << t << " s";
    return 0;
  }
  const std::vector<double> spectrum = soundtest::AmplitudeSpectrum(x, from, length);
  const double binHz = double(wav.rate) / length;
  return soundtest::LargestBin(spectrum, binHz, 150, 3000).bin * binHz;
}

TEST(HeadlessSpeedDialog, HoldingKeypadPlusLowersThePitchUntilTheHighestDivisor) {
  const fs::path dir = e2e::TempDir("speed-dialog");
  WriteTone(dir / "tone.raw", kToneHz, 5.0);
  e2e::WriteText(dir / "keys.txt",
                 "wait 500\n"
                 "tap F4        # the dialog, Speed row selected\n"
                 "wait 450\n"
                 "press KP+     # at 1.0 s\n"
                 "wait 2000\n"
                 "release KP+   # at 3.0 s\n"
                 "wait 500\n"
                 "tap Escape\n"
                 "wait 500\n"
                 "tap F10\n");
  const e2e::RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=wav:" + (dir / "out.wav").string(),
                     "--keys=" + (dir / "keys.txt").string(), (dir / "tone.raw").string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;

  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav((dir / "out.wav").string(), &wav));
  ASSERT_GT(wav.samples.size(), size_t{4 * wav.rate});

  // The tone as written, before the dialog and while it is open with nothing pressed.
  for (double t : {0.3, 0.8}) EXPECT_NEAR(FrequencyAt(wav, t), kToneHz, 25) << t << " s";

  // Held: each pass of the dialog raises the divisor by one, so the pitch keeps falling.
  std::vector<double> held;
  for (double t : {1.15, 1.35, 1.55, 1.75}) held.push_back(FrequencyAt(wav, t));
  for (size_t i = 1; i < held.size(); ++i) {
    EXPECT_LT(held[i], held[i - 1] - 20) << "window " << i;
  }
  const double lowest = kToneHz * 65 / 165;
  EXPECT_LT(held.front(), kToneHz - 50);
  EXPECT_GT(held.back(), lowest + 20);

  // Divisor 165 reached and kept: after the release, and after Escape closed the dialog.
  for (double t : {2.6, 3.3, 3.8}) EXPECT_NEAR(FrequencyAt(wav, t), lowest, 15) << t << " s";
}

}  // namespace
