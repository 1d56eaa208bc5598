// quarn-prep as a user runs it: sound files made with sox, espeak-ng and lame, turned into raw
// files, checked byte by byte, then played by quarn headless and measured in its WAV.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

constexpr double kWavRate = 96000;

double RateAt(int divisor) { return 1193182.0 / (2.0 * divisor); }

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
  return digits;
}

std::vector<uint8_t> Bytes(const fs::path& path) {
  const std::string s = e2e::ReadBytes(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Make(const std::vector<std::string>& command) {
  const RunResult run =
      e2e::Run(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  ASSERT_EQ(run.exitCode, 0) << command[0] << ": " << run.output;
}

// The response of holding each sample for its two ticks: a sample-and-hold at the rate.
double Hold(double hz, double rate) {
  const double u = M_PI * hz / rate;
  return u == 0 ? 1.0 : std::sin(u) / u;
}

TEST(QuarnPrep, AStereoWavPlaysWithItsTonesAndNoiseAtTheLimitOfTheLevels) {
  const fs::path dir = e2e::TempDir("prep-wav");
  const fs::path wav = dir / "tones.wav", raw = dir / "tones.raw";
  // Left 250 and 1000 Hz, right 600 and 2000 Hz, each at 0.3 of full scale: mixed to mono,
  // four tones at 0.15.
  Make({"sox",   "-n",   "-r",   "44100", "-c",   "2",   "-b",    "16", wav.string(),
        "synth", "3",    "sine", "250",   "sine", "600", "synth", "3",  "sine",
        "mix",   "1000", "sine", "mix",   "2000", "vol", "0.6"});
  const RunResult prep = e2e::RunQuarnPrep({wav.string(), raw.string()});
  ASSERT_EQ(prep.exitCode, 0) << prep.output;

  const double rate = RateAt(65);
  const std::vector<uint8_t> bytes = Bytes(raw);
  EXPECT_NEAR(double(bytes.size()), 3.0 * rate, 1.0);
  const auto [lowest, highest] = std::minmax_element(bytes.begin(), bytes.end());
  EXPECT_LE(*highest, 63);  // 63 + 1 clocks is the longest pulse that ends within a tick of 65
  for (const std::string& line :
       {"Input:   " + wav.string() + ", 3.00 s at 44100 Hz, 2 channels mixed to mono",
        "Output:  " + raw.string() + ", " + Grouped(bytes.size()) +
            " samples, 3.00 s at 9178.3 samples/s (divisor 65)",
        "Bytes:   " + std::to_string(*lowest) + " to " + std::to_string(*highest) +
            " (0 to 63 sound at divisor 65)",
        std::string("Clipped: 0 samples")}) {
    EXPECT_NE(prep.output.find(line + "\n"), std::string::npos) << line << "\n" << prep.output;
  }

  // In the file: each tone at 0.15 of the 31.5 bytes of full scale, and beside them only the
  // dither's noise, a quarter of a level squared.
  const double tones[] = {250, 600, 1000, 2000};
  double mean = 0;
  for (uint8_t b : bytes) mean += b;
  mean /= double(bytes.size());
  double variance = 0;
  for (uint8_t b : bytes) variance += (b - mean) * (b - mean);
  variance /= double(bytes.size());
  double tonePower = 0, signalInBand = 0;
  for (double f : tones) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < bytes.size(); ++n)
      sum += (bytes[n] - mean) * std::polar(1.0, -2 * M_PI * f * double(n) / rate);
    const double amplitude = 2.0 * std::abs(sum) / double(bytes.size());
    EXPECT_NEAR(amplitude, 0.15 * 31.5, 0.05) << f << " Hz";
    tonePower += amplitude * amplitude / 2;
    signalInBand += std::pow(amplitude * Hold(f, rate), 2) / 2;
  }
  EXPECT_NEAR(variance - tonePower, 0.25, 0.02);

  // Played: the tones where they belong, and the noise in 50 Hz - 4 kHz as the levels allow.
  // The limit: that quarter level squared spread evenly up to half the rate, shaped like the
  // tones by the hold.
  const std::vector<double> x = e2e::PlayHeadless(dir, raw, 3000);
  const size_t length = 131072, from = size_t(0.5 * kWavRate);
  ASSERT_GT(x.size(), from + length);
  const auto spectrum = soundtest::AmplitudeSpectrum(x, from, length);
  const double binHz = kWavRate / length;
  double inTones = 0, rest = 0;
  for (size_t k = size_t(50 / binHz); k < size_t(4000 / binHz); ++k) {
    const double f = double(k) * binHz;
    const bool tone = std::any_of(std::begin(tones), std::end(tones),
                                  [&](double t) { return std::fabs(f - t) < 15; });
    (tone ? inTones : rest) += spectrum[k] * spectrum[k];
  }
  for (double f : tones) {
    const auto peak = soundtest::LargestBin(spectrum, binHz, f - 20, f + 20);
    EXPECT_NEAR(double(peak.bin) * binHz, f, binHz) << f << " Hz";
  }
  double noiseInBand = 0;
  for (double f = 50; f < 4000; f += 1)
    noiseInBand += 0.25 * std::pow(Hold(f, rate), 2) / (rate / 2);
  const double limit = 10 * std::log10(signalInBand / noiseInBand);
  const double measured = 10 * std::log10(inTones / rest);
  RecordProperty("snr_db", Fixed(measured, 2));
  RecordProperty("snr_limit_db", Fixed(limit, 2));
  // The speaker's own pulses add a little: a pulse that starts at the tick and ends with the
  // sample puts its centre later the longer it is, a second-order distortion.
  EXPECT_GT(measured, limit - 1.5);
  EXPECT_LT(measured, limit + 0.5);
}

// Mean power of the spectrum in third-octave bands from 125 Hz to 3.15 kHz, in dB; `rate`
// undoes the hold's droop when given.
std::vector<double> ThirdOctaves(const std::vector<double>& x, size_t length, double wavRate,
                                 double rate = 0) {
  const auto spectrum = soundtest::AmplitudeSpectrum(x, 0, length);
  const double binHz = wavRate / double(length);
  std::vector<double> bands;
  for (int b = 0; b < 15; ++b) {
    const double centre = 125 * std::pow(2.0, b / 3.0);
    double sum = 0;
    int bins = 0;
    for (size_t k = size_t(centre * std::pow(2.0, -1 / 6.0) / binHz);
         k * binHz < centre * std::pow(2.0, 1 / 6.0); ++k) {
      const double droop = rate > 0 ? Hold(double(k) * binHz, rate) : 1.0;
      sum += std::pow(spectrum[k] / droop, 2);
      ++bins;
    }
    bands.push_back(10 * std::log10(sum / bins));
  }
  return bands;
}

TEST(QuarnPrep, ASpokenMp3PlaysWithTheSpectrumOfTheVoice) {
  const fs::path dir = e2e::TempDir("prep-mp3");
  const fs::path voice = dir / "voice.wav", mp3 = dir / "voice.mp3", raw = dir / "voice.raw";
  Make({"espeak-ng", "-w", voice.string(),
        "The quick brown fox jumps over the lazy dog. Quarnelvox plays any sound through the P C "
        "speaker."});
  Make({"lame", "--quiet", voice.string(), mp3.string()});
  const RunResult prep = e2e::RunQuarnPrep({mp3.string(), raw.string()});
  ASSERT_EQ(prep.exitCode, 0) << prep.output;
  EXPECT_NE(prep.output.find(" at 22050 Hz, mono\n"), std::string::npos) << prep.output;

  soundtest::WavFile original;
  ASSERT_TRUE(soundtest::ReadWav(voice.string(), &original));
  ASSERT_EQ(original.rate, 22050u);
  const double seconds = double(original.samples.size()) / original.rate;
  const double rate = RateAt(65);
  const std::vector<uint8_t> bytes = Bytes(raw);
  // The MP3 adds a frame's worth of padding at most.
  EXPECT_GE(double(bytes.size()), (seconds - 0.01) * rate);
  EXPECT_LE(double(bytes.size()), (seconds + 0.1) * rate);
  EXPECT_LE(*std::max_element(bytes.begin(), bytes.end()), 63);

  // One pass of the sound, as played, against the voice as espeak-ng spoke it.
  const double played = double(bytes.size()) / rate;
  const std::vector<double> x = e2e::PlayHeadless(dir, raw, int(played * 1000) + 500);
  ASSERT_GT(x.size(), size_t(played * kWavRate));
  std::vector<double> y;
  for (int16_t s : original.samples) y.push_back(s / 32768.0);
  const auto want = ThirdOctaves(y, y.size(), original.rate);
  const auto got = ThirdOctaves(x, size_t(played * kWavRate), kWavRate, rate);
  // The levels' correlation, and each band's difference once the overall gain is taken out.
  double mw = 0, mg = 0;
  for (size_t b = 0; b < want.size(); ++b)
    mw += want[b] / double(want.size()), mg += got[b] / double(got.size());
  double sww = 0, sgg = 0, swg = 0, worst = 0;
  for (size_t b = 0; b < want.size(); ++b) {
    sww += (want[b] - mw) * (want[b] - mw);
    sgg += (got[b] - mg) * (got[b] - mg);
    swg += (want[b] - mw) * (got[b] - mg);
    worst = std::max(worst, std::fabs((got[b] - mg) - (want[b] - mw)));
  }
  const double correlation = swg / std::sqrt(sww * sgg);
  RecordProperty("band_correlation", Fixed(correlation, 4));
  RecordProperty("worst_band_db", Fixed(worst, 2));
  EXPECT_GT(correlation, 0.99);
  // The top bands, where the voice is quietest, carry the levels' noise as well.
  EXPECT_LT(worst, 1.5);
}

// An MP3's length as libsndfile tells it is its size over its bit rate: a cover picture in its
// ID3 tag (here one of 1 MB, as album art is) made seconds into many minutes, refused as too
// long. What the file holds counts.
TEST(QuarnPrep, AnMp3WithACoverPictureIsAsLongAsItsSound) {
  const fs::path dir = e2e::TempDir("prep-cover");
  const fs::path cover = dir / "cover.png";
  e2e::WriteText(cover, "\x89PNG\r\n\x1a\n" + std::string(1 << 20, '\0'));
  const struct {
    int seconds;
    int exitCode;
    std::string says;
  } cases[] = {
      {2, 0, ", 2.0"},
      {40, 1, " lasts more than 31.67 s, longer than quarn can load"},
  };
  for (const auto& c : cases) {
    const std::string name = "tone" + std::to_string(c.seconds);
    const fs::path wav = dir / (name + ".wav"), mp3 = dir / (name + ".mp3"),
                   raw = dir / (name + ".raw");
    Make({"sox", "-n", "-r", "22050", wav.string(), "synth", std::to_string(c.seconds), "sine",
          "440"});
    Make({"lame", "--quiet", "--ti", cover.string(), wav.string(), mp3.string()});
    ASSERT_GT(fs::file_size(mp3), size_t(1) << 20);
    const RunResult run = e2e::RunQuarnPrep({mp3.string(), raw.string()});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(mp3.string() + c.says), std::string::npos) << run.output;
    if (c.exitCode == 0) {
      // The MP3 adds a frame's worth of padding at most.
      EXPECT_NEAR(double(fs::file_size(raw)), c.seconds * RateAt(65), 0.1 * RateAt(65));
    } else {
      EXPECT_FALSE(fs::exists(raw));
    }
  }
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(QuarnPrep, BadInputGetsAClearMessageAnExitCodeAndNothingWritten) {
  const fs::path dir = e2e::TempDir("prep-bad");
  const fs::path wav = dir / "tone.wav";
  Make({"sox", "-n", "-r", "8000", wav.string(), "synth", "0.5", "sine", "440"});
  e2e::WriteText(dir / "notes.txt", "not a sound\n");
  e2e::WriteText(dir / "taken.raw", "keep me");
  fs::create_directories(dir / "folder");
  const std::string out = (dir / "out.raw").string();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  } cases[] = {
      {{(dir / "missing.wav").string(), out},
       1,
       "cannot read " + (dir / "missing.wav").string() + ": No such file or directory"},
      {{(dir / "notes.txt").string(), out},
       1,
       (dir / "notes.txt").string() +
           " is not a sound file that can be read (Format not recognised)"},
      {{(dir / "folder").string(), out},
       1,
       "cannot read " + (dir / "folder").string() + ": it is a folder"},
      {{wav.string(), (dir / "none" / "out.raw").string()},
       1,
       "cannot write " + (dir / "none" / "out.raw").string() + ": there is no folder " +
           (dir / "none").string()},
      {{wav.string(), (dir / "taken.raw").string()},
       1,
       (dir / "taken.raw").string() + " exists (--force replaces it)"},
      {{wav.string(), (dir / "folder").string(), "--force"},
       1,
       "cannot write " + (dir / "folder").string() + ": it is a folder"},
      {{"--force", wav.string(), (dir / "folder" / ".." / "tone.wav").string()},
       1,
       (dir / "folder" / ".." / "tone.wav").string() +
           " is the input file; the raw file needs a name of its own"},
      {{"--divisor=37", wav.string(), out},
       2,
       "the divisor must be a whole number from 38 to 165, not '37'"},
      {{"--divisor=166", wav.string(), out},
       2,
       "the divisor must be a whole number from 38 to 165, not '166'"},
      {{"--divisor=65.5", wav.string(), out},
       2,
       "the divisor must be a whole number from 38 to 165, not '65.5'"},
      {{"--dither=noisy", wav.string(), out},
       2,
       "unknown dither 'noisy' (use none, tpdf or shaped)"},
      {{"--gain=loud", wav.string(), out},
       2,
       "the gain is a number of dB from -100 to 100, not 'loud'"},
      {{wav.string()}, 2, "needs an INPUT and an OUTPUT file (see quarn-prep --help)"},
      {{wav.string(), ""}, 2, "the OUTPUT file's name is empty (see quarn-prep --help)"},
      {{"--fast", wav.string(), out}, 2, "unknown option '--fast' (see quarn-prep --help)"},
      // Given as other programs take it, an option is told the form of its value.
      {{"--divisor", "65", wav.string(), out},
       2,
       "--divisor needs a value: --divisor=N (see quarn-prep --help)"},
      {{"--dither", wav.string(), out},
       2,
       "--dither needs a value: --dither=none|tpdf|shaped (see quarn-prep --help)"},
      // A name's control bytes are not sent to the terminal as they are.
      {{(dir / "a\x1b[2J.wav").string(), out},
       1,
       "cannot read " + (dir / "a\\x1B[2J.wav").string() + ": No such file or directory"},
  };
  const std::vector<std::string> before = Listing(dir);
  for (const auto& c : cases) {
    const RunResult run = e2e::RunQuarnPrep(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(run.output, "quarn-prep: " + c.says + "\n") << c.args[0];
    EXPECT_EQ(Listing(dir), before) << c.args[0];
  }
  EXPECT_EQ(e2e::ReadBytes(dir / "taken.raw"), "keep me");
  // --force replaces it, through a temporary file that is gone afterwards.
  const RunResult forced =
      e2e::RunQuarnPrep({"--force", wav.string(), (dir / "taken.raw").string()});
  EXPECT_EQ(forced.exitCode, 0) << forced.output;
  EXPECT_NEAR(double(fs::file_size(dir / "taken.raw")), 0.5 * RateAt(65), 1.0);
  EXPECT_EQ(Listing(dir), before);
}

std::string Word(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// A mono WAV of `data` in `format` (1 integers, 3 floats) of `bits`, its sizes as a header says
// them (a streamed one says more).
std::string Wav(uint16_t format, uint16_t bits, uint32_t rate, const std::string& data,
                uint32_t dataSize) {
  const uint32_t bytes = bits / 8u;
  return "RIFF" + Word(dataSize + 36, 4) + "WAVEfmt " + Word(16, 4) + Word(format, 2) + Word(1, 2) +
         Word(rate, 4) + Word(rate * bytes, 4) + Word(bytes, 2) + Word(bits, 2) + "data" +
         Word(dataSize, 4) + data;
}

std::string Wav16(uint32_t rate, const std::string& data, uint32_t dataSize) {
  return Wav(1, 16, rate, data, dataSize);
}

// A float WAV may hold samples that are no number; each is silence, and only it.
TEST(QuarnPrep, NanAndInfiniteSamplesOfAFloatWavAreSilenceAndSaidSo) {
  const fs::path dir = e2e::TempDir("prep-nan");
  const uint32_t rate = 44100;
  auto floats = [&](bool damaged) {
    std::string data;
    for (int i = 0; i < int(rate); ++i) {
      float v = float(0.5 * std::sin(2 * M_PI * 440 * i / rate));
      if (i == 10000) v = damaged ? std::nanf("") : 0.0f;
      if (i == 20000) v = damaged ? INFINITY : 0.0f;
      if (i == 30000) v = damaged ? -INFINITY : 0.0f;
      uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      data += Word(bits, 4);
    }
    return Wav(3, 32, rate, data, uint32_t(data.size()));
  };
  e2e::WriteText(dir / "damaged.wav", floats(true));
  e2e::WriteText(dir / "silent.wav", floats(false));
  // The shaped dither's feedback carried one such sample on to the end of the sound.
  for (const char* dither : {"--dither=tpdf", "--dither=shaped"}) {
    const RunResult damaged = e2e::RunQuarnPrep(
        {"--force", dither, (dir / "damaged.wav").string(), (dir / "damaged.raw").string()});
    const RunResult silent = e2e::RunQuarnPrep(
        {"--force", dither, (dir / "silent.wav").string(), (dir / "silent.raw").string()});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.output;
    ASSERT_EQ(silent.exitCode, 0) << silent.output;
    EXPECT_NE(damaged.output.find(
                  "\nInvalid: 3 samples of the input (NaN or infinite), taken as silence\n"),
              std::string::npos)
        << damaged.output;
    EXPECT_EQ(silent.output.find("Invalid:"), std::string::npos) << silent.output;
    EXPECT_TRUE(e2e::ReadBytes(dir / "damaged.raw") == e2e::ReadBytes(dir / "silent.raw"))
        << dither;
  }
}

// An input that gives no sample at the player's rate would make an empty file that plays as
// nothing: it is refused; one that gives a single sample is made.
TEST(QuarnPrep, AnInputTooShortForOneSampleIsRefusedAndOneSampleIsMade) {
  const fs::path dir = e2e::TempDir("prep-tiny");
  const fs::path wav = dir / "tiny.wav", raw = dir / "tiny.raw";
  const struct {
    uint32_t rate;
    int frames;
    int exitCode;
    std::string says;
  } cases[] = {
      {8000, 1, 0, "Output:  " + raw.string() + ", 1 sample, 0.00 s at 9178.3 samples/s"},
      {8000, 0, 1, "quarn-prep: " + wav.string() + " holds no sound: there is nothing to write"},
      {44100, 1, 1,
       "quarn-prep: " + wav.string() +
           " is 1 sample at 44100 Hz, shorter than one sample at 9178.3 samples/s (divisor 65): "
           "there is nothing to write"},
      {2000000000, 1000, 1,
       "quarn-prep: " + wav.string() + " is 1,000 samples at 2000000000 Hz, shorter than one"},
  };
  for (const auto& c : cases) {
    std::string data;
    for (int i = 0; i < c.frames; ++i) data += Word(uint16_t(int16_t(i % 2 ? 9000 : -9000)), 2);
    e2e::WriteText(wav, Wav16(c.rate, data, uint32_t(data.size())));
    fs::remove(raw);
    const RunResult run = e2e::RunQuarnPrep({wav.string(), raw.string()});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(fs::exists(raw), c.exitCode == 0) << c.rate;
    if (c.exitCode == 0) {
      EXPECT_EQ(fs::file_size(raw), 1u);
    }
  }
}

TEST(QuarnPrep, ASoundTooLongToLoadIsRefusedOrTrimmedToExactlyWhatQuarnLoads) {
  const fs::path dir = e2e::TempDir("prep-long");
  const fs::path wav = dir / "long.wav", raw = dir / "long.raw";
  Make({"sox", "-n", "-r", "8000", wav.string(), "synth", "40", "sine", "300", "vol", "0.5"});
  const RunResult refused = e2e::RunQuarnPrep({wav.string(), raw.string()});
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_FALSE(fs::exists(raw));

  const RunResult trimmed = e2e::RunQuarnPrep({"--trim", wav.string(), raw.string()});
  ASSERT_EQ(trimmed.exitCode, 0) << trimmed.output;
  const size_t limit = fs::file_size(raw);
  const std::string limitText =
      Fixed(double(limit) / RateAt(65), 2) + " s (" + Grouped(limit) + " samples)";
  EXPECT_EQ(refused.output,
            "quarn-prep: " + wav.string() +
                " lasts 40.00 s, longer than quarn can load at divisor 65: " + limitText +
                "; --trim keeps the first " + Fixed(double(limit) / RateAt(65), 2) + " s\n");
  EXPECT_NE(
      trimmed.output.find("Trimmed: to the first " + limitText + ", the longest quarn can load\n"),
      std::string::npos)
      << trimmed.output;

  // The limit is quarn's own: that many bytes load, one more does not.
  e2e::WriteText(dir / "keys.txt", "wait 200\ntap F10\n");
  const std::string keys = "--keys=" + (dir / "keys.txt").string();
  const RunResult plays = e2e::RunQuarn({"--display=none", "--audio=none", keys, raw.string()});
  EXPECT_EQ(plays.exitCode, 0) << plays.output;
  EXPECT_EQ(plays.output, "Have a nice Velmo !\n");
  e2e::WriteText(dir / "more.raw", e2e::ReadBytes(raw) + "\x20");
  const RunResult more =
      e2e::RunQuarn({"--display=none", "--audio=none", keys, (dir / "more.raw").string()});
  EXPECT_EQ(more.exitCode, 1) << more.output;
  EXPECT_EQ(more.output, "No Memory Avaible to Load File.\n");

  // The same bytes last longer at a slower speed: 40 s fits at divisor 165.
  const RunResult slow =
      e2e::RunQuarnPrep({"--divisor=165", wav.string(), (dir / "slow.raw").string()});
  EXPECT_EQ(slow.exitCode, 0) << slow.output;
  EXPECT_NEAR(double(fs::file_size(dir / "slow.raw")), 40 * RateAt(165), 1.0);
}

// A WAV written into a pipe (sox -t wav -, ffmpeg -f wav -) has the largest sizes a header
// holds, since its writer could not go back to fill them in: only what the stream holds counts.
TEST(QuarnPrep, AStreamedWavIsAsLongAsWhatItHoldsNotWhatItsHeaderSays) {
  const fs::path dir = e2e::TempDir("prep-stream");
  const uint32_t rate = 8000;
  auto streamed = [&](double seconds) {
    std::string data;
    for (int i = 0; i < int(seconds * rate); ++i)
      data += Word(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 300 * i / rate))), 2);
    return Wav16(rate, data, 0x7FFFF000);
  };
  const std::string prep = e2e::BinaryDir() + "/src/quarn-prep";
  const struct {
    double seconds;
    int exitCode;
    std::string says;
  } cases[] = {
      {5, 0, "Input:   /dev/stdin, 5.00 s at 8000 Hz, mono\n"},
      {40, 1, "quarn-prep: /dev/stdin lasts more than 31.67 s, longer than quarn can load"},
  };
  for (const auto& c : cases) {
    const fs::path wav = dir / "stream.wav", raw = dir / "stream.raw";
    e2e::WriteText(wav, streamed(c.seconds));
    fs::remove(raw);
    const RunResult run = e2e::Run("sh", {"-c", "cat '" + wav.string() + "' | '" + prep +
                                                    "' /dev/stdin '" + raw.string() + "'"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (c.exitCode == 0) {
      ASSERT_TRUE(fs::exists(raw)) << run.output;
      EXPECT_NEAR(double(fs::file_size(raw)), c.seconds * RateAt(65), 1.0);
    } else {
      EXPECT_FALSE(fs::exists(raw));
    }
  }
}

// libsndfile reads some formats from a pipe as they come and fails on others (FLAC, CAF, VOC):
// each, short or longer than what tells them apart, gives through a pipe what it gives as a
// file. The longer ones go on past the first 64 KiB.
TEST(QuarnPrep, EveryFormatReadsFromAPipeAsFromAFile) {
  const fs::path dir = e2e::TempDir("prep-pipe-formats");
  const std::string prep = "'" + e2e::BinaryDir() + "/src/quarn-prep' ";
  for (const char* seconds : {"0.5", "4"}) {
    const fs::path wav = dir / "tone.wav";
    Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", seconds, "sine",
          "300", "sine", "500", "vol", "0.5"});
    std::vector<fs::path> inputs{wav};
    for (const char* format : {"flac", "caf", "voc", "aiff", "ogg"}) {
      inputs.push_back(dir / (std::string("tone.") + format));
      Make({"sox", wav.string(), inputs.back().string()});
    }
    inputs.push_back(dir / "tone.mp3");
    Make({"lame", "--quiet", wav.string(), inputs.back().string()});
    for (const fs::path& input : inputs) {
      const fs::path plain = dir / "plain.raw", piped = dir / "piped.raw";
      const RunResult file = e2e::RunQuarnPrep({"--force", input.string(), plain.string()});
      ASSERT_EQ(file.exitCode, 0) << input << ": " << file.output;
      // A shell's process substitution is a pipe too.
      for (const std::string& through :
           {"cat '" + input.string() + "' | " + prep + "--force - '" + piped.string() + "'",
            prep + "--force <(cat '" + input.string() + "') '" + piped.string() + "'"}) {
        fs::remove(piped);
        const RunResult run = e2e::Run("bash", {"-c", through});
        EXPECT_EQ(run.exitCode, 0) << through << ": " << run.output;
        // Nothing but the report: no decoder's warning.
        EXPECT_EQ(run.output.rfind("Input:   ", 0), 0u) << through << ": " << run.output;
        EXPECT_NE(run.output.find(" at 44100 Hz, 2 channels mixed to mono\n"), std::string::npos)
            << run.output;
        EXPECT_TRUE(e2e::ReadBytes(piped) == e2e::ReadBytes(plain)) << through;
      }
    }
  }
  // Such a format is taken whole, up to a bound; past it, nothing is written.
  const fs::path raw = dir / "big.raw";
  const RunResult big =
      e2e::Run("sh", {"-c", "head -c 140M /dev/zero | " + prep + "- '" + raw.string() + "'"});
  EXPECT_EQ(big.exitCode, 1) << big.output;
  EXPECT_EQ(big.output,
            "quarn-prep: standard input holds more than 128 MiB: a sound in its format is taken "
            "whole from a pipe, up to that; give it as a file, or through the pipe as WAV (sox IN "
            "-t wav -)\n");
  EXPECT_FALSE(fs::exists(raw));
}

