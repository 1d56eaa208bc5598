#include "host/audio/sdl_audio_sink.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, old_.c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::string old_;
};

TEST(SdlAudioSinkTest, MissingDriverFailsWithOneLineReason) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_quarn_driver");
  const host::Result<std::unique_ptr<host::AudioSink>> sink = host::OpenSoundCard();
  ASSERT_FALSE(sink.ok());
  EXPECT_FALSE(sink.message().empty());
  EXPECT_EQ(sink.message().find('\n'), std::string::npos) << sink.message();
}

// SDL's dummy driver plays into nothing at the device's pace. Whether it opens depends on
// how SDL was built, so both outcomes are accepted; an open one must behave as a sink.
TEST(SdlAudioSinkTest, DummyDeviceEitherFailsCleanlyOrTakesSamples) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  host::Result<std::unique_ptr<host::AudioSink>> opened = host::OpenSoundCard();
  if (!opened.ok()) {
    EXPECT_FALSE(opened.message().empty());
    return;
  }
  std::unique_ptr<host::AudioSink> sink = std::move(opened).value();
  EXPECT_TRUE(sink->Paced());
  EXPECT_EQ(sink->SampleRate(), 96000u);
  std::vector<float> tone(480, 0.1f);
  for (int i = 0; i < 20; ++i) {
    const size_t n = sink->WaitForRoom(tone.size());
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, tone.size());
    sink->Write(tone.data(), n);
  }
  sink->Close();
  sink->Close();
  EXPECT_EQ(sink->WaitForRoom(5000), 5000u);
}

