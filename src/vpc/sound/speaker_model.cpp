#include "vpc/sound/speaker_model.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vpc {
namespace {

constexpr int kHalfTaps = SpeakerModel::kTaps / 2;
// A step at sample position n0 + phase reaches back to sample n0 - kLead.
constexpr int kLead = kHalfTaps - 1;
// Kaiser shape: the transition band (about +-0.27 of the sample rate around Nyquist at this
// length) just fits between 20 kHz and 76 kHz at 96 kHz while the stop band and pass band
// ripples stay near -125 dB.
constexpr double kKaiserBeta = 13.0;

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

double KernelAt(double x) {
  const double u = x / kHalfTaps;
  if (u <= -1.0 || u >= 1.0) return 0.0;
  const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
  static const double kI0Beta = BesselI0(kKaiserBeta);
  return sinc * BesselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) / kI0Beta;
}

// Row p holds, for the taps k = 0..15 (samples n0 - 7 .. n0 + 8), the band-limited step of
// an edge at n0 + p / kPhases minus the ideal step that jumps at sample n0 + 1. Row kPhases
// closes the last interval for the interpolation.
struct StepTable {
  alignas(64) float row[SpeakerModel::kPhases + 1][SpeakerModel::kTaps];
};

StepTable BuildStepTable() {
  constexpr int kPhases = SpeakerModel::kPhases;
  constexpr int kPoints = SpeakerModel::kTaps * kPhases;  // grid intervals over the kernel
  std::vector<double> step(kPoints + 1);
  const double dx = 1.0 / kPhases;
  step[0] = 0.0;
  // Simpson's rule on each interval. The grid's points are exact multiples of dx, so an
  // interval's right end is the next one's left end, bit for bit: each is computed once.
  double left = KernelAt(-kHalfTaps);
  for (int j = 0; j < kPoints; ++j) {
    const double a = -kHalfTaps + j * dx;
    const double right = KernelAt(a + dx);
    step[j + 1] = step[j] + dx / 6.0 * (left + 4.0 * KernelAt(a + dx / 2) + right);
    left = right;
  }
  const double total = step[kPoints];
  StepTable table{};
  for (int p = 0; p <= kPhases; ++p) {
    for (int k = 0; k < SpeakerModel::kTaps; ++k) {
      const int j = (k + 1) * kPhases - p;  // grid index of x = k - kLead - p / kPhases
      const double ideal = k >= kHalfTaps ? 1.0 : 0.0;
      table.row[p][k] = float(step[j] / total - ideal);
    }
  }
  return table;
}

// One edge's 16 taps: acc[k] += delta x (row0[k] + weight x (row1[k] - row0[k])), four at a
// time (the rows are aligned, the accumulator is not).
inline void AddStep(float* acc, const float* row0, const float* row1, float weight, float delta) {
  static_assert(SpeakerModel::kTaps == 16);
  const __m128 w = _mm_set1_ps(weight);
  const __m128 d = _mm_set1_ps(delta);
  // Unrolled (g++ -O2 keeps the loop): its counter and branch were an eighth of an edge's
  // instructions. The same operations on the same lanes, so the same sums.
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    const __m128 r0 = _mm_load_ps(row0 + i);
    const __m128 step =
        _mm_mul_ps(d, _mm_add_ps(r0, _mm_mul_ps(w, _mm_sub_ps(_mm_load_ps(row1 + i), r0))));
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), step));
  }
}

// The same, eight at a time. Each lane takes the same single-precision operations in the same
// order as above (AVX has no fused multiply-add; FMA is a set of its own, not enabled here),
// so the sums are the same, bit for bit.
[[gnu::target("avx"), gnu::always_inline]] inline void AddStepAvx(float* acc, const float* row0,
                                                                  const float* row1, float weight,
                                                                  float delta) {
  const __m256 w = _mm256_set1_ps(weight);
  const __m256 d = _mm256_set1_ps(delta);
  for (int i = 0; i < 16; i += 8) {
    const __m256 r0 = _mm256_load_ps(row0 + i);
    const __m256 step = _mm256_mul_ps(
        d, _mm256_add_ps(r0, _mm256_mul_ps(w, _mm256_sub_ps(_mm256_load_ps(row1 + i), r0))));
    _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i), step));
  }
}

