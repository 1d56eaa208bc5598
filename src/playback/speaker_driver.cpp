#include "playback/speaker_driver.h"

#include "machine/ports.h"
#include "playback/sample_chain.h"

namespace playback {

uint16_t TickDivisor = kDefaultTickDivisor;
uint16_t Volume = 0;
machine::Shared<uint8_t> SoundOn{1};

namespace port = machine::port;

void WritePort(uint16_t port, uint8_t value) { machine::OutPort(port, value); }

void SetTickDivisor(uint16_t divisor) {
  WritePort(port::kTimerControl, 0x36);
  WritePort(port::kTimer0, machine::Low(divisor));
  WritePort(port::kTimer0, machine::High(divisor));
}

void PrepareSpeakerChannel() {
  WritePort(port::kTimerControl, 0xB6);
  // The two zero bytes complete the two-byte count the control word announced.
  WritePort(port::kTimer2, 0x00);
  WritePort(port::kTimer2, 0x00);
  WritePort(port::kSpeakerControl,
            static_cast<uint8_t>(machine::InPort(port::kSpeakerControl) | 0x03));
  // From here on every single byte to port 42h is a whole count: mode 0, low byte only.
  WritePort(port::kTimerControl, 0x90);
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

// The count of a tick's pulse: the sample of `tick` in `block` (whose count is `n`). A block whose
// count is 0 has no sample for the one tick a handler spends in it. Writing nothing would leave
// the output high for the whole tick, the level of the shortest pulse, which in a sound around
// its middle is a spike one tick wide: a click at every loop of a file whose size is a multiple
// of 32767. So that tick plays the first sample of the chain once more. Only the last block can
// be empty, and the first sample is its neighbour both ways: forwards the one that comes next,
// backwards the one just played. A chain that is one empty block (an empty file) has no sample
// at all, and nothing is written. (Inlined: it is on every tick's way.)
[[gnu::always_inline]] inline void WriteTickSample(BlockPtr block, uint16_t n, uint16_t tick) {
  if (n != 0) {
    WritePort(port::kTimer2, BlockSample(block, static_cast<uint16_t>(tick - 1) / 2));
    return;
  }
  const BlockPtr first = SampleChain.first;
  if (BlockCount(first) != 0) WritePort(port::kTimer2, BlockSample(first, 0));
}

void ForwardTick() {
  const BlockPtr block = PlayPosition.block.Load();
  const uint16_t tick = PlayPosition.tick.Load();
  const uint16_t n = BlockCount(block);
  WriteTickSample(block, n, tick);
  if (tick < static_cast<uint16_t>(2 * n)) {
    PlayPosition.tick.Store(static_cast<uint16_t>(tick + 1));
  } else {
    const BlockPtr next = NextBlock(block);
    PlayPosition.block.Store(next.IsNil() ? SampleChain.first : next);
    PlayPosition.tick.Store(1);
  }
  WritePort(port::kPicCommand, port::kEndOfInterrupt);
}

void BackwardTick() {
  const BlockPtr block = PlayPosition.block.Load();
  const uint16_t tick = PlayPosition.tick.Load();
  WriteTickSample(block, BlockCount(block), tick);
  if (tick > 1) {
    PlayPosition.tick.Store(static_cast<uint16_t>(tick - 1));
  } else {
    const BlockPtr prev = PrevBlock(block);
    const BlockPtr entered = prev.IsNil() ? SampleChain.last : prev;
    PlayPosition.block.Store(entered);
    // An empty block is entered with tick 0 and left on the next tick.
    PlayPosition.tick.Store(static_cast<uint16_t>(2 * BlockCount(entered)));
  }
  WritePort(port::kPicCommand, port::kEndOfInterrupt);
}

}  // namespace playback