// The card is given 16-bit samples, made as the WAV file makes them (clipped, rounded to the
// nearest), a period at a time and in order: SDL's disk driver, writing into a file as it
// comes, shows what the card took.
TEST(SdlAudioSinkTest, TheSoundCardTakesTheSamplesAsTheWavFileHasThem) {
  const std::string file = ::testing::TempDir() + "quarn-card-" + std::to_string(getpid()) + ".raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv into("SDL_DISKAUDIOFILE", file.c_str());
  ScopedEnv fast("SDL_DISKAUDIODELAY", "1");
  // A ramp past full scale both ways.
  auto value = [](uint64_t i) { return float(int64_t(i % 1201) - 600) / 500.0f; };
  struct Made {
    std::atomic<uint64_t> count{0};
    float (*value)(uint64_t);
  } made{{0}, +value};
  std::unique_ptr<host::SoundDevice> device = host::SdlSoundDevices()();
  const host::Status opened = device->Open(
      96000,
      [](void* context, float* out, size_t count) {
        auto* m = static_cast<Made*>(context);
        const uint64_t from = m->count.load();
        for (size_t i = 0; i < count; ++i) out[i] = m->value(from + i);
        m->count.store(from + count);
      },
      &made);
  ASSERT_TRUE(Ok(opened));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (made.count.load() < 8 * host::SdlAudioSink::kDeviceFrames &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  device->Close();
  const uint64_t count = made.count.load();
  ASSERT_GE(count, 8u * host::SdlAudioSink::kDeviceFrames);
  EXPECT_EQ(count % host::SdlAudioSink::kDeviceFrames, 0u);

  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  // SDL opens a device paused and plays silence, whole periods of it, until it is started: on a
  // busy machine a period or two of it may come before the first of ours (whose first sample,
  // full scale, is no silence).
  const size_t period = 2 * host::SdlAudioSink::kDeviceFrames;
  size_t from = 0;
  while (from + period <= bytes.size() &&
         std::all_of(bytes.begin() + from, bytes.begin() + from + period,
                     [](char b) { return b == 0; }))
    from += period;
  ASSERT_EQ(bytes.size() - from, 2 * count);
  for (uint64_t i = 0; i < count; ++i) {
    const float v = std::clamp(value(i), -1.0f, 1.0f);
    const auto want = int16_t(std::lrint(v * 32767.0f));
    const size_t at = from + 2 * i;
    const auto got = int16_t(uint16_t(uint8_t(bytes[at])) | uint16_t(uint8_t(bytes[at + 1])) << 8);
    ASSERT_EQ(got, want) << "sample " << i << " of " << value(i);
  }
}

// A sound device the test plays itself: it takes what the test pulls, and fails on demand.
struct FakeCard {
  struct State {
    int opens = 0, abandons = 0;
    std::atomic<int> closes{0};  // a device that came back is closed on a thread of its own
    int refuseOpens = 0;         // this many opens fail, then they work again
    bool lost = false;
    std::atomic<bool> back{false};  // the devices left alone call back again
    host::SoundDevice::FillFunction fill = nullptr;
    void* context = nullptr;
    bool open = false;
  };
  class Device : public host::SoundDevice {
   public:
    explicit Device(State& s) : s_(s) {}
    host::Status Open(uint32_t, FillFunction fill, void* context) override {
      ++s_.opens;
      if (s_.refuseOpens > 0) {
        --s_.refuseOpens;
        return host::Status::Failed("no sound: cannot open the sound device");
      }
      s_.fill = fill;
      s_.context = context;
      s_.lost = false;
      s_.open = true;
      return {};
    }
    bool Lost() override { return s_.lost; }
    void Close() override {
      ++s_.closes;
      if (!abandoned_) s_.open = false;
    }
    void Abandon() override {
      ++s_.abandons;
      abandoned_ = true;
      s_.open = false;
    }
    bool CameBack() override { return abandoned_ && s_.back.load(); }

   private:
    State& s_;
    bool abandoned_ = false;
  };
  // What the device plays of the next `n` samples.
  std::vector<float> Pull(size_t n) {
    std::vector<float> out(n);
    if (state.open) state.fill(state.context, out.data(), n);
    return out;
  }
  host::SdlAudioSink::DeviceFactory Factory() {
    return [this] { return std::make_unique<Device>(state); };
  }
  State state;
};

host::SoundCardTiming FastTiming() {
  host::SoundCardTiming t;
  t.stall = std::chrono::milliseconds(100);
  t.giveUp = std::chrono::milliseconds(300);
  t.retry = std::chrono::milliseconds(30);
  t.lostCheck = std::chrono::milliseconds(0);
  return t;
}

// A sink on the card with the fast timing; what it tells the user goes to `notices`.
std::unique_ptr<host::SdlAudioSink> OpenOn(FakeCard& card, std::vector<std::string>& notices) {
  return ValueOf(host::SdlAudioSink::Open(
      96000, [&notices](const std::string& n) { notices.push_back(n); }, card.Factory(),
      FastTiming()));
}

// The producer's side of a run: ask for room, write that much of a tone.
size_t Produce(host::AudioSink& sink, size_t want = 480) {
  const std::vector<float> tone(want, 0.25f);
  const size_t n = sink.WaitForRoom(want);
  sink.Write(tone.data(), n);
  return n;
}

// The producer's side for `time` of wall time, no device taking anything meanwhile: how many
// samples it was let make.
size_t ProduceFor(host::AudioSink& sink, std::chrono::milliseconds time) {
  const auto start = std::chrono::steady_clock::now();
  size_t produced = 0;
  while (std::chrono::steady_clock::now() - start < time) produced += Produce(sink);
  return produced;
}

TEST(SdlAudioSinkTest, AnUnpluggedDeviceIsToldTheRunGoesOnAndTheDefaultDeviceIsToldWhenBack) {
  FakeCard card;
  std::vector<std::string> notices;
  auto sink = OpenOn(card, notices);
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 10; ++i) {
    Produce(*sink);
    EXPECT_NEAR(card.Pull(480)[0], 0.25f, 1e-6);
  }
  EXPECT_TRUE(sink->Playing());
  // Unplugged, and no device to be had for a while.
  card.state.lost = true;
  card.state.refuseOpens = 1000;
  const size_t produced = ProduceFor(*sink, std::chrono::milliseconds(300));
  EXPECT_FALSE(sink->Playing());
  EXPECT_EQ(card.state.closes.load(), 1);
  EXPECT_EQ(notices, (std::vector<std::string>{host::SdlAudioSink::kDeviceFailedNotice}));
  // Meanwhile the run kept real time: about 300 ms of sound taken (and dropped), not more.
  EXPECT_GT(produced, 96000u * 2 / 10);
  EXPECT_LT(produced, 96000u * 5 / 10);
  // Back: the sound goes to it again, and once it has played for a while the user is told so,
  // once, though every retry that failed was told nothing.
  card.state.refuseOpens = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline && notices.size() < 2) {
    Produce(*sink);
    card.Pull(480);
  }
  EXPECT_GE(card.state.opens, 5);
  EXPECT_TRUE(sink->Playing());
  Produce(*sink);
  EXPECT_NEAR(card.Pull(480)[0], 0.25f, 1e-6);
  EXPECT_EQ(notices, (std::vector<std::string>{host::SdlAudioSink::kDeviceFailedNotice,
                                               host::SdlAudioSink::kDeviceBackNotice}));
  // Gone again: news again.
  card.state.lost = true;
  card.state.refuseOpens = 1000;
  ProduceFor(*sink, std::chrono::milliseconds(100));
  EXPECT_FALSE(sink->Playing());
  EXPECT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices.back(), host::SdlAudioSink::kDeviceFailedNotice);
  sink->Close();
}

