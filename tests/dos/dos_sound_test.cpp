// QUARN.EXE's sound in DOSBox, measured in DOSBox's own capture of the PC speaker: a file of
// three tones plays them at their frequencies and in their order, in the other order after F6,
// and F12 silences it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "dosbox.h"
#include "sound/sound_fixtures.h"

namespace dostest {
namespace {

constexpr double kTones[] = {440, 660, 880};

// The capture cut into windows: the tone each one holds (0 for none) and its level.
struct Window {
  double seconds;
  int tone;   // index into kTones, or -1
  double hz;  // the strongest frequency
  double rms;
};

std::vector<Window> Windows(const soundtest::WavFile& wav, double windowSeconds) {
  std::vector<double> x;
  for (size_t i = 0; i < wav.samples.size(); i += wav.channels)
    x.push_back(wav.samples[i] / 32768.0);
  const size_t length = static_cast<size_t>(windowSeconds * wav.rate);
  const double binHz = double(wav.rate) / double(length);
  std::vector<Window> windows;
  for (size_t from = 0; from + length <= x.size(); from += length) {
    double mean = 0;
    for (size_t i = from; i < from + length; ++i) mean += x[i];
    mean /= double(length);
    double power = 0;
    for (size_t i = from; i < from + length; ++i) power += (x[i] - mean) * (x[i] - mean);
    Window w{double(from) / wav.rate, -1, 0, std::sqrt(power / double(length))};
    const auto spectrum = soundtest::AmplitudeSpectrum(x, from, length);
    const auto peak = soundtest::LargestBin(spectrum, binHz, 200, 2000);
    // The peak between its neighbours (a parabola through the three bins' levels).
    const double a = spectrum[peak.bin - 1], b = spectrum[peak.bin], c = spectrum[peak.bin + 1];
    w.hz = (double(peak.bin) + 0.5 * (a - c) / (a - 2 * b + c)) * binHz;
    for (int t = 0; t < 3; ++t) {
      if (std::abs(w.hz - kTones[t]) < 0.02 * kTones[t]) w.tone = t;
    }
    windows.push_back(w);
  }
  return windows;
}

TEST(DosSound, TonesPlayAtTheirFrequenciesForwardsThenBackwardsAndF12SilencesThem) {
  DosBox box("sound");
  box.Put(TestQuarnExe(), "QUARN.EXE");
  box.PutBytes("TONES.RAW", ToneFile({{kTones[0], 0.5}, {kTones[1], 0.5}, {kTones[2], 0.5}}));
  box.Start({"QUARN TONES.RAW > OUT.TXT"});
  ASSERT_TRUE(box.WaitForFile("READY.TXT")) << box.Log();
  box.Chord("ctrl+F6");  // DOSBox starts the capture
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  box.Tap("F6");
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  box.Tap("F12");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  box.Chord("ctrl+F6");
  box.Tap("F10");
  ASSERT_TRUE(box.WaitForEnd()) << box.Log();

  const std::vector<fs::path> captures = box.CaptureFiles();
  ASSERT_EQ(captures.size(), 1u);
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(captures[0].string(), &wav));
  ASSERT_GT(wav.samples.size(), 5u * wav.rate);
  const std::vector<Window> windows = Windows(wav, 0.1);

  // The tones, each a run of windows; a window across a change of tone holds neither.
  std::vector<int> order;
  std::vector<std::vector<double>> measured(3);
  double loudest = 0;
  for (const Window& w : windows) {
    loudest = std::max(loudest, w.rms);
    if (w.tone < 0) continue;
    measured[w.tone].push_back(w.hz);
    if (order.empty() || order.back() != w.tone) order.push_back(w.tone);
  }
  // Each tone's frequency: the median of its windows (a window that a change of tone cuts
  // short measures a little off).
  for (int t = 0; t < 3; ++t) {
    std::vector<double>& hz = measured[t];
    ASSERT_GE(hz.size(), 5u) << kTones[t] << " Hz";
    std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
    EXPECT_NEAR(hz[hz.size() / 2], kTones[t], 1.0) << kTones[t] << " Hz";
  }
  // Forwards each tone is followed by the next (440, 660, 880, 440 ...); backwards by the one
  // before. One change of direction, from forwards to backwards, each way several changes of
  // tone long (about six at DOSBox's full speed; a loaded machine emulates fewer seconds).
  std::string directions;
  for (size_t i = 1; i < order.size(); ++i) {
    directions += order[i] == (order[i - 1] + 1) % 3 ? 'F' : 'B';
  }
  const size_t turn = directions.find('B');
  ASSERT_NE(turn, std::string::npos) << directions;
  EXPECT_GE(turn, 2u) << directions;
  EXPECT_EQ(directions.find('F', turn), std::string::npos) << directions;
  EXPECT_GE(directions.size() - turn, 2u) << directions;

  // The last second is after F12: the speaker off.
  ASSERT_GT(windows.size(), 10u);
  for (size_t i = windows.size() - 8; i < windows.size(); ++i) {
    EXPECT_LT(windows[i].rms, 0.01 * loudest) << "at " << windows[i].seconds << " s";
  }
}

}  // namespace
}  // namespace dostest
