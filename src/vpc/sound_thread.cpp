#include "vpc/sound_thread.h"

namespace vpc {
namespace {

// Records the ring holds: about a second and a half of sound at the default divisor.
constexpr size_t kRingRecords = size_t{1} << 16;
// Samples rendered at a time (10 ms at 96 kHz).
constexpr size_t kRenderChunk = 960;

}  // namespace

SoundThread::SoundThread(SpeakerModel& speaker, SampleSink& sink)
    : speaker_(speaker), sink_(sink), ring_(kRingRecords), samples_(kRenderChunk * 4) {
  thread_ = std::thread([this] { Run(); });
}

SoundThread::~SoundThread() {
  Finish();
  stop_.store(true);
  work_.fetch_add(1);
  work_.notify_one();
  thread_.join();
}

void SoundThread::Publish() {
  const uint64_t* from = batch_;
  size_t left = batched_;
  while (left > 0) {
    const uint32_t seen = progress_.load();
    const size_t n = ring_.Push(from, left);
    from += n;
    left -= n;
    published_ += n;
    if (n > 0) {
      work_.fetch_add(1);
      work_.notify_one();
    }
    // A full ring: wait until the sound thread has taken some.
    if (left > 0 && n == 0) progress_.wait(seen);
  }
  batched_ = 0;
}

void SoundThread::Finish() {
  Publish();
  for (;;) {
    const uint32_t seen = progress_.load();
    if (done_.load() >= published_) return;
    progress_.wait(seen);
  }
}

void SoundThread::Render(Clock until) {
  for (;;) {
    const size_t n = speaker_.Render(until, samples_.data(), samples_.size());
    if (n == 0) return;
    sink_.Write(samples_.data(), n);
    if (n < samples_.size()) return;
  }
}

void SoundThread::Run() {
  std::vector<uint64_t> records(kBatch * 2);
  for (;;) {
    const uint32_t seen = work_.load();
    const size_t n = ring_.Pop(records.data(), records.size());
    if (n == 0) {
      if (stop_.load()) return;
      work_.wait(seen);
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint64_t r = records[i];
      if (r & kRenderMark) {
        Render(r & ~kRenderMark);
      } else {
        speaker_.Edge(r >> 1, (r & 1) != 0);
      }
    }
    done_.fetch_add(n);
    progress_.fetch_add(1);
    progress_.notify_all();
  }
}

}  // namespace vpc