// (The check includes the system's saving of the wide registers, not only the instructions.)
bool ProcessorHasAvx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}

const StepTable& Table() {
  static const StepTable table = BuildStepTable();
  return table;
}

}  // namespace

SpeakerModel::SpeakerModel(uint32_t sampleRate, Clock start)
    : rate_(sampleRate == 0 ? 1 : sampleRate),
      maxClock_(~Clock{0} / rate_),
      held_(-kHalfSwing),
      blockerIn_(-kHalfSwing),
      blockerPole_(std::exp(-2.0 * M_PI * kDcBlockerHz / rate_)) {
  table_ = Table().row;
  avx_ = CanUseAvx();
  const Clock s = std::min(start, maxClock_);
  const uint64_t scaled = s * rate_;
  firstSample_ = scaled / kPitHz + (scaled % kPitHz != 0 ? 1 : 0);
  base_ = firstSample_;
  residual_.assign(1024, 0.0f);
  jump_.assign(1024, 0.0f);
}

uint64_t SpeakerModel::SampleAt(Clock when) const {
  return std::min(when, maxClock_) * rate_ / kPitHz;
}

// Where an edge's step goes, for the two ways of adding it below; false when nothing is left
// to add (the level did not change, or the long way took the edge).
[[gnu::always_inline]] inline bool SpeakerModel::PlaceStep(Clock when, bool level, Step& step) {
  if (level == level_) return false;
  level_ = level;
  const float delta = level ? 2.0f * kHalfSwing : -2.0f * kHalfSwing;

  // Exact placement: quotient = sample, remainder = phase within it.
  const uint64_t scaled = std::min(when, maxClock_) * rate_;
  const uint64_t n0 = scaled / kPitHz;
  const uint64_t remainder = scaled - n0 * kPitHz;
  const unsigned phase = PhaseOf(remainder);
  const double position = double(uint32_t(remainder)) * (double(kPhases) / kPitHz);
  const float weight = float(position - phase);
  const float* row0 = table_[phase];
  const float* row1 = table_[phase + 1];

  // On every tick twice: the usual case first, with nothing to call (an edge near the
  // start, or one for which the buffers must grow, goes the long way).
  const size_t first = size_t(n0 - kLead - base_);
  if (n0 < base_ + kLead || first + kTaps > residual_.size()) [[unlikely]] {
    EdgeSlowly(n0, row0, row1, weight, delta);
    return false;
  }
  step = Step{residual_.data() + first, row0, row1, weight, delta};
  jump_[first + kHalfTaps] += delta;
  pending_ = std::max(pending_, first + kTaps);
  return true;
}

void SpeakerModel::EdgeSse(void* model, Clock when, bool level) {
  Step step;
  if (static_cast<SpeakerModel*>(model)->PlaceStep(when, level, step))
    AddStep(step.at, step.row0, step.row1, step.weight, step.delta);
}

[[gnu::target("avx")]] void SpeakerModel::EdgeAvx(void* model, Clock when, bool level) {
  Step step;
  if (static_cast<SpeakerModel*>(model)->PlaceStep(when, level, step))
    AddStepAvx(step.at, step.row0, step.row1, step.weight, step.delta);
}

bool SpeakerModel::CanUseAvx() { return ProcessorHasAvx(); }

void SpeakerModel::UseAvx(bool on) { avx_ = on && CanUseAvx(); }

void SpeakerModel::EdgeSlowly(uint64_t n0, const float* row0, const float* row1, float weight,
                              float delta) {
  if (n0 < base_ + kLead) {
    EdgeNearStart(n0, row0, row1, weight, delta);
    return;
  }
  const size_t first = size_t(n0 - kLead - base_);
  const size_t end = first + kTaps;
  const size_t size = std::max(end, 2 * residual_.size());
  residual_.resize(size, 0.0f);
  jump_.resize(size, 0.0f);
  AddStep(residual_.data() + first, row0, row1, weight, delta);
  jump_[first + kHalfTaps] += delta;
  pending_ = std::max(pending_, end);
}

