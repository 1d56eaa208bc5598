#include "host/audio/wav_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_fixtures.h"
#include "vpc/sound/speaker_model.h"

namespace {

using host::WavSink;

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "quarn_sound_" + name + ".wav";
}

void ExpectValidHeader(const soundtest::WavFile& wav, uint32_t rate, size_t samples) {
  EXPECT_EQ(wav.riff, "RIFF");
  EXPECT_EQ(wav.wave, "WAVE");
  EXPECT_EQ(wav.fmt, "fmt ");
  EXPECT_EQ(wav.data, "data");
  EXPECT_EQ(wav.fmtSize, 16u);
  EXPECT_EQ(wav.format, 1u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.bits, 16u);
  EXPECT_EQ(wav.blockAlign, 2u);
  EXPECT_EQ(wav.rate, rate);
  EXPECT_EQ(wav.byteRate, 2 * rate);
  EXPECT_EQ(wav.dataSize, 2 * samples);
  EXPECT_EQ(wav.riffSize, 36 + 2 * samples);
  EXPECT_EQ(wav.fileSize, 44 + 2 * samples);
}

TEST(WavSinkTest, HeaderAndSamplesRoundTrip) {
  const std::string path = TempPath("roundtrip");
  // Full scale both ways, clipping beyond it, rounding to the nearest step, and silence.
  const std::vector<float> first = {0.0f, 1.0f, -1.0f, 1.5f, -7.0f, 0.5f};
  const std::vector<float> second = {-0.5f, 1.0f / 32767, 0.4f / 32767, -0.6f / 32767};
  const std::vector<int16_t> expected = {0, 32767, -32767, 32767, -32767, 16384,
                                         -16384, 1, 0, -1};
  {
    WavSink sink(path, 22050);
    ASSERT_TRUE(sink.Ok()) << sink.Error();
    EXPECT_EQ(sink.SampleRate(), 22050u);
    sink.Write(first.data(), first.size());
    sink.Write(second.data(), second.size());
    sink.Close();
    EXPECT_TRUE(sink.Ok());
  }
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(path, &wav));
  ExpectValidHeader(wav, 22050, expected.size());
  EXPECT_EQ(wav.samples, expected);
  std::remove(path.c_str());
}

TEST(WavSinkTest, DestructionFinalizesCloseIsIdempotentAndLateWritesAreDropped) {
  const std::string path = TempPath("lifecycle");
  const std::vector<float> signal(3000, 0.25f);
  {
    WavSink sink(path, 96000);
    sink.Write(signal.data(), signal.size());
  }  // no Close
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(path, &wav));
  ExpectValidHeader(wav, 96000, signal.size());

  {
    WavSink sink(path, 96000);
    sink.Write(signal.data(), 10);
    sink.Close();
    sink.Write(signal.data(), signal.size());
    sink.Close();
    EXPECT_TRUE(sink.Ok());
  }
  ASSERT_TRUE(soundtest::ReadWav(path, &wav));
  ExpectValidHeader(wav, 96000, 10);
  std::remove(path.c_str());
}

TEST(WavSinkTest, UnwritablePathGivesOneLineReason) {
  const std::string path = "/nonexistent-quarn-dir/out.wav";
  WavSink sink(path, 96000);
  EXPECT_FALSE(sink.Ok());
  EXPECT_NE(sink.Error().find(path), std::string::npos) << sink.Error();
  EXPECT_EQ(sink.Error().find('\n'), std::string::npos);
  const float x = 0.5f;
  sink.Write(&x, 1);  // harmless
  sink.Close();

  std::string message;
  EXPECT_EQ(host::OpenWavFile(path, 96000, false, &message), nullptr);
  EXPECT_EQ(message, sink.Error());
  EXPECT_NE(host::OpenWavFile(TempPath("factory"), 96000, false, &message), nullptr);
  std::remove(TempPath("factory").c_str());
}

TEST(WavSinkTest, UnpacedSinkTakesAllItIsOffered) {
  const std::string path = TempPath("unpaced");
  WavSink sink(path, 96000);
  EXPECT_FALSE(sink.Paced());
  EXPECT_EQ(sink.WaitForRoom(1000000), 1000000u);
  EXPECT_TRUE(WavSink(path, 96000, true).Paced());
  std::remove(path.c_str());
}

// The whole way a sound takes in a headless run: timer edges, speaker model, WAV file.
TEST(WavSinkTest, PwmSineAtDivisor65ComesOutOfTheFileAt1kHz) {
  const std::string path = TempPath("pwm_sine");
  const uint32_t rate = vpc::SpeakerModel::kDefaultSampleRate;
  const auto edges = soundtest::PwmSineEdges(65, 1000.0, 1.5);
  {
    WavSink sink(path, rate);
    vpc::SpeakerModel model(rate);
    std::vector<float> buffer(4096);
    size_t next = 0;
    while (next < edges.size()) {
      // As the clock driver does: ask for room, run the clock to where that many samples are
      // final, feeding the edges that happen on the way, render and write.
      const size_t want = sink.WaitForRoom(buffer.size());
      const vpc::Clock until = model.ClockForSamples(want);
      while (next < edges.size() && edges[next].when < until) {
        model.Edge(edges[next].when, edges[next].level);
        ++next;
      }
      const size_t n = model.Render(until, buffer.data(), want);
      sink.Write(buffer.data(), n);
    }
  }
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(path, &wav));
  ASSERT_GE(wav.samples.size(), size_t(1.2 * rate));
  std::vector<double> x(wav.samples.begin(), wav.samples.end());
  for (double& v : x) v /= 32767.0;
  const auto spectrum = soundtest::AmplitudeSpectrum(x, rate / 5, rate);
  const auto peak = soundtest::LargestBin(spectrum, 1.0, 20.0, 20000.0);
  EXPECT_EQ(peak.bin, 1000u);
  // Full depth: (1 - 2/65) of the half swing, less the two-tick hold's sinc droop.
  const double hold = M_PI * 1000.0 * 2 * 65 / vpc::kPitHz;
  const double expected = vpc::SpeakerModel::kHalfSwing * (1.0 - 2.0 / 65) * std::sin(hold) / hold;
  EXPECT_NEAR(peak.amplitude / expected, 1.0, 0.02);
  std::remove(path.c_str());
}

}  // namespace
