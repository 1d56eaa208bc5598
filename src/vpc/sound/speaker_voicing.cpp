#include "vpc/sound/speaker_voicing.h"

#include <cmath>
#include <complex>

namespace vpc {
namespace {

// The two sections of a fourth-order Butterworth: Q = 1 / (2 cos(k pi / 8)), k = 1, 3.
constexpr double kButterworth4Q[2] = {0.54119610014619701, 1.3065629648763766};
constexpr double kButterworth2Q = 0.70710678118654752;

enum class Pass { kLow, kHigh };

SpeakerVoicing::Biquad SecondOrder(Pass pass, double cornerHz, double q, double rate) {
  const double k = std::tan(M_PI * cornerHz / rate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double a1 = 2.0 * (k * k - 1.0) * norm;
  const double a2 = (1.0 - k / q + k * k) * norm;
  if (pass == Pass::kLow) {
    const double b0 = k * k * norm;
    return {b0, 2.0 * b0, b0, a1, a2};
  }
  return {norm, -2.0 * norm, norm, a1, a2};
}

}  // namespace

std::optional<Loudspeaker> LoudspeakerNamed(std::string_view name) {
  if (name == "signal") return Loudspeaker::kSignal;
  if (name == "pc") return Loudspeaker::kPc;
  if (name == "piezo") return Loudspeaker::kPiezo;
  return std::nullopt;
}

SpeakerVoicing::SpeakerVoicing(Loudspeaker speaker, uint32_t sampleRate) : speaker_(speaker) {
  const double rate = sampleRate == 0 ? 1.0 : double(sampleRate);
  auto add = [&](Pass pass, double hz, double q) {
    // A corner at or past Nyquist (a sink far below 96 kHz) is left out rather than folded.
    if (hz >= 0.49 * rate) return;
    if (sections_ < kMaxSections) section_[sections_++] = SecondOrder(pass, hz, q, rate);
  };
  switch (speaker) {
    case Loudspeaker::kSignal: break;
    case Loudspeaker::kPc:
      add(Pass::kHigh, 120.0, kButterworth2Q);
      for (double q : kButterworth4Q) add(Pass::kLow, 4500.0, q);
      break;
    case Loudspeaker::kPiezo:
      for (double q : kButterworth4Q) add(Pass::kHigh, 1000.0, q);
      add(Pass::kLow, 3500.0, 4.0);
      break;
  }
  if (speaker != Loudspeaker::kPiezo) return;
  // The resonance at 0 dB: the cascade's largest gain, found on a fine grid around the peak.
  double peak = 0.0;
  for (double hz = 2000.0; hz < 5000.0 && hz < 0.49 * rate; hz += 1.0) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
    std::complex<double> h = 1.0;
    for (int i = 0; i < sections_; ++i) {
      const Biquad& s = section_[i];
      h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    peak = std::max(peak, std::abs(h));
  }
  if (peak > 0.0) {
    Biquad& first = section_[0];
    first.b0 /= peak, first.b1 /= peak, first.b2 /= peak;
  }
}

// All sections in one pass: a sample's way through the cascade is a chain of dependent
// multiply-adds, but the sections of successive samples are independent, so the processor
// overlaps them. With the coefficients and the state in registers, three sections cost some
// 5.5 ns a sample (0.05 % of a core at 96 kHz), against 12 ns when the block is filtered once
// per section with the state in memory.
template <int N>
void SpeakerVoicing::Run(float* samples, size_t count) {
  double z1[N], z2[N];
  for (int i = 0; i < N; ++i) z1[i] = section_[i].z1, z2[i] = section_[i].z2;
  // Local copies: only then may the compiler keep them in registers across the stores.
  Biquad c[N];
  for (int i = 0; i < N; ++i) c[i] = section_[i];
  for (size_t n = 0; n < count; ++n) {
    double x = samples[n];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
      const Biquad& s = c[i];
      const double y = s.b0 * x + z1[i];
      z1[i] = s.b1 * x - s.a1 * y + z2[i];
      z2[i] = s.b2 * x - s.a2 * y;
      x = y;
    }
    samples[n] = float(x);
  }
  for (int i = 0; i < N; ++i) {
    // A silence decays the state towards zero without end; subnormal numbers would make
    // every sample after a long pause slow.
    section_[i].z1 = std::fabs(z1[i]) < 1e-30 ? 0.0 : z1[i];
    section_[i].z2 = std::fabs(z2[i]) < 1e-30 ? 0.0 : z2[i];
  }
}

void SpeakerVoicing::Process(float* samples, size_t count) {
  switch (sections_) {
    case 1: Run<1>(samples, count); break;
    case 2: Run<2>(samples, count); break;
    case 3: Run<3>(samples, count); break;
    default: break;
  }
}

}  // namespace vpc
