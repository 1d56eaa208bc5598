#include "host/audio/real_time_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/audio/null_sink.h"

namespace {

using host::RealTimePacer;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Time stands still unless someone sleeps or the test moves it.
class FakeTime final : public RealTimePacer::TimeSource {
 public:
  RealTimePacer::Time Now() override { return now; }
  void SleepUntil(RealTimePacer::Time when) override {
    sleeps.push_back(when - now);
    if (when > now) now = when;
  }
  RealTimePacer::Time now{};
  std::vector<nanoseconds> sleeps;
};

constexpr uint32_t kRate = 96000;

TEST(RealTimePacerTest, KeepsTheTargetFillAndWakesForAQuantumOfRoom) {
  FakeTime time;
  RealTimePacer pacer(kRate, milliseconds(30), milliseconds(5), &time);
  ASSERT_EQ(pacer.TargetSamples(), 2880u);
  // An empty buffer takes the whole target at once, without sleeping.
  EXPECT_EQ(pacer.WaitForRoom(100000), 2880u);
  EXPECT_EQ(pacer.WaitForRoom(100), 100u);
  EXPECT_TRUE(time.sleeps.empty());
  pacer.Written(2880);
  // Full: it sleeps until 5 ms (480 samples) have drained, and offers exactly those.
  EXPECT_EQ(pacer.WaitForRoom(100000), 480u);
  ASSERT_EQ(time.sleeps.size(), 1u);
  EXPECT_EQ(time.sleeps[0], milliseconds(5));
  // A little room is not worth a wake-up: with 100 samples short of the target it waits on.
  pacer.Written(380);
  EXPECT_EQ(pacer.WaitForRoom(100000), 480u);
  EXPECT_EQ(time.sleeps.size(), 2u);
}

TEST(RealTimePacerTest, FollowsRealTimeOverALongRunWithoutDrift) {
  FakeTime time;
  const RealTimePacer::Time start = time.now;
  RealTimePacer pacer(kRate, milliseconds(30), milliseconds(5), &time);
  uint64_t written = 0;
  while (written < 600ull * kRate) {  // ten minutes
    const size_t n = pacer.WaitForRoom(1000);
    ASSERT_GT(n, 0u);
    pacer.Written(n);
    written += n;
  }
  // The producer stays between target - quantum and target ahead of the clock.
  const double played = std::chrono::duration<double>(time.now - start).count() * kRate;
  EXPECT_GE(double(written) - played, 2880.0 - 480.0 - 1000.0);
  EXPECT_LE(double(written) - played, 2880.0);
  // A few hundred wake-ups a second at most, never one per write.
  EXPECT_LE(time.sleeps.size(), 600u * 200u + 1);
}

TEST(RealTimePacerTest, AfterAnUnderrunItResumesFromNowWithoutABurst) {
  FakeTime time;
  RealTimePacer pacer(kRate, milliseconds(30), milliseconds(5), &time);
  pacer.Written(pacer.WaitForRoom(100000));
  time.now += std::chrono::seconds(2);  // the producer stalled
  EXPECT_EQ(pacer.Buffered(), 0u);
  // Only a target's worth again, not two seconds of catching up.
  EXPECT_EQ(pacer.WaitForRoom(1000000), 2880u);
  pacer.Written(2880);
  EXPECT_EQ(pacer.Buffered(), 2880u);
}

// For a driver that sleeps until there is room: the room below a fill, when room for n is
// due, and what a sink nobody hears forgets.
TEST(RealTimePacerTest, SaysTheRoomBelowAFillAndWhenMoreIsDue) {
  FakeTime time;
  RealTimePacer pacer(kRate, milliseconds(30), milliseconds(5), &time);
  EXPECT_EQ(pacer.Room(), 2880u);
  pacer.Written(2880);
  EXPECT_EQ(pacer.Room(), 0u);
  EXPECT_EQ(pacer.WhenRoom(480) - time.now, milliseconds(5));
  EXPECT_EQ(pacer.Room(960), 0u) << "2880 buffered, above a fill of 960";
  EXPECT_EQ(pacer.WhenRoom(480, 960) - time.now, milliseconds(25));
  time.now += milliseconds(10);
  EXPECT_EQ(pacer.Room(), 960u);
  EXPECT_EQ(pacer.WhenRoom(960), time.now);
  // Forgetting all but 480 of the 1920 buffered leaves room up to the target for the rest.
  pacer.Forget(480);
  EXPECT_EQ(pacer.Buffered(), 480u);
  EXPECT_EQ(pacer.Room(), 2400u);
  EXPECT_TRUE(time.sleeps.empty()) << "none of this sleeps";
}

TEST(NullSinkTest, RunsFarAheadForAKeyAndCloseWhileTheProgramKeepsTime) {
  FakeTime time;
  host::NullSink sink(kRate, &time);
  EXPECT_TRUE(sink.Silent());
  const size_t ahead = sink.Room(false);
  EXPECT_EQ(ahead, size_t(kRate * host::NullSink::kTarget.count() / 1000));
  EXPECT_GE(sink.Quantum(), ahead / 2) << "few wake-ups while the program waits for a key";
  sink.Write(nullptr, ahead);
  EXPECT_EQ(sink.Room(false), 0u);
  // The program waits for a moment of its own: what ran ahead is forgotten but the short
  // lead, so that its first step comes at once.
  const size_t lead = size_t(kRate * host::NullSink::kTimedLead.count() / 1000);
  EXPECT_EQ(sink.Room(true), 0u);
  time.now += milliseconds(5);
  EXPECT_EQ(sink.Room(true), size_t(kRate * 5 / 1000));
  EXPECT_EQ(sink.WhenRoom(lead, true) - time.now, host::NullSink::kTimedLead - milliseconds(5));
}

TEST(NullSinkTest, PacesWithTheRealClockAndStopsPacingWhenClosed) {
  host::NullSink sink(kRate);
  EXPECT_TRUE(sink.Paced());
  EXPECT_EQ(sink.SampleRate(), kRate);
  const auto start = std::chrono::steady_clock::now();
  size_t written = 0;
  std::vector<float> silence(1000, 0.0f);
  while (written < kRate / 10) {  // 100 ms of sound
    const size_t n = sink.WaitForRoom(silence.size());
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, silence.size());
    sink.Write(silence.data(), n);
    written += n;
  }
  // Only a lower bound (sleeps never end early): at most the target may be ahead.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            milliseconds(100) - host::NullSink::kTarget - milliseconds(2));
  sink.Close();
  EXPECT_EQ(sink.WaitForRoom(123456), 123456u);
}

}  // namespace
