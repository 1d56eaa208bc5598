// Test-only helpers for the sound tests: the edges of a PWM sine as the tick handler makes
// them, a slow high-precision renderer to compare the speaker model against, and spectra.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/chips/clock.h"

namespace soundtest {

struct LevelEdge {
  vpc::Clock when;
  bool level;
};

// A full-depth sine of `hz` played as the program plays a sound: a tick every `divisor`
// clocks, each stored value written on two ticks in a row, the count c (1 .. divisor - 1,
// centred on divisor / 2) pulls the speaker low at the tick and lets it go high c clocks
// later. Covers [0, seconds).
std::vector<LevelEdge> PwmSineEdges(uint32_t divisor, double hz, double seconds);

// Renders `edges` through a SpeakerModel at `rate`, `samples` samples long.
std::vector<double> RenderWithModel(const std::vector<LevelEdge>& edges, uint32_t rate,
                                    size_t samples);

// The same signal from a 256-tap Kaiser-windowed sinc step with the same cutoff (Nyquist),
// evaluated in double precision with a finely sampled step, then the same DC blocker and
// levels as the model. Slow; it is the yardstick.
std::vector<double> RenderReference(const std::vector<LevelEdge>& edges, uint32_t rate,
                                    size_t samples);

// Amplitude spectrum of x[from, from + length) with a Kaiser window (beta 20, sidelobes far
// below anything measured here), scaled so that a sine of amplitude A shows A at its bin.
// Bin k is k * rate / length Hz.
std::vector<double> AmplitudeSpectrum(const std::vector<double>& x, size_t from, size_t length);

// Largest bin in [lowHz, highHz] and its index.
struct Peak {
  size_t bin;
  double amplitude;
};
Peak LargestBin(const std::vector<double>& spectrum, double binHz, double lowHz, double highHz);

double Db(double ratio);

}  // namespace soundtest

namespace soundtest {

// A WAV file read back field by field, independently of the writer.
struct WavFile {
  std::string riff, wave, fmt, data;  // the tags: RIFF or RF64, WAVE, and the chunks found
  std::vector<std::string> chunks;    // every chunk's tag, in file order
  uint32_t riffSize = 0, fmtSize = 0, dataSize = 0;
  uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
  uint32_t rate = 0, byteRate = 0;
  size_t fileSize = 0;
  size_t dataOffset = 0;         // where the samples start
  std::vector<int16_t> samples;  // from the data chunk to the end of the file
};
// False if the file cannot be read, is no RIFF/RF64 WAVE or has no fmt and data chunks.
bool ReadWav(const std::string& path, WavFile* wav);

}  // namespace soundtest
