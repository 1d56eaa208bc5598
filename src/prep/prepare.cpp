#include "prep/prepare.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "host/text/quoted.h"
#include "prep/load_limit.h"
#include "prep/prep_options.h"
#include "prep/quantizer.h"
#include "prep/sound_input.h"

namespace prep {
namespace {

constexpr size_t kChunkFrames = 8192;
// An input at least this long shows its progress on a terminal.
constexpr double kProgressSeconds = 10.0;

std::atomic<int> gSignal{0};

void OnSignal(int number) { gSignal.store(number); }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

// A name as typed, fit to show: its control bytes would be the terminal's commands (an escape
// sequence clearing the screen), so they show as \xNN.
std::string Shown(const std::string& text) { return host::Quoted(text, text.size()); }

// A message may name the user's files as typed.
void Complain(const std::string& message) {
  std::fprintf(stderr, "quarn-prep: %s\n", Shown(message).c_str());
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
  return digits;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Seconds(double seconds) { return Fixed(seconds, 2) + " s"; }

std::string Samples(uint64_t n) { return Grouped(n) + (n == 1 ? " sample" : " samples"); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A bar on standard error, redrawn when its percentage changes; nothing when not shown.
class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : shown_(shown) {}
  ~ProgressBar() { Clear(); }

  void Show(double fraction) {
    if (!shown_) return;
    const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == percent_) return;
    percent_ = percent;
    const int width = BarWidth();
    if (width <= 0) return;
    const int full = percent * width / 100;
    std::string bar = "\rquarn-prep: [" + std::string(size_t(full), '#') +
                      std::string(size_t(width - full), '.') + "] " + std::to_string(percent) +
                      " %";
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
  }

  void Clear() {
    if (!shown_ || percent_ < 0) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    percent_ = -1;
  }

 private:
  // A line as wide as the terminal or wider wraps, and the carriage return then goes back only
  // to its last row: each redraw would leave a row of the bar behind. So the bar fits the
  // terminal (asked each time, as it may be resized), at most 40 wide; none below 10.
  static int BarWidth() {
    constexpr int kWidest = 40, kNarrowest = 10;
    // "quarn-prep: [", "] 100 %" and the last column, where a terminal may wrap.
    constexpr int kAround = 21;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kWidest;
    const int width = std::min(kWidest, int(size.ws_col) - kAround);
    return width < kNarrowest ? 0 : width;
  }

  bool shown_;
  int percent_ = -1;
};

// "-" is standard input as INPUT and standard output as OUTPUT, as sound tools take it; a
// file of that name is ./-.
bool IsStandardStream(const std::string& path) { return path == "-"; }

std::string InputName(const PrepOptions& options) {
  return IsStandardStream(options.input) ? "standard input" : options.input;
}

std::string OutputName(const PrepOptions& options) {
  return IsStandardStream(options.output) ? "standard output" : options.output;
}

// Whether the raw bytes go to standard output: "-", or a name of it (/dev/stdout). The report
// then goes to standard error, so as not to be in them.
bool IntoStandardOutput(const PrepOptions& options) {
  return IsStandardStream(options.output) || host::IsStandardOutput(options.output);
}

// stat(2) of the input, standard input's own for "-".
int StatInput(const PrepOptions& options, struct stat& st) {
  return IsStandardStream(options.input) ? ::fstat(STDIN_FILENO, &st)
                                         : ::stat(options.input.c_str(), &st);
}

host::Status OpenInput(const PrepOptions& options, SoundInput& sound) {
  const std::string name = InputName(options);
  struct stat st {};
  if (StatInput(options, st) == 0 && S_ISDIR(st.st_mode)) {
    return host::Status::Failed("cannot read " + name + ": it is a folder");
  }
  // Opened here first, so that a missing or forbidden file gets the system's own reason.
  const int fd = IsStandardStream(options.input)
                     ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                     : ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return host::Status::Failed("cannot read " + name + ": " + std::strerror(errno));
  }
  if (host::Status opened = sound.Open(fd, name, gSignal); !opened.ok()) return opened;
  if (sound.Info().samplerate <= 0 || sound.Info().channels <= 0) {
    return host::Status::Failed(name + " has no sample rate or no channels");
  }
  return {};
}

// Raw bytes on a terminal are its commands (an escape byte and the two after it switch its
// character set), and no one reads them there; gzip and xz refuse the same. Looked at before the
// input is opened: a FIFO's open, a pipe's first bytes or one taken whole would keep the user
// waiting for a refusal known from the start.
host::Status CheckNotTerminal(const PrepOptions& options) {
  if (IntoStandardOutput(options) && ::isatty(STDOUT_FILENO)) {
    return host::Status::Failed(
        "standard output is a terminal, which raw bytes would garble; send them into a file "
        "(> out.raw), or play them with quarn <(quarn-prep INPUT - 2>prep.log)");
  }
  return {};
}

host::Status CheckOutput(const PrepOptions& options) {
  struct stat st {};
  if (IsStandardStream(options.output)) return {};
  const std::string folder = FolderOf(options.output);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return host::Status::Failed("cannot write " + options.output + ": there is no folder " +
                                folder);
  }
  if (::stat(options.output.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return host::Status::Failed("cannot write " + options.output + ": it is a folder");
    }
    // Another name (a link, another spelling) counts: the sound would be lost to its raw copy.
    struct stat in {};
    if (StatInput(options, in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
      return host::Status::Failed(options.output +
                                  " is the input file; the raw file needs a name of its own");
    }
    if (!options.force) {
      return host::Status::Failed(options.output + " exists (--force replaces it)");
    }
  }
  return {};
}

// What was read of the input.
struct InputRead {
  sf_count_t frames = 0;
  // Samples that were no number (NaN, infinite: a float file's damage), taken as silence.
  uint64_t invalid = 0;
};

// Reads the whole input (or, with `wanted`, enough of it), mixed to mono and resampled.
host::Status Resample(SoundInput& sound, double outputRate, size_t wanted, ProgressBar& progress,
                      std::vector<float>& samples, InputRead& read) {
  const double inputRate = sound.Info().samplerate;
  const size_t channels = size_t(sound.Info().channels);
  soxr_error_t failure = nullptr;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t resampler = soxr_create(inputRate, outputRate, 1, &failure, nullptr, &quality, nullptr);
  if (resampler == nullptr) {
    return host::Status::Failed(std::string("cannot resample: ") + soxr_strerror(failure));
  }
  std::vector<float> frames(kChunkFrames * channels), mono(kChunkFrames);
  std::vector<float> out(size_t(double(kChunkFrames) * outputRate / inputRate) + 1024);
  // The input frames that give `wanted` output samples, for the progress of a trimmed run.
  const double total = std::min(double(sound.Info().frames > 0 ? sound.Info().frames : 0),
                                double(wanted) * inputRate / outputRate);
  read = {};
  bool ended = false;
  while (!ended && samples.size() < wanted) {
    if (gSignal.load() != 0) break;
    const sf_count_t got = sf_readf_float(sound.File(), frames.data(), sf_count_t(kChunkFrames));
    ended = got <= 0;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) {
        // The resampler would spread one such sample over its filter's length, and the
        // quantizer's feedback over all that follows.
        const float s = frames[size_t(i) * channels + c];
        if (std::isfinite(s)) {
          sum += s;
        } else {
          ++read.invalid;
        }
      }
      mono[size_t(i)] = sum / float(channels);
    }
    // Feeds the chunk (or, at the end, nothing, which flushes the resampler's delay).
    size_t offset = 0;
    for (;;) {
      size_t used = 0, made = 0;
      failure =
          soxr_process(resampler, ended ? nullptr : mono.data() + offset,
                       ended ? 0 : size_t(got) - offset, &used, out.data(), out.size(), &made);
      if (failure != nullptr) break;
      offset += used;
      samples.insert(samples.end(), out.begin(), out.begin() + long(made));
      if (ended ? made == 0 : offset >= size_t(got) && made < out.size()) break;
    }
    if (failure != nullptr) break;
    read.frames += std::max<sf_count_t>(got, 0);
    if (total > 0) progress.Show(double(read.frames) / total);
  }
  soxr_delete(resampler);
  if (failure != nullptr) {
    return host::Status::Failed(std::string("cannot resample: ") + soxr_strerror(failure));
  }
  if (sf_error(sound.File()) != SF_ERR_NO_ERROR) {
    return host::Status::Failed(std::string("cannot read the sound: ") + sf_strerror(sound.File()));
  }
  if (const std::string error = sound.StreamError(); !error.empty()) {
    return host::Status::Failed("cannot read the sound: " + error);
  }
  return {};
}

