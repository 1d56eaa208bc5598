/*
 * Makes speaker level edges for a PWM sine, turns edges into samples in two ways, measures the
 * result, and parses WAV files. Edges go through either RenderWithModel or RenderReference, both
 * of which return doubles at the requested rate, so the two can be compared directly or through
 * AmplitudeSpectrum, LargestBin and Db. Edges must be in time order for the model. The reference
 * shares one step table, built on first use, so its first call costs more than later ones. ReadWav
 * stands apart from the rest.
 */
#include "sound_fixtures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "vpc/sound/speaker_model.h"

namespace soundtest {
namespace {

// Sums the power series, getting each term from the one before so that no factorial is computed;
// it stops once a term is too small to change a double.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 500; ++k) {
    term *= (x * x / 4.0) / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

constexpr int kRefHalf = 128;   // 256 taps
constexpr int kRefGrid = 4096;  // step samples per output sample
constexpr double kRefBeta = 14.0;

// Not scaled to unit area: RefStep divides that out. The early return also keeps the square root's
// argument positive.
double RefKernel(double x) {
  const double u = x / kRefHalf;
  if (u <= -1.0 || u >= 1.0) return 0.0;
  const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
  return sinc * BesselI0(kRefBeta * std::sqrt(1.0 - u * u));
}

// The reference step on a fine grid over [-kRefHalf, kRefHalf], by Simpson's rule.
const std::vector<double>& RefStep() {
  static const std::vector<double> step = [] {
    const size_t points = size_t(2 * kRefHalf) * kRefGrid;
    std::vector<double> s(points + 1);
    const double dx = 1.0 / kRefGrid;
    double previous = RefKernel(-kRefHalf);
    for (size_t j = 0; j < points; ++j) {
      const double a = -kRefHalf + double(j) * dx;
      const double next = RefKernel(a + dx);
      // The right end of one interval is the left end of the next, so each costs only two new
      // kernel values.
      s[j + 1] = s[j] + dx / 6.0 * (previous + 4.0 * RefKernel(a + dx / 2) + next);
      previous = next;
    }
    // The total is its own last element and is divided last, so all the others see the undivided
    // value and the table ends at exactly 1.
    for (double& v : s) v /= s[points];
    return s;
  }();
  return step;
}

double RefStepAt(double x) {
  const std::vector<double>& s = RefStep();
  const double g = (x + kRefHalf) * kRefGrid;
  if (g <= 0) return 0.0;
  // Past this check j + 1 is still a valid index for the interpolation.
  if (g >= double(s.size() - 1)) return 1.0;
  const size_t j = size_t(g);
  const double w = g - double(j);
  return s[j] + w * (s[j + 1] - s[j]);
}

}  // namespace

// Needs a divisor of at least 2, or the clamp has no valid range.
std::vector<LevelEdge> PwmSineEdges(uint32_t divisor, double hz, double seconds) {
  std::vector<LevelEdge> edges;
  const double half = divisor / 2.0;
  for (uint64_t tick = 0;; ++tick) {
    const vpc::Clock at = tick * divisor;
    if (double(at) >= seconds * vpc::kPitHz) break;
    // Ticks 6 and 7 both take the sine at tick 6, which gives the pair one value.
    const double sampleTime = double((tick / 2) * 2 * divisor) / vpc::kPitHz;
    // With a divisor of 100 this is 50 plus or minus 49, so 1 to 99: the rise always falls
    // strictly between two ticks.
    long count = std::lround(half + (half - 1.0) * std::sin(2.0 * M_PI * hz * sampleTime));
    count = std::clamp<long>(count, 1, long(divisor) - 1);
    edges.push_back({at, false});
    edges.push_back({at + vpc::Clock(count), true});
  }
  return edges;
}

std::vector<double> RenderWithModel(const std::vector<LevelEdge>& edges, uint32_t rate,
                                    size_t samples) {
  vpc::SpeakerModel model(rate);
  std::vector<float> out(samples);
  size_t done = 0;
  for (const LevelEdge& e : edges) {
    // Samples before the edge are rendered under the old level, so this has to come before Edge.
    done += model.Render(e.when, out.data() + done, samples - done);
    model.Edge(e.when, e.level);
  }
  done += model.Render(vpc::kNever, out.data() + done, samples - done);
  return std::vector<double>(out.begin(), out.begin() + done);
}

// Splits each edge into a hard jump, summed up later, and a short residual that makes the jump
// band-limited. Only the residual needs the kernel, so an edge touches at most 256 samples.
std::vector<double> RenderReference(const std::vector<LevelEdge>& edges, uint32_t rate,
                                    size_t samples) {
  const double swing = 2.0 * vpc::SpeakerModel::kHalfSwing;
  std::vector<double> residual(samples, 0.0);
  std::vector<double> jump(samples + 1, 0.0);
  bool level = false;
  for (const LevelEdge& e : edges) {
    // The level starts low, so a leading low edge, as PwmSineEdges makes, adds nothing.
    if (e.level == level) continue;
    level = e.level;
    const double delta = level ? swing : -swing;
    const uint64_t scaled = e.when * rate;
    // Whole sample and remainder are split in integers, so late edges keep their fractional
    // position.
    const int64_t n0 = int64_t(scaled / vpc::kPitHz);
    const double t = double(n0) + double(scaled % vpc::kPitHz) / vpc::kPitHz;
    for (int64_t n = std::max<int64_t>(0, n0 - kRefHalf + 1);
         n <= n0 + kRefHalf && n < int64_t(samples); ++n) {
      residual[size_t(n)] += delta * (RefStepAt(double(n) - t) - (n > n0 ? 1.0 : 0.0));
    }
    // The extra element of jump takes an edge just before the end; one later still can reach back
    // through its residual.
    if (n0 + 1 <= int64_t(samples)) jump[size_t(n0 + 1)] += delta;
  }
  const double pole = std::exp(-2.0 * M_PI * vpc::SpeakerModel::kDcBlockerHz / rate);
  // Filter and level both start at low, so the output begins without a thump.
  double held = -vpc::SpeakerModel::kHalfSwing;
  double in = held;
  double y = 0.0;
  std::vector<double> out(samples);
  for (size_t n = 0; n < samples; ++n) {
    held += jump[n];
    const double x = held + residual[n];
    y = x - in + pole * y;
    in = x;
    out[n] = y;
  }
  return out;
}

// The caller keeps from + length within x, with a length of at least 2.
std::vector<double> AmplitudeSpectrum(const std::vector<double>& x, size_t from, size_t length) {
  double* in = fftw_alloc_real(length);
  fftw_complex* out = fftw_alloc_complex(length / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(int(length), in, out, FFTW_ESTIMATE);
  const double beta = 20.0;
  const double norm = BesselI0(beta);
  double windowSum = 0.0;
  for (size_t i = 0; i < length; ++i) {
    const double u = 2.0 * double(i) / double(length - 1) - 1.0;
    const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
    windowSum += w;
    in[i] = x[from + i] * w;
  }
  fftw_execute(plan);
  std::vector<double> spectrum(length / 2 + 1);
  for (size_t k = 0; k < spectrum.size(); ++k) {
    // A real sine puts half its amplitude in the mirrored bin that is not returned, hence the 2;
    // dividing by the window's sum undoes its gain.
    spectrum[k] = 2.0 * std::hypot(out[k][0], out[k][1]) / windowSum;
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  return spectrum;
}

// Bounds round inwards: 95 to 125 Hz with 10 Hz bins searches 10 to 12. A range holding no bin
// returns amplitude -1, and ties keep the lower bin.
Peak LargestBin(const std::vector<double>& spectrum, double binHz, double lowHz, double highHz) {
  Peak best{0, -1.0};
  const size_t lo = size_t(std::ceil(lowHz / binHz));
  const size_t hi = std::min(spectrum.size() - 1, size_t(std::floor(highHz / binHz)));
  for (size_t k = lo; k <= hi; ++k) {
    if (spectrum[k] > best.amplitude) best = {k, spectrum[k]};
  }
  return best;
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace soundtest

#include <fstream>
#include <iterator>

namespace soundtest {

// On a false return after the header was read, the fields found so far stay filled in.
bool ReadWav(const std::string& path, WavFile* wav) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  if (b.size() < 12) return false;
  auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
  auto tag = [&](size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); };
  *wav = WavFile{};
  wav->fileSize = b.size();
  wav->riff = tag(0);
  wav->riffSize = u32(4);
  wav->wave = tag(8);
  if ((wav->riff != "RIFF" && wav->riff != "RF64") || wav->wave != "WAVE") return false;
  // Chunks one after the other, each padded to an even length; the data chunk runs to the
  // end of the file (its size may be a placeholder).
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string t = tag(at);
    const uint32_t size = u32(at + 4);
    wav->chunks.push_back(t);
    // 24 is the 8-byte chunk header plus the 16 bytes read below.
    if (t == "fmt " && at + 24 <= b.size()) {
      wav->fmt = t;
      wav->fmtSize = size;
      wav->format = u16(at + 8);
      wav->channels = u16(at + 10);
      wav->rate = u32(at + 12);
      wav->byteRate = u32(at + 16);
      wav->blockAlign = u16(at + 20);
      wav->bits = u16(at + 22);
    } else if (t == "data") {
      wav->data = t;
      wav->dataSize = size;
      wav->dataOffset = at + 8;
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (wav->fmt.empty() || wav->data.empty()) return false;
  // An odd last byte is dropped; channels stay interleaved.
  for (size_t s = wav->dataOffset; s + 1 < b.size(); s += 2)
    wav->samples.push_back(int16_t(u16(s)));
  return true;
}

}  // namespace soundtest
