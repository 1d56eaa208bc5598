// The command line of `quarn-prep`.
#pragma once

#include <string>

#include "host/status/status.h"
#include "prep/quantizer.h"

namespace prep {

struct PrepOptions {
  std::string input;
  std::string output;
  int divisor = 65;
  double gainDb = 0;
  bool normalize = false;
  double normalizeDb = 0;  // the loudest sample's level after normalizing, dB of full scale
  Dither dither = Dither::kTpdf;
  bool trim = false;
  bool force = false;
  bool help = false;
  bool version = false;
};

// Parses argv into `options`; a bad command line fails with its one-line message.
host::Status ParsePrepOptions(int argc, const char* const* argv, PrepOptions& options);

std::string PrepUsageText();

}  // namespace prep