// What the run made: the bytes of the raw file, and how they came to be.
struct Made {
  std::vector<uint8_t> bytes;
  bool trimmed = false;
  uint64_t invalid = 0;  // input samples that were no number
  double gain = 1;
  uint64_t clipped = 0;
};

// The gain the options ask for: --gain, and --normalize's to the loudest sample.
double GainFor(const PrepOptions& options, const std::vector<float>& samples) {
  double gain = std::pow(10.0, options.gainDb / 20.0);
  if (options.normalize) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    if (peak > 0) gain *= std::pow(10.0, options.normalizeDb / 20.0) / peak;
  }
  return gain;
}

void Quantize(const PrepOptions& options, const std::vector<float>& samples, Made& made) {
  made.gain = GainFor(options, samples);
  Quantizer quantizer(options.divisor, options.dither);
  made.bytes.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    made.bytes[i] = quantizer.Next(float(samples[i] * made.gain));
  }
  made.clipped = quantizer.Clipped();
}

int Interrupted(const PrepOptions& options) {
  Complain("interrupted; " + OutputName(options) + " is not written");
  return 128 + gSignal.load();
}

// Into standard output as it stands (a pipe, a file opened for appending), as sox writes "-";
// the exit code.
int WriteStandardOutput(const PrepOptions& options, const std::vector<uint8_t>& bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A reader that takes nothing holds the write; a stop ends it.
    if (gSignal.load() != 0) {
      if (p == bytes.data()) return Interrupted(options);
      Complain("interrupted; standard output has only part of the raw file");
      return 128 + gSignal.load();
    }
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Complain(std::string("cannot write standard output: ") + std::strerror(errno));
      return 1;
    }
    p += n;
    left -= size_t(n);
  }
  return 0;
}