// A stop while a pipe's writer pauses, before it has sent enough to tell its format, while a
// stream goes on, or while one is taken whole: the run ends by the signal, nothing written.
TEST(QuarnPrep, AStopWhileAPipeWaitsForMoreEndsTheRunByTheSignal) {
  const fs::path dir = e2e::TempDir("prep-pipe-stop");
  const fs::path wav = dir / "tone.wav", flac = dir / "tone.flac", raw = dir / "out.raw";
  Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "4", "sine",
        "300", "sine", "500", "vol", "0.5"});
  Make({"sox", wav.string(), flac.string()});
  const std::string prep = "'" + e2e::BinaryDir() + "/src/quarn-prep' ";
  for (const std::string& first :
       {"head -c 100 '" + wav.string() + "'", "head -c 200000 '" + wav.string() + "'",
        "head -c 100000 '" + flac.string() + "'"}) {
    // The writer holds the pipe open, sending no more, until quarn-prep is stopped.
    const RunResult run =
        e2e::Run("sh",
                 {"-c", "cd '" + dir.string() + "' && rm -f pipe && mkfifo pipe && { " + prep +
                            "- '" + raw.string() + "' < pipe & pid=$!; exec 3> pipe; " + first +
                            " >&3; sleep 0.5; kill -TERM $pid; wait $pid; echo \"exit $?\"; }"},
                 20);
    EXPECT_EQ(run.output, "quarn-prep: interrupted; " + raw.string() + " is not written\nexit " +
                              std::to_string(128 + SIGTERM) + "\n")
        << first;
    EXPECT_FALSE(fs::exists(raw)) << first;
  }
}

