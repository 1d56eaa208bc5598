// The command line of `quarn-prep`.
#pragma once

#include <string>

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

// Parses argv; on a bad command line returns false with a one-line message.
bool ParsePrepOptions(int argc, const char* const* argv, PrepOptions& options, std::string& error);

std::string PrepUsageText();

}  // namespace prep