// Writes the raw file under its name, through a temporary file; the exit code.
int Write(const PrepOptions& options, const std::vector<uint8_t>& bytes) {
  if (IsStandardStream(options.output)) return WriteStandardOutput(options, bytes);
  host::OutputFile output;
  // A FIFO whose reader has not come, or takes nothing, holds the write; a stop ends it.
  output.StopWhen(gSignal);
  bool whole = false;
  if (gSignal.load() == 0) {
    host::Status written = output.Open(options.output);
    if (written.ok()) written = output.Write(bytes.data(), bytes.size());
    if (!written.ok() && gSignal.load() == 0) {
      Complain(written.message());
      return 1;
    }
    whole = written.ok();
  }
  // What went into a device or a FIFO is there; into a file, only its rename below shows it.
  if (gSignal.load() != 0 && !(whole && output.ReachedTheFile())) {
    if (!output.ReachedTheFile()) return Interrupted(options);
    Complain("interrupted; " + options.output + " has only part of the raw file");
    return 128 + gSignal.load();
  }
  const host::Status committed =
      output.Commit(options.force ? host::Replace::kAllowed : host::Replace::kNever);
  if (!committed.ok()) {
    Complain(committed.message() + (options.force ? "" : " (--force replaces it)"));
    return 1;
  }
  return 0;
}

// What quarn-prep says it did, on standard output.
void Report(std::FILE* out, const PrepOptions& options, const SoundInput& sound,
            const std::string& inputLasts, double outputRate, const std::string& limitText,
            const Made& made) {
  const int channels = sound.Info().channels;
  const std::string layout =
      channels == 1 ? "mono" : std::to_string(channels) + " channels mixed to mono";
  std::fprintf(out, "Input:   %s, %s at %d Hz, %s\n", Shown(InputName(options)).c_str(),
               inputLasts.c_str(), sound.Info().samplerate, layout.c_str());
  std::fprintf(out, "Output:  %s, %s, %s at %s samples/s (divisor %d)\n",
               Shown(OutputName(options)).c_str(), Samples(made.bytes.size()).c_str(),
               Seconds(double(made.bytes.size()) / outputRate).c_str(),
               Fixed(outputRate, 1).c_str(), options.divisor);
  if (made.trimmed) {
    std::fprintf(out, "Trimmed: to the first %s, the longest quarn can load\n", limitText.c_str());
  }
  if (options.normalize || options.gainDb != 0) {
    const double db = 20 * std::log10(made.gain);
    const std::string why =
        options.normalize
            ? " (the loudest sample to " + Fixed(options.normalizeDb, 1) + " dB of full scale" +
                  (options.gainDb != 0 ? ", then " + Fixed(options.gainDb, 1) + " dB" : "") + ")"
            : "";
    std::fprintf(out, "Gain:    %s%s dB%s\n", db >= 0 ? "+" : "", Fixed(db, 2).c_str(),
                 why.c_str());
  }
  const int top = HighestSoundingByte(options.divisor);
  // (An input that gives no byte is refused before anything is written.)
  const auto [lowest, highest] = std::minmax_element(made.bytes.begin(), made.bytes.end());
  std::fprintf(out, "Bytes:   %d to %d (0 to %d sound at divisor %d)\n", *lowest, *highest, top,
               options.divisor);
  std::fprintf(out, "Clipped: %s\n", Samples(made.clipped).c_str());
  if (made.invalid > 0) {
    std::fprintf(out, "Invalid: %s of the input (NaN or infinite), taken as silence\n",
                 Samples(made.invalid).c_str());
  }
}

