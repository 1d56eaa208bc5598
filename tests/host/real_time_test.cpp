// The virtual PC in real time, paced by a sink that nobody hears: the program's waits end at
// their own moments of virtual time, at the wall clock's pace, and a program that only waits
// for a key sleeps until one comes instead of waking each quantum. Counted over a stretch of
// wall time, with room for a busy machine.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "host/audio/null_sink.h"
#include "host/machine_port.h"
#include "host/sink_bridge.h"
#include "host/terminal/key_feeder.h"
#include "machine/machine.h"
#include "vpc/chips/vga.h"
#include "vpc/virtual_pc.h"

namespace {

using std::chrono::milliseconds;

class RealTime : public ::testing::Test {
 protected:
  void Start(std::function<void()> program) {
    vpc::Options options;
    options.mode = vpc::TimeMode::kReal;
    pc_ = std::make_unique<vpc::VirtualPc>(options);
    pc_->SetSampleSink(&bridge_);
    pc_->StartProgram(std::move(program));
    pc_->StartRealTime();
  }
  void TearDown() override {
    if (pc_) pc_->Stop();
  }

  host::NullSink sink_{96000};
  host::SinkBridge bridge_{sink_};
  std::unique_ptr<vpc::VirtualPc> pc_;
};

// How far a counter moved in a stretch of wall time, scaled to the stretch asked for: a test
// thread that a busy machine wakes late must not pass that lateness off as the board's pace.
int CountedOver(milliseconds stretch, const std::atomic<int>& counter) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const int first = counter.load();
  std::this_thread::sleep_for(stretch);
  const int last = counter.load();
  const double slept = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return int(double(last - first) * double(stretch.count()) / slept + 0.5);
}

// A pace measured over a stretch of wall time, measured again (up to `attempts` stretches)
// while `good` says it is off: a busy machine that leaves the board's threads waiting slows
// one stretch or another, where a fault would slow (or hasten) every one. Eight stretches: on
// two cores shared with the rest of the suite, four were all off once in fifteen runs.
constexpr int kPaceAttempts = 8;
template <typename Measure, typename Good>
auto MeasuredUntil(int attempts, Measure measure, Good good) {
  auto value = measure();
  for (int i = 1; i < attempts && !good(value); ++i) value = measure();
  return value;
}

