// The built `quarn`, run as a user would run it without a terminal: a key script, a WAV file,
// and the sound checked by measurement.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunQuarn;
using e2e::RunResult;

// The player's sample rate at the default divisor: two ticks a sample.
constexpr double kSampleRate = 1193182.0 / 65 / 2;

// A rising chirp that fills the byte range that sounds at the default divisor.
void WriteChirp(const fs::path& path, double f0, double f1, double seconds) {
  std::ofstream out(path, std::ios::binary);
  const size_t n = static_cast<size_t>(seconds * kSampleRate);
  for (size_t i = 0; i < n; ++i) {
    const double t = i / kSampleRate;
    const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
    out.put(static_cast<char>(std::lround(31.5 + 31.0 * std::sin(phase))));
  }
}

struct Measure {
  explicit Measure(const soundtest::WavFile& wav) : rate(wav.rate) {
    for (int16_t s : wav.samples) x.push_back(s / 32768.0);
  }
  // The strongest frequency of the audible tone around second `t`.
  double FrequencyAt(double t) const {
    const size_t length = 8192;
    const size_t from = static_cast<size_t>(t * rate) - length / 2;
    const auto spectrum = soundtest::AmplitudeSpectrum(x, from, length);
    const double binHz = double(rate) / length;
    const auto peak = soundtest::LargestBin(spectrum, binHz, 150, 3000);
    return peak.bin * binHz;
  }
  double RmsBetween(double t0, double t1) const {
    double sum = 0;
    const size_t a = static_cast<size_t>(t0 * rate), b = static_cast<size_t>(t1 * rate);
    for (size_t i = a; i < b; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / (b - a));
  }
  uint32_t rate;
  std::vector<double> x;
};

