// One run of `quarn-prep`: read, mix to mono, resample, scale, dither, write, report.
#pragma once

namespace prep {

// Returns the process's exit code: 0 done, 1 a file problem, 2 a bad command line, 128 + n
// after signal n. Whenever it is not 0, OUTPUT is as it was before.
int RunPrep(int argc, const char* const* argv);

}  // namespace prep
