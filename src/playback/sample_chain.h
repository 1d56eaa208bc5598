// The sound in memory: a chain of fixed-size heap blocks, linked both ways, filled once from
// the sound file at start; and the place in it that the tick handlers move.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "machine/machine.h"
#include "runtime/far_ptr.h"
#include "runtime/pstring.h"

namespace playback {

inline constexpr uint16_t kBlockCapacity = 32767;  // the largest positive 16-bit number

#pragma pack(push, 1)
struct SampleBlock {
  runtime::Ptr<SampleBlock> prev;  // nil in the first block
  uint8_t data[kBlockCapacity];    // file bytes + 1 (mod 256), in file order
  uint16_t count;                  // samples held, 0 ... 32767
  runtime::Ptr<SampleBlock> next;  // nil in the last block
};
#pragma pack(pop)
static_assert(sizeof(SampleBlock) == 32777, "a block is its data plus 10 bytes of links and count");

using BlockPtr = runtime::Ptr<SampleBlock>;

// A block's fields, read in far memory (the tick handlers read nothing else).
inline uint16_t BlockCount(BlockPtr block) {
  return machine::PeekWord(
      block.address.segment,
      static_cast<uint16_t>(block.address.offset + offsetof(SampleBlock, count)));
}
inline uint8_t BlockSample(BlockPtr block, uint16_t index) {
  return machine::PeekByte(
      block.address.segment,
      static_cast<uint16_t>(block.address.offset + offsetof(SampleBlock, data) + index));
}
inline BlockPtr NextBlock(BlockPtr block) {
  return runtime::LoadField<BlockPtr>(block, offsetof(SampleBlock, next));
}
inline BlockPtr PrevBlock(BlockPtr block) {
  return runtime::LoadField<BlockPtr>(block, offsetof(SampleBlock, prev));
}

struct SampleChainEnds {
  BlockPtr first;
  BlockPtr last;
};
// Built once by LoadSampleFile, read-only afterwards.
extern SampleChainEnds SampleChain;

// The block being played and the tick within it: two ticks a sample, 1 ... 2 x count (0 in an
// empty block entered backwards). Only the installed tick handler moves it once playback runs.
struct PlayPositionState {
  machine::Shared<BlockPtr> block;
  machine::Shared<uint16_t> tick;
};
extern PlayPositionState PlayPosition;

enum LoadResult : uint8_t {
  LoadOk = 0,
  LoadNoMemory = 1,
  LoadOpenError = 2,
};

// What the loader shows while it reads. The screens are the application's, a layer above this
// one, so the caller hands them in.
struct LoadView {
  // The file is open and fits: the screen behind the progress, with its empty progress row.
  void (*begin)(int32_t size);
  // Block `cell` of the file (1, 2, ...) is in memory.
  void (*blockLoaded)(uint8_t cell);
  // The load ends after `begin`; `complete` is false when a block could not be allocated.
  void (*end)(bool complete);
};

// Reads the whole file into the chain, showing its progress through `view`. The open and the
// memory test come before anything is drawn.
LoadResult LoadSampleFile(const runtime::PString& name, const LoadView& view);

// The largest file LoadSampleFile would take with the heap as it stands: the memory test's
// bound or the blocks that can really be allocated, whichever is less; -1 when not even the
// first block fits. Measured by allocating; the heap is as it was afterwards.
int32_t LargestLoadableSize();

}  // namespace playback