TEST_F(RealTime, AProgramThatOnlyPollsTheKeyboardSleepsUntilAKeyComes) {
  std::atomic<int> reads{0};
  std::atomic<int> keys{0};
  Start([&] {
    // As the player's tick handlers: nothing in memory changes at interrupt level (the BIOS's
    // own tick counts in memory, which is worth a look by a program that polls).
    machine::SetVector(8, machine::HandlerAddress([] { machine::OutPort(0x20, 0x20); }));
    uint8_t last = machine::InPort(0x60);
    for (;;) {
      const uint8_t now = machine::InPort(0x60);
      reads.fetch_add(1);
      if (now != last) keys.fetch_add(1);
      last = now;
    }
  });
  std::this_thread::sleep_for(milliseconds(400));
  // A few reads go free and the first wait is a quantum (10 ms); then it sleeps. Waking each
  // quantum it would have read some 40 times.
  EXPECT_LE(reads.load(), 8);
  pc_->KeyByte(0x1E);
  for (int i = 0; i < 200 && keys.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(keys.load(), 1) << "the key wakes it at once";
}

TEST_F(RealTime, AProgramThatDrawsBetweenItsReadsKeepsTheQuantumsPace) {
  std::atomic<int> reads{0};
  Start([&] {
    for (uint8_t i = 0;; ++i) {
      machine::InPort(0x60);
      // Something on the screen each pass, as the speed dialog redraws while a key is held.
      machine::PokeByte(0xB800, 0, i);
      reads.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(milliseconds(300));
  // A pass each 10 ms of virtual time, which keeps to the wall clock: about 50.
  const int passes = MeasuredUntil(
      kPaceAttempts, [&] { return CountedOver(milliseconds(500), reads); },
      [](int n) { return std::abs(n - 50) <= 15; });
  EXPECT_NEAR(passes, 50, 15);
}

// Each wait ends at its own edge: on the board's clock the frames the program saw are one
// frame apart, every one, however late the host woke the program; waits that ended with a
// stretch of sound instead would be late by some of it. The pace is judged by the wall-clock
// gaps between the frames, not by their number: a program woken late misses a retrace now and
// then (one gap twice as long), as a real PC's program would; waits that ended a quantum apart
// would shift the median gap to 10 ms, and a clock off the wall's pace every gap.
TEST_F(RealTime, RetraceWaitsEndAtEachFramesEdgeAtTheWallClocksPace) {
  using Clock = std::chrono::steady_clock;
  constexpr int kMostFrames = 512;
  std::array<std::atomic<int64_t>, kMostFrames> seenAt{};
  std::array<std::atomic<vpc::Clock>, kMostFrames> boardAt{};
  std::atomic<int> frames{0};
  Start([&] {
    for (;;) {
      while ((machine::InPort(0x3DA) & 0x08) == 0) {
      }
      while ((machine::InPort(0x3DA) & 0x08) != 0) {
      }
      const int n = frames.load();
      if (n < kMostFrames) {
        seenAt[n].store(Clock::now().time_since_epoch().count());
        boardAt[n].store(pc_->Now());
      }
      frames.store(n + 1);
    }
  });
  std::this_thread::sleep_for(milliseconds(300));
  // The median gap in a second of frames, ms; more than any gap when too few came to judge.
  const double median = MeasuredUntil(
      kPaceAttempts,
      [&] {
        const int first = frames.load();
        std::this_thread::sleep_for(milliseconds(1000));
        const int last = std::min(frames.load(), kMostFrames);
        std::vector<double> gaps;
        for (int n = first + 1; n < last; ++n) {
          gaps.push_back(std::chrono::duration<double, std::milli>(
                             Clock::duration(seenAt[n].load() - seenAt[n - 1].load()))
                             .count());
        }
        if (gaps.size() < 20) return 1000.0;
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        return gaps[gaps.size() / 2];
      },
      [](double gap) { return std::abs(gap - 1000.0 / 70) <= 2.0; });
  // 70 frames a second: 14.3 ms apart.
  EXPECT_NEAR(median, 1000.0 / 70, 2.0) << "the median gap, ms (1000: too few frames to judge)";

  const int seen = std::min(frames.load(), kMostFrames);
  ASSERT_GE(seen, 20);
  int offEdge = 0;
  for (int n = 1; n < seen; ++n) {
    const vpc::Clock gap = boardAt[n].load() - boardAt[n - 1].load();
    if (gap != vpc::Vga::kFrameClocks) {
      if (offEdge++ == 0) ADD_FAILURE() << "frames " << n - 1 << " and " << n << ": " << gap;
    }
  }
  EXPECT_EQ(offEdge, 0) << "of " << seen - 1 << " gaps on the board's clock not one frame";
}

// The program's thread, made to sleep in a signal handler, as a busy host may leave it: until
// the keys have been typed (however late the test's own thread gets to them on a busy machine),
// and a while after, as the feeder sends them.
std::atomic<bool> gProgramAsleep{false};
std::atomic<bool> gKeysTyped{false};
void SleepOnTheSignal(int) {
  gProgramAsleep.store(true);
  timespec tick{0, 1'000'000};
  for (int i = 0; i < 5000 && !gKeysTyped.load(); ++i) nanosleep(&tick, nullptr);
  timespec nap{0, 40'000'000};
  nanosleep(&nap, nullptr);
  gProgramAsleep.store(false);
}

// F10 pressed and let go at once (a terminal that reports releases), while the program's
// thread, which the press wakes, does not get to run for a while. The program still sees the
// press first.
TEST_F(RealTime, AKeyTypedWhileTheHostKeepsTheProgramWaitingIsNotLost) {
  std::atomic<pthread_t> program{};
  std::atomic<int> first{-1};
  Start([&] {
    program.store(pthread_self());
    const uint8_t reference = machine::InPort(0x60);
    uint8_t key;
    do {
      key = machine::InPort(0x60);
    } while (key == reference);
    first.store(key);
    for (;;) machine::InPort(0x60);
  });
  std::this_thread::sleep_for(milliseconds(50));  // it waits for a key now
  struct sigaction nap = {};
  struct sigaction previous = {};
  nap.sa_handler = SleepOnTheSignal;
  sigemptyset(&nap.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &nap, &previous), 0);
  gKeysTyped.store(false);
  ASSERT_EQ(pthread_kill(program.load(), SIGUSR2), 0);
  for (int i = 0; i < 5000 && !gProgramAsleep.load(); ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(gProgramAsleep.load()) << "the program's thread never took the signal";

  host::MachinePort port(*pc_);
  host::KeyFeeder feeder(port);
  const auto start = host::Clock::now();
  feeder.OnKey(host::KeyEvent{0x44, 0, host::KeyAction::kPress, true}, start);
  feeder.OnKey(host::KeyEvent{0x44, 0, host::KeyAction::kRelease, true}, start);
  gKeysTyped.store(true);
  for (int i = 0; i < 2000 && (first.load() < 0 || feeder.Busy()); ++i) {
    feeder.Pump(host::Clock::now());
    std::this_thread::sleep_for(milliseconds(1));
  }
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(first.load(), 0x44);
  EXPECT_FALSE(feeder.Busy()) << "the release went too";
}

}  // namespace