// A FIFO with no writer yet holds the open; a stop there is a stop, not a file that cannot be
// read.
TEST(QuarnPrep, AStopWhileAFifoWaitsForItsWriterEndsTheRunByTheSignal) {
  const fs::path dir = e2e::TempDir("prep-fifo");
  const fs::path fifo = dir / "in.wav", raw = dir / "out.raw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string prep = e2e::BinaryDir() + "/src/quarn-prep";
  // Half a second is long enough for quarn-prep to reach the open, which comes first.
  const RunResult run =
      e2e::Run("sh", {"-c", "'" + prep + "' '" + fifo.string() + "' '" + raw.string() +
                                "' & sleep 0.5; kill -TERM $!; wait $!"});
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.output;
  EXPECT_EQ(run.output, "quarn-prep: interrupted; " + raw.string() + " is not written\n");
  EXPECT_FALSE(fs::exists(raw));
}

// A FIFO as OUTPUT is written in place; a reader that has not come, or one that takes nothing,
// holds the write, and a stop there ends the run by the signal, saying what the FIFO got.
TEST(QuarnPrep, AStopWhileAFifoOutputWaitsForItsReaderEndsTheRunByTheSignal) {
  const fs::path dir = e2e::TempDir("prep-fifo-out");
  const fs::path wav = dir / "tone.wav", fifo = dir / "out.raw";
  // 10 s: more raw bytes than a pipe holds.
  Make({"sox", "-n", "-r", "8000", wav.string(), "synth", "10", "sine", "440"});
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string prep = "'" + e2e::BinaryDir() + "/src/quarn-prep' --force '" + wav.string() +
                           "' '" + fifo.string() + "'";
  const struct {
    std::string reader;
    const char* said;
  } cases[] = {
      {"", "is not written"},
      {"sleep 30 < '" + fifo.string() + "' & reader=$!; ", "has only part of the raw file"},
  };
  for (const auto& c : cases) {
    const RunResult run =
        e2e::Run("sh",
                 {"-c", c.reader + prep +
                            " & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo \"exit $?\"; "
                            "[ -n \"$reader\" ] && kill $reader; true"},
                 20);
    EXPECT_EQ(run.output, "quarn-prep: interrupted; " + fifo.string() + " " + c.said + "\nexit " +
                              std::to_string(128 + SIGTERM) + "\n")
        << c.reader;
  }
}

