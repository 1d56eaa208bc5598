#include "host/audio/wav_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_fixtures.h"
#include "status_testing.h"
#include "vpc/sound/speaker_model.h"

namespace {

using host::WavSink;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "quarn_sound_" + name + ".wav";
}

void ExpectValidHeader(const soundtest::WavFile& wav, uint32_t rate, size_t samples) {
  EXPECT_EQ(wav.riff, "RIFF");
  EXPECT_EQ(wav.wave, "WAVE");
  // Room kept for RF64's sizes, then the format and the samples.
  EXPECT_EQ(wav.chunks, (std::vector<std::string>{"JUNK", "fmt ", "data"}));
  EXPECT_EQ(wav.fmtSize, 16u);
  EXPECT_EQ(wav.format, 1u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.bits, 16u);
  EXPECT_EQ(wav.blockAlign, 2u);
  EXPECT_EQ(wav.rate, rate);
  EXPECT_EQ(wav.byteRate, 2 * rate);
  EXPECT_EQ(wav.dataSize, 2 * samples);
  EXPECT_EQ(wav.riffSize, wav.fileSize - 8);
  EXPECT_EQ(wav.fileSize, WavSink::kHeaderBytes + 2 * samples);
}

TEST(WavSinkTest, HeaderAndSamplesRoundTrip) {
  const std::string path = TempPath("roundtrip");
  // Full scale both ways, clipping beyond it, rounding to the nearest step, and silence.
  const std::vector<float> first = {0.0f, 1.0f, -1.0f, 1.5f, -7.0f, 0.5f};
  const std::vector<float> second = {-0.5f, 1.0f / 32767, 0.4f / 32767, -0.6f / 32767};
  const std::vector<int16_t> expected = {0, 32767, -32767, 32767, -32767, 16384, -16384, 1, 0, -1};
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

  EXPECT_EQ(FailureOf(host::OpenWavFile(path, 96000, false)), sink.Error());
  EXPECT_TRUE(Ok(host::OpenWavFile(TempPath("factory"), 96000, false)));
  std::remove(TempPath("factory").c_str());
}

// The files of a directory, for telling that a recording left nothing else behind.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string FreshDir(const std::string& name) {
  const std::string dir =
      testing::TempDir() + "quarn_sound_" + name + "_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WavSinkTest, TheTargetIsTheWholeRecordingOrWhatItWasBefore) {
  const std::string dir = FreshDir("rename");
  const std::string target = dir + "/out.wav";
  {
    std::ofstream old(target);
    old << "an older take";
  }
  chmod(target.c_str(), 0640);
  const std::vector<float> signal(100000, 0.25f);
  {
    WavSink sink(target, 96000);
    ASSERT_TRUE(sink.Ok()) << sink.Error();
    sink.Write(signal.data(), signal.size());
    // Meanwhile the target is untouched; the recording grows beside it.
    EXPECT_EQ(ReadText(target), "an older take");
    EXPECT_EQ(FilesIn(dir).size(), 2u);
    sink.Close();
    EXPECT_TRUE(sink.Ok()) << sink.Error();
  }
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(target, &wav));
  ExpectValidHeader(wav, 96000, signal.size());
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.wav"}));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";

  // A run that never started: nothing is kept, the older file stays.
  {
    WavSink sink(target, 96000);
    sink.Write(signal.data(), 10);
    sink.Abandon();
    sink.Close();
  }
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.wav"}));
  ASSERT_TRUE(soundtest::ReadWav(target, &wav));
  EXPECT_EQ(wav.samples.size(), signal.size());
  {
    WavSink sink(dir + "/new.wav", 96000);
    sink.Abandon();
  }
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.wav"}));

  // A link is written through: the file it names gets the recording, the link stays a link.
  std::filesystem::create_symlink("out.wav", dir + "/link.wav");
  {
    WavSink sink(dir + "/link.wav", 96000);
    sink.Write(signal.data(), 20);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.wav"));
  ASSERT_TRUE(soundtest::ReadWav(target, &wav));
  EXPECT_EQ(wav.samples.size(), 20u);
  // ...and one to a file not made yet leads to where it is to be.
  std::filesystem::create_directory(dir + "/sub");
  std::filesystem::create_symlink("sub/later.wav", dir + "/later.wav");
  {
    WavSink sink(dir + "/later.wav", 96000);
    sink.Write(signal.data(), 20);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/later.wav"));
  ASSERT_TRUE(soundtest::ReadWav(dir + "/sub/later.wav", &wav));
  EXPECT_EQ(wav.samples.size(), 20u);
  std::filesystem::remove_all(dir);
}

// A file that may be written in a folder that takes no new names: no recording can be made
// beside it, and written in place it would be emptied at once and lost if the run then failed;
// it is refused and left as it was.
TEST(WavSinkTest, AnExistingFileInAFolderThatTakesNoNewNamesIsLeftAlone) {
  const std::string dir = FreshDir("closed_folder");
  const std::string target = dir + "/out.wav";
  {
    std::ofstream old(target);
    old << "an older take";
  }
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // As root, permission bits stop nobody: file access as an ordinary user, on this thread only.
  const bool root = geteuid() == 0;
  if (root) setfsuid(65534);
  const std::string failure = FailureOf(host::OpenWavFile(target, 96000, false));
  if (root) setfsuid(0);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(failure, "cannot write in the folder of " + target + ": Permission denied");
  EXPECT_EQ(ReadText(target), "an older take");
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.wav"}));
  std::filesystem::remove_all(dir);
}

// A file that its owner made read-only, in a folder that takes new names: the rename would replace
// it as if it could be written; it is refused and left as it was, as any program writing it is.
TEST(WavSinkTest, AReadOnlyFileIsLeftAlone) {
  const std::string dir = FreshDir("read_only_file");
  const std::string target = dir + "/out.wav";
  {
    std::ofstream old(target);
    old << "a take to keep";
  }
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const bool root = geteuid() == 0;
  if (root) setfsuid(65534);
  const std::string failure = FailureOf(host::OpenWavFile(target, 96000, false));
  if (root) setfsuid(0);
  EXPECT_EQ(failure, "cannot write " + target + ": Permission denied");
  EXPECT_EQ(ReadText(target), "a take to keep");
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.wav"}));
  std::filesystem::remove_all(dir);
}

// The name is taken from the recording while it is made (a directory made there): the whole
// recording is kept under its temporary name, which the message gives.
TEST(WavSinkTest, ARecordingThatCannotTakeItsNameIsKeptWhereItIs) {
  const std::string dir = FreshDir("name_taken");
  const std::string target = dir + "/out.wav";
  const std::vector<float> signal(1000, 0.25f);
  WavSink sink(target, 96000);
  ASSERT_TRUE(sink.Ok()) << sink.Error();
  sink.Write(signal.data(), signal.size());
  std::filesystem::create_directory(target);
  sink.Close();
  std::vector<std::string> names = FilesIn(dir);
  ASSERT_EQ(names.size(), 2u);
  const std::string kept = dir + "/" + (names[0] == "out.wav" ? names[1] : names[0]);
  EXPECT_EQ(sink.Error(),
            "cannot rename the recording to " + target + ": Is a directory; it is kept as " + kept);
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(kept, &wav));
  ExpectValidHeader(wav, 96000, signal.size());
  std::filesystem::remove_all(dir);
}