TEST(SdlAudioSinkTest, AStalledDeviceIsLeftAloneAndTheProducerIsNotHeldUp) {
  FakeCard card;
  std::vector<std::string> notices;
  auto sink = OpenOn(card, notices);
  ASSERT_NE(sink, nullptr);
  // The device stops taking samples: the ring fills, and then the producer would wait forever.
  const size_t produced = ProduceFor(*sink, std::chrono::milliseconds(1500));
  // Real time kept all along, less the first stall's wait.
  EXPECT_GT(produced, 96000u * 8 / 10);
  EXPECT_EQ(card.state.closes.load(), 0) << "a stalled device might never let go of a close";
  // Tried again (each one stalls as well), and given up after a few left open.
  EXPECT_GE(card.state.abandons, 2);
  EXPECT_LE(card.state.abandons, 4);
  EXPECT_EQ(notices.size(), 1u);
}

// A stalled device that plays again (its sound server stopped for a while, then continued) is
// closed then, without holding up the run: left open, it held the card, which may take one
// program only, and a place among the few left open, after which the sound never came back.
TEST(SdlAudioSinkTest, AStalledDeviceThatPlaysAgainIsClosedAndTheSoundComesBack) {
  FakeCard card;
  std::vector<std::string> notices;
  auto sink = OpenOn(card, notices);
  ASSERT_NE(sink, nullptr);
  // Every device stalls, until no more are tried.
  ProduceFor(*sink, std::chrono::milliseconds(1500));
  const int abandoned = card.state.abandons;
  ASSERT_GE(abandoned, 2);
  EXPECT_EQ(card.state.closes.load(), 0);
  EXPECT_FALSE(sink->Playing());
  // They call back again, and the sound card takes what it is given.
  card.state.back = true;
  std::vector<float> played;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline &&
         (card.state.closes.load() < abandoned || played.empty() || played[0] != 0.25f ||
          notices.size() < 2)) {
    Produce(*sink);
    played = card.Pull(480);
  }
  EXPECT_EQ(card.state.closes.load(), abandoned);
  EXPECT_TRUE(sink->Playing());
  EXPECT_NEAR(played[0], 0.25f, 1e-6);
  EXPECT_EQ(notices, (std::vector<std::string>{host::SdlAudioSink::kDeviceFailedNotice,
                                               host::SdlAudioSink::kDeviceBackNotice}));
  sink->Close();
  EXPECT_EQ(card.state.closes.load(), abandoned + 1);
}