// Into standard output, a pipe or a file, the raw file is only the bytes (the FIFO a pipe is
// written in place); the report goes to standard error.
TEST(QuarnPrep, RawBytesIntoStandardOutputGetNoneOfTheReport) {
  const fs::path dir = e2e::TempDir("prep-stdout");
  const fs::path wav = dir / "tone.wav", plain = dir / "plain.raw", piped = dir / "piped.raw";
  Make({"sox", "-n", "-r", "8000", wav.string(), "synth", "0.5", "sine", "440"});
  const RunResult made = e2e::RunQuarnPrep({wav.string(), plain.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string prep = "'" + e2e::BinaryDir() + "/src/quarn-prep' ";
  // "-" is standard output as sound tools take it: no --force, and no file "-" made.
  for (const std::string& output : {"--force '" + wav.string() + "' /dev/stdout",
                                    "'" + wav.string() + "' -", "- - < '" + wav.string() + "'"}) {
    for (const std::string& into :
         {" | cat > '" + piped.string() + "'", " > '" + piped.string() + "'"}) {
      fs::remove(piped);
      const RunResult run =
          e2e::Run("sh", {"-c", "cd '" + dir.string() + "' && " + prep + output + into});
      EXPECT_EQ(run.exitCode, 0) << output << into << ": " << run.output;
      EXPECT_NE(run.output.find("Input:   "), std::string::npos) << run.output;
      EXPECT_TRUE(e2e::ReadBytes(piped) == e2e::ReadBytes(plain)) << output << into;
      EXPECT_FALSE(fs::exists(dir / "-")) << output;
    }
  }
  const RunResult named = e2e::Run("sh", {"-c", "cat '" + wav.string() + "' | " + prep +
                                                    "- - | cat > '" + piped.string() + "'"});
  EXPECT_NE(named.output.find("Input:   standard input, 0.50 s at 8000 Hz, mono\n"
                              "Output:  standard output, 4,589 samples, "),
            std::string::npos)
      << named.output;
  // Appended to, standard output keeps what it held.
  const RunResult appended =
      e2e::Run("sh", {"-c", prep + "'" + wav.string() + "' - >> '" + piped.string() + "'"});
  EXPECT_EQ(appended.exitCode, 0) << appended.output;
  EXPECT_TRUE(e2e::ReadBytes(piped) == e2e::ReadBytes(plain) + e2e::ReadBytes(plain));
  // A file named "-" is ./-, both ways.
  fs::copy_file(wav, dir / "-");
  const RunResult dotted =
      e2e::Run("sh", {"-c", "cd '" + dir.string() + "' && " + prep + "./- dotted.raw && " + prep +
                                "--force tone.wav ./-"});
  EXPECT_EQ(dotted.exitCode, 0) << dotted.output;
  EXPECT_TRUE(e2e::ReadBytes(dir / "dotted.raw") == e2e::ReadBytes(plain));
  EXPECT_TRUE(e2e::ReadBytes(dir / "-") == e2e::ReadBytes(plain));
}

// Raw bytes on a terminal are its commands: refused before anything is read, the terminal
// given nothing but the message. A FIFO with no writer, whose open would wait for ever, shows
// that nothing is.
TEST(QuarnPrep, RawBytesAreNotWrittenOntoATerminal) {
  const fs::path dir = e2e::TempDir("prep-tty");
  const fs::path wav = dir / "tone.wav", typescript = dir / "typescript", fifo = dir / "fifo";
  Make({"sox", "-n", "-r", "8000", wav.string(), "synth", "0.5", "sine", "440"});
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string prep = "'" + e2e::BinaryDir() + "/src/quarn-prep' ";
  for (const std::string& output :
       {"'" + wav.string() + "' -", "--force '" + wav.string() + "' /dev/stdout",
        "'" + fifo.string() + "' -"}) {
    const RunResult run =
        e2e::Run("script", {"-q", "-e", "-c", prep + output, typescript.string()}, 20);
    EXPECT_EQ(run.exitCode, 1) << output << ": " << run.output;
    const std::string seen = e2e::ReadBytes(typescript);
    // The way to play them keeps quarn's standard input the terminal, which a pipe would take.
    EXPECT_NE(seen.find("quarn-prep: standard output is a terminal, which raw bytes would garble; "
                        "send them into a file (> out.raw), or play them with "
                        "quarn <(quarn-prep INPUT - 2>prep.log)\r\n"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("Input:"), std::string::npos) << seen;
  }
}

TEST(QuarnPrep, EachDivisorGetsItsRateAndNormalizedTheWholeRangeThatSoundsFromAnyFormat) {
  const fs::path dir = e2e::TempDir("prep-divisors");
  const fs::path wav = dir / "tone.wav";
  Make({"sox", "-n", "-r", "48000", wav.string(), "synth", "2", "sine", "330", "vol", "0.2"});
  for (int divisor : {38, 65, 165}) {
    const fs::path raw = dir / ("tone" + std::to_string(divisor) + ".raw");
    const RunResult run = e2e::RunQuarnPrep(
        {"--divisor=" + std::to_string(divisor), "--normalize", wav.string(), raw.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<uint8_t> bytes = Bytes(raw);
    EXPECT_NEAR(double(bytes.size()), 2 * RateAt(divisor), 1.0) << divisor;
    const auto [lowest, highest] = std::minmax_element(bytes.begin(), bytes.end());
    EXPECT_EQ(*lowest, 0) << divisor;
    EXPECT_EQ(*highest, divisor - 2) << divisor;
    const std::string top = std::to_string(divisor - 2);
    EXPECT_NE(run.output.find("Bytes:   0 to " + top + " (0 to " + top + " sound at divisor " +
                              std::to_string(divisor) + ")"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" at " + Fixed(RateAt(divisor), 1) + " samples/s (divisor " +
                              std::to_string(divisor) + ")"),
              std::string::npos)
        << run.output;
    // sox's 0.2 is -13.98 dB: normalizing adds as much.
    EXPECT_NE(run.output.find("Gain:    +13.9"), std::string::npos) << run.output;
  }
  // The other formats libsndfile reads give the same sound.
  for (const char* format : {"flac", "ogg"}) {
    const fs::path other = dir / (std::string("tone.") + format),
                   raw = dir / (std::string(format) + ".raw");
    Make({"sox", wav.string(), other.string()});
    const RunResult run = e2e::RunQuarnPrep({"--normalize", other.string(), raw.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Input:   " + other.string() + ", 2.00 s at 48000 Hz, mono\n"),
              std::string::npos)
        << run.output;
    EXPECT_NEAR(double(fs::file_size(raw)), 2 * RateAt(65), 1.0) << format;
  }
}

TEST(QuarnPrep, ALongInputShowsItsProgressOnATerminalOnly) {
  const fs::path dir = e2e::TempDir("prep-progress");
  const fs::path wav = dir / "long.wav";
  Make({"sox", "-n", "-r", "8000", wav.string(), "synth", "12", "sine", "300"});
  const std::string prep = e2e::BinaryDir() + "/src/quarn-prep";
  // script(1) gives the run a terminal and keeps all it wrote.
  const fs::path typescript = dir / "typescript";
  const RunResult onTerminal =
      e2e::Run("script",
               {"-q", "-e", "-c", "'" + prep + "' " + wav.string() + " " + (dir / "a.raw").string(),
                typescript.string()});
  ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.output;
  const std::string seen = e2e::ReadBytes(typescript);
  EXPECT_NE(seen.find("\rquarn-prep: [####################....................] 51 %"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("] 100 %\r\x1b[K"), std::string::npos) << seen;
  // A bar as wide as a narrow terminal would wrap, each redraw leaving a row behind: it fits.
  const fs::path narrowScript = dir / "narrow";
  const RunResult narrow = e2e::Run(
      "script", {"-q", "-e", "-c",
                 "stty cols 40; '" + prep + "' " + wav.string() + " " + (dir / "c.raw").string(),
                 narrowScript.string()});
  ASSERT_EQ(narrow.exitCode, 0) << narrow.output;
  const std::string narrowSeen = e2e::ReadBytes(narrowScript);
  EXPECT_NE(narrowSeen.find("\rquarn-prep: [#########..........] 51 %"), std::string::npos)
      << narrowSeen;
  for (size_t at = narrowSeen.find("\rquarn-prep: ["); at != std::string::npos;
       at = narrowSeen.find("\rquarn-prep: [", at + 1)) {
    const size_t end = narrowSeen.find_first_of("\r\n", at + 1);
    EXPECT_LT(end - at - 1, 40u) << narrowSeen.substr(at + 1, end - at - 1);
  }
  const RunResult plain = e2e::RunQuarnPrep({wav.string(), (dir / "b.raw").string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain.output.find("quarn-prep: ["), std::string::npos) << plain.output;
  EXPECT_EQ(e2e::ReadBytes(dir / "a.raw"), e2e::ReadBytes(dir / "b.raw"));
}

}  // namespace
