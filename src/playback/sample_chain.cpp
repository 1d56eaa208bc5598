#include "playback/sample_chain.h"

#include "app/main_screen.h"
#include "runtime/heap.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace playback {

SampleChainEnds SampleChain{BlockPtr::Nil(), BlockPtr::Nil()};
PlayPositionState PlayPosition;

namespace {

constexpr uint8_t kProgressRow = 6;
constexpr uint8_t kEmptyCellAttr = 0x1F;
constexpr uint8_t kFullCellAttr = 0x0F;

BlockPtr AllocateBlock() { return BlockPtr{runtime::HeapAllocate(sizeof(SampleBlock))}; }

void SetPrev(BlockPtr block, BlockPtr prev) { runtime::StoreField(block, offsetof(SampleBlock, prev), prev); }
void SetNext(BlockPtr block, BlockPtr next) { runtime::StoreField(block, offsetof(SampleBlock, next), next); }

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

uint8_t OpenLoadingWindow(int32_t size) {
  const uint32_t fullBlocks = static_cast<uint32_t>(size) / kBlockCapacity;
  const uint8_t a = static_cast<uint8_t>(fullBlocks / 2);
  screen::OpenWindow(static_cast<uint8_t>(30 - a), 4, static_cast<uint8_t>(45 + a), 7, 9, 15, 1,
                     runtime::PStr("Loading"), screen::kStandardFrame);
  for (uint32_t k = 1; k <= fullBlocks + 1; ++k) {
    screen::PutText(static_cast<uint8_t>(36 - a + k), kProgressRow, kEmptyCellAttr,
                    runtime::PChar('\xB1'));
  }
  return a;
}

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

LoadResult LoadSampleFile(const runtime::PString& name) {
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

  screen::SetCursorShape(screen::kCursorHidden);
  app::DrawMainScreen();
  const uint8_t a = OpenLoadingWindow(size);

  int32_t remaining = size;
  uint8_t cell = 1;
  while (remaining >= 0) {
    const uint16_t n = remaining > kBlockCapacity ? kBlockCapacity : static_cast<uint16_t>(remaining);
    if (n != 0) {
      uint16_t got = 0;
      CheckDos(machine::FileRead(handle, block.At(offsetof(SampleBlock, data)), n, got));
      if (got != n) runtime::RunError(runtime::kErrorShortRead);
    }
    screen::PutText(static_cast<uint8_t>(36 - a + cell), kProgressRow, kFullCellAttr,
                    runtime::PChar('\xDB'));
    ++cell;
    // The whole capacity is done, whatever was read: bytes past `count` are never played.
    AddOneToSamples(block);
    runtime::StoreField(block, offsetof(SampleBlock, count), n);
    remaining -= kBlockCapacity;
    if (remaining >= 0) {
      const BlockPtr fresh = AllocateBlock();
      if (fresh.IsNil()) {
        // The chain needs more than the file's size in heap, so this can happen after the
        // memory test passed. The main screen is already drawn: give the user's console back
        // with a mode set before the start-up message is printed.
        SetNext(block, BlockPtr::Nil());
        SampleChain.last = block;
        CheckDos(machine::FileClose(handle));
        screen::CloseWindow();
        screen::SetVideoMode(3);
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
  screen::CloseWindow();
  return LoadOk;
}

}  // namespace playback