TEST(WavSinkTest, AWriteThatFailsIsReportedAndTheFileTellsTheTruth) {
  // A device that is always full: the first write out fails, at the latest on Close.
  {
    WavSink sink("/dev/full", 96000);
    ASSERT_TRUE(sink.Ok()) << sink.Error();
    const std::vector<float> signal(1000, 0.1f);
    sink.Write(signal.data(), signal.size());
    sink.Close();
    EXPECT_EQ(sink.Error(), "cannot write /dev/full: No space left on device");
  }
  // A disk that fills up while recording, played by a file size limit: the file keeps the
  // samples that reached it, and its header says how many those are.
  const std::string dir = FreshDir("full");
  const std::string target = dir + "/out.wav";
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  auto savedSignal = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 300001;  // an odd byte count: half a sample fits
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  {
    WavSink sink(target, 96000);
    const std::vector<float> signal(500000, 0.5f);
    sink.Write(signal.data(), signal.size());
    sink.Write(signal.data(), signal.size());  // dropped, not written after the hole
    sink.Close();
    error = sink.Error();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(error, "cannot write " + target + ": File too large");
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(target, &wav));
  EXPECT_EQ(wav.fileSize, 300000u);
  ExpectValidHeader(wav, 96000, (300000 - WavSink::kHeaderBytes) / 2);
  EXPECT_EQ(wav.samples.back(), 16384);
  std::filesystem::remove_all(dir);
}

// Hours of sound as a hole in a sparse file: the header turns into RF64's once the data no
// longer fits RIFF's 32-bit sizes, and the samples after 4 GiB are where they belong.
TEST(WavSinkTest, PastFourGibTheFileBecomesRf64) {
  const std::string dir = FreshDir("rf64");
  const std::string target = dir + "/long.wav";
  const uint64_t skipped = (uint64_t{1} << 31) + 12345;  // 4 GiB and a bit of silence
  const std::vector<float> tail = {0.5f, -0.5f, 1.0f};
  {
    WavSink sink(target, 96000);
    sink.SkipSilence(skipped);
    sink.Write(tail.data(), tail.size());
    sink.Close();
    ASSERT_TRUE(sink.Ok()) << sink.Error();
  }
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  const uint64_t data = 2 * (skipped + tail.size());
  ASSERT_EQ(uint64_t(st.st_size), WavSink::kHeaderBytes + data);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t{1} << 24) << "the test file should be sparse";
  uint8_t h[WavSink::kHeaderBytes];
  const int fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pread(fd, h, sizeof h, 0), ssize_t(sizeof h));
  uint8_t last[6];
  ASSERT_EQ(pread(fd, last, sizeof last, off_t(st.st_size) - 6), 6);
  close(fd);
  auto u32 = [&](int at) {
    return uint32_t(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24);
  };
  auto u64 = [&](int at) { return u32(at) | uint64_t(u32(at + 4)) << 32; };
  auto tag = [&](int at) { return std::string(reinterpret_cast<char*>(h) + at, 4); };
  EXPECT_EQ(tag(0), "RF64");
  EXPECT_EQ(u32(4), 0xFFFFFFFFu);
  EXPECT_EQ(tag(8), "WAVE");
  EXPECT_EQ(tag(12), "ds64");
  EXPECT_EQ(u32(16), 28u);
  EXPECT_EQ(u64(20), uint64_t(st.st_size) - 8);  // RIFF size
  EXPECT_EQ(u64(28), data);                      // data size
  EXPECT_EQ(u64(36), skipped + tail.size());     // sample frames
  EXPECT_EQ(tag(48), "fmt ");
  EXPECT_EQ(tag(72), "data");
  EXPECT_EQ(u32(76), 0xFFFFFFFFu);
  const int16_t a = int16_t(last[0] | last[1] << 8), b = int16_t(last[2] | last[3] << 8),
                c = int16_t(last[4] | last[5] << 8);
  EXPECT_EQ(a, 16384);
  EXPECT_EQ(b, -16384);
  EXPECT_EQ(c, 32767);
  std::filesystem::remove_all(dir);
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