// An edge whose kernel reaches samples already rendered (or before the first one): only the
// samples still to come take its contribution.
void SpeakerModel::EdgeNearStart(uint64_t n0, const float* row0, const float* row1, float weight,
                                 float delta) {
  const int64_t first = int64_t(n0) - kLead - int64_t(base_);
  const int64_t end = first + kTaps;
  if (end <= 0) {
    held_ += delta;
    return;
  }
  if (size_t(end) > residual_.size()) {
    residual_.resize(size_t(end), 0.0f);
    jump_.resize(size_t(end), 0.0f);
  }
  for (int k = 0; k < kTaps; ++k) {
    if (first + k < 0) continue;
    residual_[size_t(first + k)] += delta * (row0[k] + weight * (row1[k] - row0[k]));
  }
  const int64_t jumpAt = first + kHalfTaps;
  if (jumpAt < 0) {
    held_ += delta;
  } else {
    jump_[size_t(jumpAt)] += delta;
  }
  pending_ = std::max(pending_, size_t(end));
}

size_t SpeakerModel::Skip(Clock until) {
  const size_t count = Ready(until);
  base_ += count;
  return count;
}

size_t SpeakerModel::Ready(Clock until) const {
  const uint64_t decided = SampleAt(until);
  return decided >= base_ + kLead ? size_t(decided - kLead - base_) : 0;
}

Clock SpeakerModel::ClockForSamples(size_t n) const {
  const unsigned __int128 sample = (unsigned __int128)base_ + n + kLead;
  const unsigned __int128 clock = (sample * kPitHz + rate_ - 1) / rate_;
  return clock > maxClock_ ? maxClock_ : Clock(clock);
}

size_t SpeakerModel::Render(Clock until, float* out, size_t capacity) {
  return avx_ ? RenderAvx(until, out, capacity) : RenderSse(until, out, capacity);
}

size_t SpeakerModel::RenderSse(Clock until, float* out, size_t capacity) {
  return RenderWith(until, out, capacity);
}

// The same scalar operations in the same order; only their encoding differs: with three
// operands, the register copies that the two-operand forms need on every sample go.
[[gnu::target("avx")]] size_t SpeakerModel::RenderAvx(Clock until, float* out, size_t capacity) {
  return RenderWith(until, out, capacity);
}

[[gnu::always_inline]] inline size_t SpeakerModel::RenderWith(Clock until, float* out,
                                                              size_t capacity) {
  const size_t count = std::min(capacity, Ready(until));
  const size_t fromBuffer = std::min(count, pending_);
  double in = blockerIn_;
  double y = blockerOut_;
  const double pole = blockerPole_;
  float held = held_;
  float* const residual = residual_.data();
  float* const jump = jump_.data();
  // What is taken is cleared on the way, while it is in the cache.
  for (size_t i = 0; i < fromBuffer; ++i) {
    held += jump[i];
    const double x = double(held) + double(residual[i]);
    residual[i] = 0.0f;
    jump[i] = 0.0f;
    y = x - in + pole * y;
    in = x;
    out[i] = float(y);
  }
  for (size_t i = fromBuffer; i < count; ++i) {
    const double x = held;
    y = x - in + pole * y;
    in = x;
    out[i] = float(y);
  }
  blockerIn_ = in;
  blockerOut_ = y;
  held_ = held;
  if (fromBuffer > 0) {
    const size_t rest = pending_ - fromBuffer;
    std::memmove(residual_.data(), residual_.data() + fromBuffer, rest * sizeof(float));
    std::memmove(jump_.data(), jump_.data() + fromBuffer, rest * sizeof(float));
    // Below fromBuffer all is clear already; what was moved from above it is cleared here.
    const size_t clearFrom = std::max(rest, fromBuffer);
    std::fill(residual + clearFrom, residual + pending_, 0.0f);
    std::fill(jump + clearFrom, jump + pending_, 0.0f);
    pending_ = rest;
  }
  base_ += count;
  return count;
}

}  // namespace vpc