// A device that takes nothing at first (a sound server slow to start its output) is neither
// waited for nor given up: the run keeps real time, nobody is told, and the sound goes to the
// device once it takes some.
TEST(SdlAudioSinkTest, ADeviceSlowToStartIsNotWaitedForNorGivenUp) {
  FakeCard card;
  std::vector<std::string> notices;
  auto sink = OpenOn(card, notices);
  ASSERT_NE(sink, nullptr);
  const size_t produced = ProduceFor(*sink, std::chrono::milliseconds(250));
  // Held up until the device counted as quiet (100 ms), then in real time.
  EXPECT_GT(produced, 96000u * 10 / 100);
  EXPECT_LT(produced, 96000u * 35 / 100);
  EXPECT_TRUE(sink->Playing());
  EXPECT_EQ(card.state.abandons, 0);
  EXPECT_EQ(card.state.closes.load(), 0);
  EXPECT_TRUE(notices.empty());
  // It starts: what the producer makes from now on reaches it.
  const std::vector<float> later(480, -0.5f);
  for (int i = 0; i < 20; ++i) {
    sink->Write(later.data(), sink->WaitForRoom(later.size()));
    card.Pull(480);
  }
  EXPECT_NEAR(card.Pull(480)[0], -0.5f, 1e-6);
  EXPECT_EQ(card.state.abandons, 0);
  EXPECT_TRUE(notices.empty());
  sink->Close();
  EXPECT_EQ(card.state.closes.load(), 1);
}

// The whole process stopped for a while (Ctrl-Z and fg, the machine asleep): the device could
// not call back either, and is not given up for that time.
TEST(SdlAudioSinkTest, ADeviceIsNotGivenUpForTheTimeTheProcessWasStopped) {
  FakeCard card;
  std::vector<std::string> notices;
  auto sink = OpenOn(card, notices);
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 5; ++i) {
    Produce(*sink);
    card.Pull(480);
  }
  // Neither the producer nor the device runs, for longer than the time to give up.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Produce(*sink);
  EXPECT_TRUE(sink->Playing());
  EXPECT_EQ(card.state.abandons, 0);
  EXPECT_TRUE(notices.empty());
  EXPECT_NEAR(card.Pull(480)[0], 0.25f, 1e-6);
  sink->Close();
  EXPECT_EQ(card.state.closes.load(), 1);
}

// The producer falls behind: the device plays the last value fading out, counts the underrun,
// and plays the sound again as soon as there is some.
TEST(SdlAudioSinkTest, UnderrunsFadeOutAndAreCounted) {
  FakeCard card;
  auto sink = ValueOf(host::SdlAudioSink::Open(96000, nullptr, card.Factory(), FastTiming()));
  ASSERT_NE(sink, nullptr);
  Produce(*sink, 100);
  const std::vector<float> played = card.Pull(400);
  EXPECT_NEAR(played[99], 0.25f, 1e-6);
  EXPECT_LT(played[399], played[100]);
  EXPECT_GT(played[399], 0.0f);
  EXPECT_EQ(sink->Underruns(), 1u);
  for (int i = 0; i < 100; ++i) card.Pull(480);  // a long gap
  EXPECT_EQ(sink->Underruns(), 101u);
  Produce(*sink, 100);
  EXPECT_NEAR(card.Pull(100)[0], 0.25f, 1e-6);
  EXPECT_TRUE(sink->Playing());
}

}  // namespace

