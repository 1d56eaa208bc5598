// The speaker driver: the timer set-up bytes and what the tick handlers write, tick by tick.

#include "playback/speaker_driver.h"
#include "app/loading_window.h"
#include "machine/ports.h"
#include "playback/sample_chain.h"
#include "program_fixture.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace program_test {

namespace port = machine::port;
namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

Writes ProgramWrites(vpc::VirtualPc& pc) {
  Writes writes;
  for (const vpc::PortWrite& w : pc.TakePortWrites()) {
    if (!w.fromInterrupt) writes.emplace_back(w.port, w.value);
  }
  return writes;
}

TEST(SetTickDivisor, WritesControlWordThenLowAndHighByte) {
  vpc::VirtualPc pc(OptionsFor(""));
  const struct {
    uint16_t divisor;
    Writes want;
  } cases[] = {{65, {{0x43, 0x36}, {0x40, 0x41}, {0x40, 0x00}}},
               {165, {{0x43, 0x36}, {0x40, 0xA5}, {0x40, 0x00}}},
               {0, {{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}}}};
  for (const auto& c : cases) {
    pc.RecordPortWrites(true);
    pc.RunAsProgram([&] { playback::SetTickDivisor(c.divisor); });
    EXPECT_EQ(ProgramWrites(pc), c.want) << "divisor " << c.divisor;
  }
}

TEST(StartPlayback, ProgramsBothTimerChannelsAndSwitchesTheSpeakerOn) {
  TempFile file(Pattern(10));
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  uint8_t before = 0;
  pc.RunAsProgram([&] {
    runtime::RuntimeStart();
    screen::InitScreen();
    ASSERT_EQ(playback::LoadSampleFile(runtime::PStr(file.path().c_str()), app::kLoadingWindow),
              playback::LoadOk);
    playback::SoundOn.Store(0);
    playback::TickDivisor = 100;
    playback::Volume = 7;
    before = machine::InPort(port::kSpeakerControl);
  });
  pc.RecordPortWrites(true);
  pc.RunAsProgram([&] { playback::StartPlayback(); });
  const Writes want{{0x43, 0x36},
                    {0x40, 0x41},
                    {0x40, 0x00},  // channel 0 at divisor 65
                    {0x43, 0xB6},
                    {0x42, 0x00},
                    {0x42, 0x00},  // channel 2's two-byte count
                    {0x61, static_cast<uint8_t>(before | 0x03)},
                    {0x43, 0x90}};  // then one-shot, low byte only
  EXPECT_EQ(ProgramWrites(pc), want);
  EXPECT_EQ(playback::SoundOn.Load(), 1);
  EXPECT_EQ(playback::TickDivisor, 65);
  EXPECT_EQ(playback::Volume, 0);
  EXPECT_EQ(playback::PlayPosition.block.Load(), playback::SampleChain.first);
  EXPECT_EQ(playback::PlayPosition.tick.Load(), 1);
}

// Loads the file, starts playback and installs ForwardTick as the start-up does, with the port
// writes recorded from there on.
void StartPlaying(vpc::VirtualPc& pc, const std::string& path) {
  pc.RunAsProgram([&] {
    runtime::RuntimeStart();
    screen::InitScreen();
    ASSERT_EQ(playback::LoadSampleFile(runtime::PStr(path.c_str()), app::kLoadingWindow),
              playback::LoadOk);
    playback::StartPlayback();
    machine::SetVector(0x08, machine::HandlerAddress(playback::ForwardTick));
  });
  pc.RecordPortWrites(true);
}

void Install(vpc::VirtualPc& pc, machine::InterruptHandler handler) {
  pc.RunAsProgram([&] { machine::SetVector(0x08, machine::HandlerAddress(handler)); });
}

TEST(TickHandlers, FirstTicksWriteBytesZeroZeroOne) {
  TempFile file({0x10, 0x20, 0x30, 0x40});
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  StartPlaying(pc, file.path());
  EXPECT_EQ(NextTick(pc), std::optional<uint8_t>(0x11));
  EXPECT_EQ(NextTick(pc), std::optional<uint8_t>(0x11));
  EXPECT_EQ(NextTick(pc), std::optional<uint8_t>(0x21));
}

// The sound as a loop of ticks: every sample twice, and one tick for an empty block, which
// plays the first sample again (its neighbour both ways round the loop), or nothing when the
// file is empty. A handler writes the entry under the position and moves it one entry on
// (forwards) or back (backwards), whichever handler wrote before.
std::vector<std::optional<uint8_t>> TickLoop(const std::vector<uint8_t>& file) {
  std::vector<std::optional<uint8_t>> loop;
  const size_t blocks = file.size() / 32767 + 1;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t begin = b * 32767, end = std::min(file.size(), begin + 32767);
    if (begin == end) {
      loop.push_back(file.empty() ? std::nullopt
                                  : std::optional<uint8_t>(static_cast<uint8_t>(file[0] + 1)));
    }
    for (size_t i = begin; i < end; ++i) {
      loop.push_back(static_cast<uint8_t>(file[i] + 1));
      loop.push_back(static_cast<uint8_t>(file[i] + 1));
    }
  }
  return loop;
}

struct WalkCase {
  size_t size;
  std::string script;  // one letter a tick: F forwards, B backwards
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.size << " bytes, " << c.script; }

class TickWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TickWalk, FollowsTheLoopBothWaysAcrossEveryWrap) {
  const WalkCase& c = GetParam();
  const std::vector<uint8_t> bytes = Pattern(c.size);
  const auto loop = TickLoop(bytes);
  TempFile file(bytes);
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  StartPlaying(pc, file.path());

  long cursor = 0;
  char direction = 'F';
  for (size_t i = 0; i < c.script.size(); ++i) {
    if (c.script[i] != direction) {
      direction = c.script[i];
      Install(pc, direction == 'F' ? playback::ForwardTick : playback::BackwardTick);
      pc.TakePortWrites();
    }
    const long n = static_cast<long>(loop.size());
    const auto want = loop[static_cast<size_t>(((cursor % n) + n) % n)];
    ASSERT_EQ(NextTick(pc), want) << "tick " << i << " (" << direction << "), entry " << cursor;
    cursor += direction == 'F' ? 1 : -1;
  }
}

// From the start: back over the wrap into the last block (an empty one first where there is
// one), forwards over it again, and direction changes on single ticks.
const std::string kScript =
    "FFF"
    "BBBBBBBB"
    "FFFFFFFFFF"
    "BFBFFB"
    "BBBBBBBBBB";

INSTANTIATE_TEST_SUITE_P(
    Chains, TickWalk,
    ::testing::Values(WalkCase{0, kScript},       // one empty block: no sample ever
                      WalkCase{1, kScript},       // one block, one sample
                      WalkCase{3, kScript},       // one block wraps within itself
                      WalkCase{32767, kScript},   // full block, then an empty last block
                      WalkCase{32768, kScript}),  // last block of one sample
    [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

}  // namespace
}  // namespace program_test
