#include "playback/sample_chain.h"

#include "runtime/heap.h"
#include "runtime/system.h"

namespace playback {

SampleChainEnds SampleChain{BlockPtr::Nil(), BlockPtr::Nil()};
PlayPositionState PlayPosition;

namespace {

BlockPtr AllocateBlock() { return BlockPtr{runtime::HeapAllocate(sizeof(SampleBlock))}; }

void SetPrev(BlockPtr block, BlockPtr prev) {
  runtime::StoreField(block, offsetof(SampleBlock, prev), prev);
}
void SetNext(BlockPtr block, BlockPtr next) {
  runtime::StoreField(block, offsetof(SampleBlock, next), next);
}

// The tick handlers write the stored bytes as they are; the +1 happens here, once, in pieces
// through a buffer of our own.
void AddOneToSamples(BlockPtr block) {
  constexpr uint16_t kPiece = 128;
  uint8_t piece[kPiece];
  for (uint16_t at = 0; at < kBlockCapacity;) {
    const uint16_t left = static_cast<uint16_t>(kBlockCapacity - at);
    const uint16_t n = left < kPiece ? left : kPiece;
    const machine::FarPtr where = block.At(static_cast<uint16_t>(offsetof(SampleBlock, data) + at));
    machine::CopyFromFar(piece, where, n);
    for (uint16_t i = 0; i < n; ++i) piece[i] = static_cast<uint8_t>(piece[i] + 1);
    machine::CopyToFar(where, piece, n);
    at = static_cast<uint16_t>(at + n);
  }
}

// The size query, reads and close have no result of their own: a failure is a fatal stop.
void CheckDos(uint16_t error) {
  if (error != machine::kDosOk) runtime::RunError(error);
}

}  // namespace

int32_t LargestLoadableSize() {
  const runtime::HeapMark mark = runtime::HeapGetMark();
  int32_t largest = -1;
  if (!AllocateBlock().IsNil()) {
    // As the loader tests it: strictly less than the free memory once the first block is taken.
    const int32_t byTest = static_cast<int32_t>(runtime::HeapTotalFree()) - 1;
    // A file of S bytes needs S div capacity + 1 blocks.
    int32_t blocks = 1;
    while (!AllocateBlock().IsNil()) ++blocks;
    const int32_t byBlocks = blocks * int32_t{kBlockCapacity} - 1;
    largest = byTest < byBlocks ? byTest : byBlocks;
  }
  runtime::HeapRelease(mark);
  return largest;
}

LoadResult LoadSampleFile(const runtime::PString& name, const LoadView& view) {
  const runtime::PString path = name;

  BlockPtr block = AllocateBlock();
  if (block.IsNil()) return LoadNoMemory;
  SampleChain.first = block;
  SetPrev(block, BlockPtr::Nil());

  // Read access is all the loader needs; asking for more would refuse read-only files.
  uint16_t handle = 0;
  if (machine::FileOpen(path.text, path.length, machine::kReadOnly, handle) != machine::kDosOk) {
    return LoadOpenError;
  }
  int32_t size = 0;
  CheckDos(machine::FileSize(handle, size));

  // Strictly greater: a file as large as the free memory does not fit with its block headers.
  if (!(static_cast<int32_t>(runtime::HeapTotalFree()) > size)) return LoadNoMemory;

  view.begin(size);

  int32_t remaining = size;
  uint8_t cell = 1;
  while (remaining >= 0) {
    const uint16_t n =
        remaining > kBlockCapacity ? kBlockCapacity : static_cast<uint16_t>(remaining);
    if (n != 0) {
      uint16_t got = 0;
      CheckDos(machine::FileRead(handle, block.At(offsetof(SampleBlock, data)), n, got));
      if (got != n) runtime::RunError(runtime::kErrorShortRead);
    }
    view.blockLoaded(cell);
    ++cell;
    // The whole capacity is done, whatever was read: bytes past `count` are never played.
    AddOneToSamples(block);
    runtime::StoreField(block, offsetof(SampleBlock, count), n);
    remaining -= kBlockCapacity;
    if (remaining >= 0) {
      const BlockPtr fresh = AllocateBlock();
      if (fresh.IsNil()) {
        // The chain needs more than the file's size in heap, so this can happen after the
        // memory test passed, with the screen already drawn.
        SetNext(block, BlockPtr::Nil());
        SampleChain.last = block;
        CheckDos(machine::FileClose(handle));
        view.end(false);
        return LoadNoMemory;
      }
      SetNext(block, fresh);
      SetPrev(fresh, block);
      block = fresh;
    }
  }
  SetNext(block, BlockPtr::Nil());
  SampleChain.last = block;

  CheckDos(machine::FileClose(handle));
  view.end(true);
  return LoadOk;
}

}  // namespace playback