namespace {

// A driver that sleeps until there is room, instead of blocking in WaitForRoom: the sink says
// how much room there is and when more is due, and the device's own thread (here, the test
// pulling) wakes it once the room it asked for has come, not before.
TEST(SdlAudioSinkTest, ASleepingProducerIsWokenByTheDeviceOnceItsRoomHasCome) {
  FakeCard card;
  auto sink = ValueOf(host::SdlAudioSink::Open(96000, nullptr, card.Factory(), FastTiming()));
  ASSERT_TRUE(sink);
  const size_t room = sink->Room(false);
  ASSERT_GT(room, 0u);
  std::vector<float> tone(room, 0.25f);
  sink->Write(tone.data(), room);
  EXPECT_EQ(sink->Room(false), 0u);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GT(sink->WhenRoom(sink->Quantum(), false), now) << "full: room is still to come";

  static int wakes = 0;
  wakes = 0;
  ASSERT_TRUE(sink->WakeWhenRoom(
      sink->Quantum(),
      [](void*) {
        ++wakes;
        return true;
      },
      nullptr));
  card.Pull(sink->Quantum() / 2);
  EXPECT_EQ(wakes, 0) << "half the room asked for";
  card.Pull(sink->Quantum());
  EXPECT_EQ(wakes, 1);
  card.Pull(sink->Quantum());
  EXPECT_EQ(wakes, 1) << "once per request";
  EXPECT_GE(sink->Room(false), sink->Quantum());
  // Taken back, a request wakes nobody.
  sink->Write(tone.data(), sink->Room(false));
  sink->WakeWhenRoom(
      sink->Quantum(),
      [](void*) {
        ++wakes;
        return true;
      },
      nullptr);
  sink->WakeWhenRoom(0, nullptr, nullptr);
  card.Pull(2 * sink->Quantum());
  EXPECT_EQ(wakes, 1);

  // A wake that cannot act (the CPU is busy) is called again at the next period, until it is
  // taken; one overtaken by a new request is not put back over it.
  static int refusals = 0;
  refusals = 0;
  sink->Write(tone.data(), sink->Room(false));
  sink->WakeWhenRoom(
      sink->Quantum(),
      [](void*) {
        ++wakes;
        return ++refusals > 2;
      },
      nullptr);
  card.Pull(sink->Quantum());
  card.Pull(1);
  card.Pull(1);
  card.Pull(1);
  EXPECT_EQ(refusals, 3) << "asked again each period until taken";
  EXPECT_EQ(wakes, 4);
  sink->WakeWhenRoom(
      sink->Quantum(),
      [](void* self) {
        ++wakes;
        // As the virtual PC does when it has filled the room: a request of its own.
        static_cast<host::SdlAudioSink*>(self)->WakeWhenRoom(
            1u << 30, [](void*) { return true; }, nullptr);
        return false;
      },
      sink.get());
  card.Pull(1);
  card.Pull(sink->Quantum());
  EXPECT_EQ(wakes, 5) << "the new request stands, the refused one is not put back";
  sink->Close();
}

// The producer fills the room once there is a quantum of it and otherwise sleeps until the
// device wakes it (WakeWhenRoom with the quantum), the way the virtual PC's clock does.
// Whatever the fill it stopped at (short of the target, to let the program run after a key),
// the device, taking a period at a time, wakes it while the ring still holds the next period:
// a wake that came only once less than that was left played milliseconds of fading silence,
// a click at every key.
TEST(SdlAudioSinkTest, TheProducerIsWokenBeforeTheRingRunsDryWhateverItsFill) {
  struct Producer {
    host::SdlAudioSink* sink;
    std::vector<float> tone;
    static bool Wake(void* self) {
      auto* p = static_cast<Producer*>(self);
      const size_t room = p->sink->Room(false);
      if (room >= p->sink->Quantum()) p->sink->Write(p->tone.data(), room);
      p->Sleep();
      return true;
    }
    void Sleep() { sink->WakeWhenRoom(sink->Quantum(), &Producer::Wake, this); }
  };
  FakeCard card;
  auto sink = ValueOf(host::SdlAudioSink::Open(96000, nullptr, card.Factory(), FastTiming()));
  ASSERT_TRUE(sink);
  const size_t target = sink->Room(false);
  Producer producer{sink.get(), std::vector<float>(target, 0.25f)};
  for (size_t fill = 0; fill <= target; fill += 64) {
    SCOPED_TRACE("ring filled with " + std::to_string(fill) + " samples");
    sink->WakeWhenRoom(0, nullptr, nullptr);
    while (sink->Room(false) < target) card.Pull(1);
    const uint64_t before = sink->Underruns();
    sink->Write(producer.tone.data(), fill);
    Producer::Wake(&producer);
    for (int period = 0; period < 8; ++period) card.Pull(host::SdlAudioSink::kDeviceFrames);
    EXPECT_EQ(sink->Underruns(), before);
  }
  sink->Close();
}

}  // namespace