// The whole run after the options: the sound read, resampled to the speed, cut where it must
// be, quantized and written; the exit code.
int Prepare(const PrepOptions& options) {
  SoundInput sound;
  host::Status ready = CheckNotTerminal(options);
  if (ready.ok()) ready = OpenInput(options, sound);
  if (ready.ok()) ready = CheckOutput(options);
  // A FIFO's open waits for its writer; a stop meanwhile ends that wait with EINTR.
  if (gSignal.load() != 0) return Interrupted(options);
  if (!ready.ok()) {
    Complain(ready.message());
    return 1;
  }

  const double outputRate = SampleRateAt(options.divisor);
  const double inputRate = sound.Info().samplerate;
  const int32_t largest = LargestLoadableFile();
  if (largest < 0) {
    Complain("quarn has no memory left for a sound at all");
    return 1;
  }
  const size_t limit = size_t(largest);
  const std::string limitText = Seconds(double(limit) / outputRate) + " (" + Samples(limit) + ")";
  // A stream (a pipe, a FIFO) has its length written before its writer knew it: sox and ffmpeg
  // put the largest a header holds there. Only a file that can be seeked in says how long it is;
  // a stream's length is what it turns out to hold, also when it was taken whole.
  const bool seekable = !sound.Streamed() && sound.Info().seekable != 0;
  const double headerSeconds =
      seekable && sound.Info().frames > 0 ? double(sound.Info().frames) / inputRate : 0.0;
  // An MPEG file's length is its size over its bit rate, a guess: a tag that holds a cover
  // picture (an ID3 tag of megabytes) made a song of seconds last many minutes, refused as too
  // long. It only decides on the progress bar, and the file is refused by what it holds.
  const bool lengthKnown = seekable && (sound.Info().format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
  double inputSeconds = lengthKnown ? headerSeconds : 0.0;
  auto tooLong = [&](const std::string& lasts) {
    return InputName(options) + " lasts " + lasts + ", longer than quarn can load at divisor " +
           std::to_string(options.divisor) + ": " + limitText + "; --trim keeps the first " +
           Seconds(double(limit) / outputRate);
  };
  if (!options.trim && std::llround(inputSeconds * outputRate) > int64_t(limit)) {
    Complain(tooLong(Seconds(inputSeconds)));
    return 1;
  }

  ProgressBar progress(::isatty(STDERR_FILENO) && headerSeconds >= kProgressSeconds);
  std::vector<float> samples;
  // Without --trim, one sample past the limit is enough to know the input is too long.
  InputRead input;
  const host::Status read =
      Resample(sound, outputRate, options.trim ? limit : limit + 1, progress, samples, input);
  progress.Clear();
  if (gSignal.load() != 0) return Interrupted(options);
  if (!read.ok()) {
    Complain(InputName(options) + ": " + read.message());
    return 1;
  }
  Made made;
  made.trimmed = samples.size() > limit;
  made.invalid = input.invalid;
  if (!lengthKnown) inputSeconds = double(input.frames) / inputRate;
  // A stream cut short was not read to its end.
  const std::string inputLasts = lengthKnown || !made.trimmed
                                     ? Seconds(inputSeconds)
                                     : "more than " + Seconds(double(limit) / outputRate);
  if (made.trimmed && !options.trim) {
    Complain(tooLong(inputLasts));
    return 1;
  }
  if (made.trimmed) samples.resize(limit);
  // An empty raw file plays as nothing at all: better said now than found out in quarn.
  if (samples.empty()) {
    Complain(InputName(options) +
             (input.frames == 0
                  ? " holds no sound"
                  : " is " + Samples(uint64_t(input.frames)) + " at " +
                        std::to_string(sound.Info().samplerate) +
                        " Hz, shorter than one sample at " + Fixed(outputRate, 1) +
                        " samples/s (divisor " + std::to_string(options.divisor) + ")") +
             ": there is nothing to write");
    return 1;
  }

  Quantize(options, samples, made);
  // Looked at before the write, whose rename gives a file of that name another identity.
  std::FILE* report = IntoStandardOutput(options) ? stderr : stdout;
  if (const int status = Write(options, made.bytes); status != 0) return status;
  Report(report, options, sound, inputLasts, outputRate, limitText, made);
  return 0;
}

}  // namespace

int RunPrep(int argc, const char* const* argv) {
  PrepOptions options;
  if (const host::Status parsed = ParsePrepOptions(argc, argv, options); !parsed.ok()) {
    Complain(parsed.message());
    return 2;
  }
  if (options.help) {
    std::fputs(PrepUsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quarn-prep (Quarnelvox) 2.0\n");
    return 0;
  }
  InstallStopSignals();
  return Prepare(options);
}

}  // namespace prep