TEST(HeadlessRun, PlaysForwardsBackwardsSilentAndQuitsWithTheFarewell) {
  const fs::path dir = e2e::TempDir("headless");
  WriteChirp(dir / "chirp.raw", 400, 1600, 2.0);
  // Forwards for a second, backwards for most of one, the speaker off, on again, quit.
  e2e::WriteText(dir / "keys.txt",
                 "wait 1000\n"
                 "tap F6\n"
                 "wait 750\n"
                 "tap F12\n"
                 "wait 450\n"
                 "tap F12\n"
                 "wait 500\n"
                 "tap F10\n");
  const RunResult run =
      RunQuarn({"--display=none", "--audio=wav:" + (dir / "out.wav").string(),
                "--keys=" + (dir / "keys.txt").string(), (dir / "chirp.raw").string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;

  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav((dir / "out.wav").string(), &wav));
  const Measure m(wav);
  // Forwards the chirp rises as written: 400 Hz + 600 Hz a second.
  for (double t : {0.3, 0.6, 0.9}) EXPECT_NEAR(m.FrequencyAt(t), 400 + 600 * t, 40) << t;
  EXPECT_LT(m.FrequencyAt(0.3), m.FrequencyAt(0.9));
  // F6 at 1.0 s: from there the chirp runs back down, reversed.
  for (double t : {1.2, 1.5, 1.7}) EXPECT_NEAR(m.FrequencyAt(t), 400 + 600 * (2.0 - t), 40) << t;
  EXPECT_GT(m.FrequencyAt(1.2), m.FrequencyAt(1.7));
  // F12 at 1.8 s: silence until F12 at 2.3 s brings the sound back.
  const double loud = m.RmsBetween(1.1, 1.7);
  EXPECT_GT(loud, 0.05);
  EXPECT_LT(m.RmsBetween(1.9, 2.25), loud / 1000);
  EXPECT_GT(m.RmsBetween(2.4, 2.75), loud / 3);
}

TEST(HeadlessRun, TheSameScriptOnTheSameFileGivesTheSameWavByteForByte) {
  const fs::path dir = e2e::TempDir("repeat");
  WriteChirp(dir / "chirp.raw", 300, 900, 1.0);
  e2e::WriteText(dir / "keys.txt",
                 "wait 300\ntap F6\nwait 300\ntap Escape\ntap Right\ntap Escape\ntap F10\n");
  std::string wavs[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path wav = dir / ("out" + std::to_string(i) + ".wav");
    const RunResult run =
        RunQuarn({"--display=none", "--audio=wav:" + wav.string(),
                  "--keys=" + (dir / "keys.txt").string(), (dir / "chirp.raw").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    wavs[i] = e2e::ReadBytes(wav);
  }
  EXPECT_GT(wavs[0].size(), 96000u);
  EXPECT_TRUE(wavs[0] == wavs[1]);
}

// A millisecond is no whole number of the timer's clocks: a wait's moments summed stretch by
// stretch, each rounded down, fell behind (an hour's render came out 587 samples short). The
// rounding is of the time since the start, so a minute more of waiting is a minute more of sound.
TEST(HeadlessRun, AWaitLastsItsMillisecondsToTheSampleHoweverLong) {
  const fs::path dir = e2e::TempDir("wait-length");
  const std::string demo = e2e::SourceDir() + "/samples/demo.raw";
  uintmax_t bytes[2];
  const int seconds[2] = {1, 61};
  for (int i = 0; i < 2; ++i) {
    const fs::path keys = dir / "keys.txt", wav = dir / "out.wav";
    e2e::WriteText(keys, "wait " + std::to_string(seconds[i] * 1000) + "\ntap F10\n");
    const RunResult run = RunQuarn(
        {"--display=none", "--audio=wav:" + wav.string(), "--keys=" + keys.string(), demo});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    bytes[i] = fs::file_size(wav);
    fs::remove(wav);
  }
  EXPECT_EQ(bytes[1] - bytes[0], uintmax_t(seconds[1] - seconds[0]) * 96000 * 2);
}

TEST(HeadlessRun, BadInputGetsAClearLineAndACleanExit) {
  const fs::path dir = e2e::TempDir("bad");
  e2e::WriteText(dir / "keys.txt", "wait 10\ntap Hyper\n");
  e2e::WriteText(dir / "quit.txt", "tap F10\n");
  const std::string demo = (fs::path(e2e::SourceDir()) / "samples" / "demo.raw").string();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{"--display=none", "--audio=none", "--keys=" + (dir / "keys.txt").string(), "x.raw"},
       2,
       "keys.txt:2: unknown key 'Hyper'"},
      {{"--display=none", "--audio=none", "--keys=" + (dir / "quit.txt").string(),
        (dir / "missing.raw").string()},
       1,
       "File Open Error."},
      {{"--display=none", "--audio=none", "--keys=" + (dir / "quit.txt").string()},
       2,
       "Usage:  QUARN FileName.Ext"},
      // Without --keys the program runs all the same, and a key it waits for ends the run.
      {{"--display=none", "--audio=none", (dir / "missing.raw").string()}, 1, "File Open Error."},
      {{"--display=none", "--audio=none"}, 2, "Usage:  QUARN FileName.Ext"},
      {{"--display=none", "--audio=none", demo},
       2,
       "the program waits for a key, and without a terminal or --keys=PATH none can come"},
      {{"--audio=flac"}, 2, "unknown audio 'flac'"},
      {{"--speaker=horn"}, 2, "unknown speaker 'horn' (use signal, pc or piezo)"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunQuarn(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

TEST(HeadlessRun, NamesDosCannotCarryLoadAndShowAsADosUserSawThem) {
  const fs::path dir = e2e::TempDir("names");
  const fs::path screen = dir / "screen.bin";
  e2e::WriteText(dir / "keys.txt", "wait 200\ndump " + screen.string() + "\ntap F10\n");
  // A path of 100 characters, whose name alone DOS could carry.
  const fs::path deep =
      dir / std::string(100 - dir.string().size() - std::string("//tone.raw").size(), 'f');
  fs::create_directories(deep);
  const struct {
    fs::path file;
    std::string shown;  // the top line from column 8, code page 437
  } cases[] = {
      {dir / "my tone.raw", "D:MYTONE~1.RAW"},
      {dir / "T\xC3\xB6ne.raw", "D:T\x99NE.RAW"},
      {deep / "tone.raw", "D:TONE.RAW"},
  };
  ASSERT_EQ(cases[2].file.string().size(), 100u);
  for (const auto& c : cases) {
    WriteChirp(c.file, 300, 900, 0.5);
    const RunResult run = RunQuarn({"--display=none", "--audio=none",
                                    "--keys=" + (dir / "keys.txt").string(), c.file.string()});
    EXPECT_EQ(run.exitCode, 0) << c.file << ": " << run.output;
    EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
    const std::string cells = e2e::ReadBytes(screen);
    ASSERT_EQ(cells.size(), 4000u);
    std::string line;
    for (int column = 8; column < 80; ++column) line += cells[2 * column];
    EXPECT_EQ(line, c.shown + std::string(72 - c.shown.size(), ' ')) << c.file;
    fs::remove(screen);
  }
}

TEST(HeadlessRun, ADumpShowsTheMainScreenOfTheDemo) {
  const fs::path dir = e2e::TempDir("dump");
  const fs::path screen = dir / "screen.bin";
  e2e::WriteText(dir / "keys.txt", "wait 200\ndump " + screen.string() + "\ntap F10\n");
  // Named by a path that DOS cannot carry (its folder is no 8.3 name): the file is on drive D:.
  const fs::path demo = dir / "demo.raw";
  fs::copy_file(fs::path(e2e::SourceDir()) / "samples" / "demo.raw", demo);
  const RunResult run = RunQuarn(
      {"--display=none", "--audio=none", "--keys=" + (dir / "keys.txt").string(), demo.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string cells = e2e::ReadBytes(screen);
  ASSERT_EQ(cells.size(), 4000u);
  auto text = [&](int row, int column, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += cells[2 * (80 * row + column + i)];
    return s;
  };
  auto attr = [&](int row, int column) {
    return static_cast<uint8_t>(cells[2 * (80 * row + column) + 1]);
  };
  EXPECT_EQ(text(0, 2, 5), "File:");
  EXPECT_EQ(attr(0, 2), 0xF0);
  EXPECT_EQ(text(0, 8, 12), "D:DEMO.RAW  ");
  EXPECT_EQ(attr(0, 8), 0xF9);
  EXPECT_EQ(text(24, 61, 18), "Quarnelvoxette 2.0");
  EXPECT_EQ(attr(24, 61), 0xF4);
  EXPECT_EQ(static_cast<uint8_t>(cells[2 * (80 * 24 + 59)]), 0xB3);
  EXPECT_EQ(attr(24, 1), 0xF0);
  EXPECT_EQ(attr(12, 40), 0x1F);
}

}  // namespace
