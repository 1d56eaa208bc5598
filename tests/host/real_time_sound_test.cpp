// The sound made in real time for a sound card is the sound of virtual time, sample for sample:
// whichever thread makes it (the card's own, in its callback, or the clock's), in whatever
// stretches the card's room comes, the program plays the same samples as in a headless render.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "vpc/dos_names.h"
#include "vpc/sound/sample_sink.h"
#include "vpc/virtual_pc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRate = 96000;
// A second and a half of sound, from the program's start.
constexpr size_t kSamples = 3 * kRate / 2;

// Keeps everything written.
class Recorder : public vpc::SampleSink {
 public:
  size_t WaitForRoom(size_t wanted) override { return wanted; }
  void Write(const float* samples, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  size_t Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  std::vector<float> Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 protected:
  std::mutex mutex_;
  std::vector<float> samples_;
};

// Stands in for the sound card: a thread of its own takes a period's samples at the wall clock's
// pace and then, as SDL's callback does, wakes the clock once the room it asked for has come.
class CardLikeSink final : public Recorder {
 public:
  CardLikeSink() : start_(Clock::now()), thread_([this] { Play(); }) {}
  ~CardLikeSink() override { Stop(); }

  // After this, nothing calls into the clock's wake any more.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  size_t Room(bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return RoomLocked();
  }
  size_t Quantum() const override { return kPeriod; }
  Clock::time_point WhenRoom(size_t, bool) override {
    return Clock::now() + std::chrono::milliseconds(10);
  }
  bool WakeWhenRoom(size_t n, Wake wake, void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++request_;
    want_ = n;
    wake_ = wake;
    context_ = context;
    return true;
  }
  size_t RoomOnItsThread() override { return Room(false); }

  size_t Wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakesTaken_;
  }

 private:
  static constexpr size_t kPeriod = 960;  // 10 ms
  static constexpr size_t kTarget = 4 * kPeriod;

  size_t RoomLocked() const {
    const size_t held = samples_.size() - std::min(samples_.size(), taken_);
    return held >= kTarget ? 0 : kTarget - held;
  }

  void Play() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (uint64_t period = 1; !stop_; ++period) {
      if (stopped_.wait_until(lock, start_ + period * std::chrono::milliseconds(10),
                              [this] { return stop_; }))
        return;
      taken_ = std::min(samples_.size(), taken_ + kPeriod);
      if (want_ == 0 || RoomLocked() < want_) continue;
      const uint64_t request = request_;
      const size_t want = want_;
      want_ = 0;
      Wake wake = wake_;
      void* context = context_;
      lock.unlock();
      const bool taken = wake(context);
      lock.lock();
      if (taken) {
        ++wakesTaken_;
      } else if (request_ == request) {
        want_ = want;  // asked again next period
      }
    }
  }

  const Clock::time_point start_;
  size_t taken_ = 0;
  uint64_t request_ = 0;
  size_t want_ = 0;
  Wake wake_ = nullptr;
  void* context_ = nullptr;
  size_t wakesTaken_ = 0;
  bool stop_ = false;
  std::condition_variable stopped_;
  std::thread thread_;  // last: it starts once the rest is made
};

vpc::Options ProgramOptions(vpc::TimeMode mode) {
  vpc::Options options;
  options.mode = mode;
  const std::string demo = std::string(QUARN_SOURCE_DIR) + "/samples/demo.raw";
  options.fileDrive = vpc::MapHostFileName(demo, vpc::ListFolder(vpc::FolderOf(demo)));
  options.commandTail = " " + options.fileDrive.dosName;
  options.runner = [](const std::string&, const std::string&) -> uint16_t {
    return machine::kDosFileNotFound;
  };
  return options;
}

// The first samples differing, as a message (empty when all are the same, bit for bit).
std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
      return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " +
             std::to_string(b[i]);
  }
  return "";
}

TEST(RealTimeSound, TheSoundCardGetsTheSamplesOfAHeadlessRender) {
  Recorder rendered;
  {
    vpc::VirtualPc pc(ProgramOptions(vpc::TimeMode::kVirtual));
    pc.SetSampleSink(&rendered);
    pc.StartProgram([] { ProgramMain(); });
    while (rendered.Written() < kSamples) pc.AdvanceMilliseconds(10);
  }

  CardLikeSink card;
  vpc::VirtualPc pc(ProgramOptions(vpc::TimeMode::kReal));
  pc.SetSampleSink(&card);
  pc.StartProgram([] { ProgramMain(); });
  pc.StartRealTime();
  // A second and a half at the wall clock's pace; a busy machine is given much longer.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (card.Written() < kSamples && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pc.Stop();
  card.Stop();

  const std::vector<float> played = card.Samples();
  ASSERT_GE(played.size(), kSamples);
  // The card's own thread made (some of) them: the way being held to the headless one.
  EXPECT_GT(card.Wakes(), 0u);
  EXPECT_EQ(FirstDifference(played, rendered.Samples(), kSamples), "");
}

}  // namespace
