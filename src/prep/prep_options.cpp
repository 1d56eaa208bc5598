#include "prep/prep_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/speed_dialog.h"
#include "host/text/option_table.h"
#include "playback/speaker_driver.h"

namespace prep {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What --help lists; an option of these given without its value is told its form from here.
constexpr host::OptionHelp kOptions[] = {
    {"--divisor=N",
     "the speed (quarn's \"Speed\" dialog) the file is for, 38 to 165\n"
     "(default 65: 9178.3 samples a second)"},
    {"--normalize[=DB]", "scale the loudest sample to DB of full scale (default 0)"},
    {"--gain=DB", "then this much gain (default 0)"},
    {"--dither=none|tpdf|shaped",
     "plain rounding, triangular noise (default), or noise shaped\n"
     "towards the top of the band"},
    {"--trim", "keep the first part of a sound too long for quarn to load"},
    {"--force", "replace OUTPUT if it exists"},
    {"--help, --version", ""},
};

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

}  // namespace

host::Status ParsePrepOptions(int argc, const char* const* argv, PrepOptions& options) {
  options.divisor = playback::kDefaultTickDivisor;
  std::vector<std::string> files;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    double number = 0;
    if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--trim") {
      options.trim = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (StartsWith(arg, "--divisor=")) {
      const std::string v = arg.substr(10);
      if (!ParseNumber(v, number) || number != std::floor(number) || number < app::kSpeedLowest ||
          number > app::kSpeedFull) {
        return host::Status::Failed("the divisor must be a whole number from " +
                                    std::to_string(app::kSpeedLowest) + " to " +
                                    std::to_string(app::kSpeedFull) + ", not '" + v + "'");
      }
      options.divisor = int(number);
    } else if (StartsWith(arg, "--gain=")) {
      if (!ParseNumber(arg.substr(7), number) || std::fabs(number) > 100) {
        return host::Status::Failed("the gain is a number of dB from -100 to 100, not '" +
                                    arg.substr(7) + "'");
      }
      options.gainDb = number;
    } else if (arg == "--normalize" || StartsWith(arg, "--normalize=")) {
      options.normalize = true;
      options.normalizeDb = 0;
      if (arg.size() > 11) {
        const std::string v = arg.substr(12);
        if (!ParseNumber(v, number) || number > 0 || number < -100) {
          return host::Status::Failed(
              "--normalize takes the peak's level in dB, from -100 to 0, not '" + v + "'");
        }
        options.normalizeDb = number;
      }
    } else if (StartsWith(arg, "--dither=")) {
      const std::string v = arg.substr(9);
      if (v == "none") {
        options.dither = Dither::kNone;
      } else if (v == "tpdf") {
        options.dither = Dither::kTpdf;
      } else if (v == "shaped") {
        options.dither = Dither::kShaped;
      } else {
        return host::Status::Failed("unknown dither '" + v + "' (use none, tpdf or shaped)");
      }
    } else if (const std::string_view form = host::FormNeedingValue(kOptions, arg); !form.empty()) {
      return host::Status::Failed(arg + " needs a value: " + std::string(form) +
                                  " (see quarn-prep --help)");
    } else {
      return host::Status::Failed("unknown option '" + arg + "' (see quarn-prep --help)");
    }
  }
  if (options.help || options.version) return {};
  if (files.size() != 2) {
    return host::Status::Failed(files.size() < 2
                                    ? "needs an INPUT and an OUTPUT file (see quarn-prep --help)"
                                    : "takes one INPUT and one OUTPUT file, not " +
                                          std::to_string(files.size()));
  }
  if (files[0].empty() || files[1].empty()) {
    return host::Status::Failed(std::string(files[0].empty() ? "the INPUT" : "the OUTPUT") +
                                " file's name is empty (see quarn-prep --help)");
  }
  options.input = files[0];
  options.output = files[1];
  return {};
}

std::string PrepUsageText() {
  return "Usage: quarn-prep [OPTIONS] INPUT OUTPUT.raw\n"
         "Turns a sound file (WAV, FLAC, Ogg Vorbis, MP3 and the other formats libsndfile\n"
         "reads) into a raw file that quarn plays well: mono, at the sample rate of the\n"
         "chosen speed, in the bytes whose pulses the speaker sounds at that speed.\n"
         "INPUT - is standard input, OUTPUT - standard output (a file named - is ./-).\n"
         "\n"
         "Options:\n" +
         host::OptionLines(kOptions, 20) +
         "\n"
         "Exit codes: 0 done, 1 a file could not be read or written (nothing is written),\n"
         "2 a bad command line.\n";
}

}  // namespace prep
