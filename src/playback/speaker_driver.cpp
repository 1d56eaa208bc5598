#include "playback/speaker_driver.h"

#include "playback/sample_chain.h"

namespace playback {

uint16_t TickDivisor = kDefaultTickDivisor;
uint16_t Volume = 0;
machine::Shared<uint8_t> SoundOn{1};

namespace {

constexpr uint16_t kTimerChannel0 = 0x40;
constexpr uint16_t kTimerChannel2 = 0x42;
constexpr uint16_t kTimerControl = 0x43;
constexpr uint16_t kSpeakerControl = 0x61;
constexpr uint16_t kInterruptCommand = 0x20;

}  // namespace

void WritePort(uint16_t port, uint8_t value) { machine::OutPort(port, value); }

void SetTickDivisor(uint16_t divisor) {
  WritePort(kTimerControl, 0x36);
  WritePort(kTimerChannel0, machine::Low(divisor));
  WritePort(kTimerChannel0, machine::High(divisor));
}

void PrepareSpeakerChannel() {
  WritePort(kTimerControl, 0xB6);
  // The two zero bytes complete the two-byte count the control word announced.
  WritePort(kTimerChannel2, 0x00);
  WritePort(kTimerChannel2, 0x00);
  WritePort(kSpeakerControl, static_cast<uint8_t>(machine::InPort(kSpeakerControl) | 0x03));
  // From here on every single byte to port 42h is a whole count: mode 0, low byte only.
  WritePort(kTimerControl, 0x90);
}

void StartPlayback() {
  PlayPosition.tick.Store(1);
  PlayPosition.block.Store(SampleChain.first);
  SoundOn.Store(1);
  TickDivisor = kDefaultTickDivisor;
  Volume = 0;
  SetTickDivisor(TickDivisor);
  PrepareSpeakerChannel();
}

// A block whose count is 0 has no sample for the one tick a handler spends in it. Nothing is
// written to port 42h then: the last count has run out (or runs out during the tick) and the
// output simply stays at its high level, a flat line, which is silence. Writing any count
// instead would start a pulse that belongs to no sample.

void ForwardTick() {
  const BlockPtr block = PlayPosition.block.Load();
  const uint16_t tick = PlayPosition.tick.Load();
  const uint16_t n = BlockCount(block);
  if (n != 0) WritePort(kTimerChannel2, BlockSample(block, static_cast<uint16_t>(tick - 1) / 2));
  if (tick < static_cast<uint16_t>(2 * n)) {
    PlayPosition.tick.Store(static_cast<uint16_t>(tick + 1));
  } else {
    const BlockPtr next = NextBlock(block);
    PlayPosition.block.Store(next.IsNil() ? SampleChain.first : next);
    PlayPosition.tick.Store(1);
  }
  WritePort(kInterruptCommand, 0x20);
}

void BackwardTick() {
  const BlockPtr block = PlayPosition.block.Load();
  const uint16_t tick = PlayPosition.tick.Load();
  if (BlockCount(block) != 0) WritePort(kTimerChannel2, BlockSample(block, static_cast<uint16_t>(tick - 1) / 2));
  if (tick > 1) {
    PlayPosition.tick.Store(static_cast<uint16_t>(tick - 1));
  } else {
    const BlockPtr prev = PrevBlock(block);
    const BlockPtr entered = prev.IsNil() ? SampleChain.last : prev;
    PlayPosition.block.Store(entered);
    // An empty block is entered with tick 0 and left on the next tick.
    PlayPosition.tick.Store(static_cast<uint16_t>(2 * BlockCount(entered)));
  }
  WritePort(kInterruptCommand, 0x20);
}

}  // namespace playback
