#include "host/audio/real_time_pacer.h"

#include <algorithm>
#include <thread>

namespace host {
namespace {

class SteadyTime final : public RealTimePacer::TimeSource {
 public:
  RealTimePacer::Time Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(RealTimePacer::Time when) override { std::this_thread::sleep_until(when); }
};

SteadyTime steadyTime;

size_t SamplesIn(std::chrono::nanoseconds d, uint32_t rate) {
  return size_t(std::max<int64_t>(1, int64_t(d.count() * double(rate) / 1e9)));
}

}  // namespace

RealTimePacer::RealTimePacer(uint32_t rate, std::chrono::nanoseconds target,
                             std::chrono::nanoseconds quantum, TimeSource* time)
    : rate_(std::max<uint32_t>(rate, 1)),
      target_(SamplesIn(target, rate_)),
      quantum_(std::min(SamplesIn(quantum, rate_), target_)),
      time_(time != nullptr ? time : &steadyTime) {}

std::chrono::nanoseconds RealTimePacer::DurationOf(uint64_t samples) const {
  return std::chrono::seconds(samples / rate_) +
         std::chrono::nanoseconds((samples % rate_ * 1000000000ull + rate_ - 1) / rate_);
}

void RealTimePacer::StartIfIdle(Time now) {
  if (started_) return;
  started_ = true;
  origin_ = now;
  written_ = 0;
}

uint64_t RealTimePacer::Drained(Time now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin_);
  const uint64_t ns = uint64_t(std::max<int64_t>(0, elapsed.count()));
  const uint64_t drained = ns / 1000000000ull * rate_ + ns % 1000000000ull * rate_ / 1000000000ull;
  if (drained > written_) {
    // Underrun: what was not there has gone unplayed; start afresh from now.
    origin_ = now - DurationOf(written_);
    return written_;
  }
  return drained;
}

size_t RealTimePacer::Buffered() {
  const Time now = time_->Now();
  StartIfIdle(now);
  return size_t(written_ - Drained(now));
}

size_t RealTimePacer::WaitForRoom(size_t wanted) {
  if (wanted == 0) return 0;
  size_t buffered = Buffered();
  while (buffered + quantum_ > target_) {
    // The moment the fill has dropped to target - quantum.
    time_->SleepUntil(origin_ + DurationOf(written_ + quantum_ - target_));
    buffered = Buffered();
  }
  return std::min(wanted, target_ - buffered);
}

size_t RealTimePacer::Room(size_t fill) {
  fill = std::min(fill, target_);
  const size_t buffered = Buffered();
  return buffered >= fill ? 0 : fill - buffered;
}

RealTimePacer::Time RealTimePacer::WhenRoom(size_t n, size_t fill) {
  fill = std::min(fill, target_);
  const size_t room = Room(fill);  // re-bases the origin after an underrun
  if (room >= n) return time_->Now();
  // The moment the buffered sound has dropped to fill - n.
  return origin_ + DurationOf(written_ + std::min(n, fill) - fill);
}

void RealTimePacer::Forget(size_t keep) {
  const size_t buffered = Buffered();
  if (buffered > keep) written_ -= buffered - keep;
}

void RealTimePacer::Written(size_t count) {
  StartIfIdle(time_->Now());
  written_ += count;
}

}  // namespace host
