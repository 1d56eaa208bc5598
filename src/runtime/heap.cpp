#include "runtime/heap.h"

#include "machine/machine.h"
#include "runtime/system.h"

namespace runtime {
namespace {

constexpr uint32_t kGranule = 8;

// A free piece stores its own link and size in its first bytes, so it must hold at least 8.
struct FreePiece {
  uint32_t next;  // arena offset of the next free piece (in address order), kNone at the end
  uint32_t size;
};
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint16_t gSegment = 0;  // where the arena starts (offset 0)
uint32_t gSize = 0;
uint32_t gTop = 0;           // offset of the untouched part
uint32_t gFreeList = kNone;  // pieces below gTop, sorted by address

uint32_t Round(uint32_t size) { return (size + kGranule - 1) & ~(kGranule - 1); }

// An arena offset as segment:offset with the offset below 16, so that a block of up to 64 KB
// from there lies in one segment.
machine::FarPtr Address(uint32_t offset) {
  return machine::FarPtr{static_cast<uint16_t>(offset & 0xF),
                         static_cast<uint16_t>(gSegment + (offset >> 4))};
}
uint32_t ArenaOffset(machine::FarPtr address) {
  return (uint32_t{static_cast<uint16_t>(address.segment - gSegment)} << 4) + address.offset;
}

FreePiece PieceAt(uint32_t offset) {
  FreePiece piece;
  machine::CopyFromFar(&piece, Address(offset), sizeof piece);
  return piece;
}
void PutPiece(uint32_t offset, uint32_t next, uint32_t size) {
  const FreePiece piece{next, size};
  machine::CopyToFar(Address(offset), &piece, sizeof piece);
}
uint32_t NextOf(uint32_t offset) { return PieceAt(offset).next; }
uint32_t SizeOf(uint32_t offset) { return PieceAt(offset).size; }

// The list's links: the head, or the `next` field of the piece before. `previous` kNone is the
// head.
uint32_t LinkAfter(uint32_t previous) { return previous == kNone ? gFreeList : NextOf(previous); }
void SetLinkAfter(uint32_t previous, uint32_t target) {
  if (previous == kNone) {
    gFreeList = target;
  } else {
    PutPiece(previous, target, SizeOf(previous));
  }
}

}  // namespace

void HeapStart() {
  const machine::HeapArena arena = machine::GetHeapArena();
  // The arena starts paragraph-aligned; keep the granule alignment of every block.
  gSegment = arena.segment;
  gSize = arena.size & ~(kGranule - 1);
  gTop = 0;
  gFreeList = kNone;
}

machine::FarPtr HeapAllocate(uint16_t requested) {
  if (requested == 0) return machine::kNullFar;
  const uint32_t size = Round(requested);
  // First fit in the free list, taking the piece's low end.
  uint32_t previous = kNone;
  for (uint32_t offset = gFreeList; offset != kNone; previous = offset, offset = NextOf(offset)) {
    const FreePiece piece = PieceAt(offset);
    if (piece.size >= size) {
      if (piece.size == size) {
        SetLinkAfter(previous, piece.next);
      } else {
        PutPiece(offset + size, piece.next, piece.size - size);
        SetLinkAfter(previous, offset + size);
      }
      return Address(offset);
    }
  }
  if (gSize - gTop < size) return machine::kNullFar;
  const uint32_t block = gTop;
  gTop += size;
  return Address(block);
}

machine::FarPtr HeapNew(uint16_t size) {
  const machine::FarPtr block = HeapAllocate(size);
  if (block == machine::kNullFar) RunError(kErrorHeapOverflow);
  return block;
}

void HeapFree(machine::FarPtr block, uint16_t requested) {
  if (block == machine::kNullFar || requested == 0) return;
  uint32_t offset = ArenaOffset(block);
  uint32_t size = Round(requested);
  // Insert in address order, merging with the neighbours.
  uint32_t previous = kNone;
  uint32_t next = gFreeList;
  while (next != kNone && next < offset) {
    previous = next;
    next = NextOf(next);
  }
  if (next != kNone && offset + size == next) {
    const FreePiece following = PieceAt(next);
    size += following.size;
    next = following.next;
  }
  if (previous != kNone && previous + SizeOf(previous) == offset) {
    size += SizeOf(previous);
    offset = previous;
    PutPiece(offset, next, size);
  } else {
    PutPiece(offset, next, size);
    SetLinkAfter(previous, offset);
  }
  // A piece that reaches the top goes back to the untouched part.
  if (offset + size == gTop) {
    gTop = offset;
    uint32_t before = kNone;
    while (LinkAfter(before) != offset) before = LinkAfter(before);
    SetLinkAfter(before, kNone);
  }
}

uint32_t HeapTotalFree() {
  uint32_t total = gSize - gTop;
  for (uint32_t p = gFreeList; p != kNone; p = NextOf(p)) total += SizeOf(p);
  return total;
}

uint32_t HeapLargestFree() {
  uint32_t largest = gSize - gTop;
  for (uint32_t p = gFreeList; p != kNone; p = NextOf(p)) {
    if (SizeOf(p) > largest) largest = SizeOf(p);
  }
  return largest;
}

HeapMark HeapGetMark() { return HeapMark{gTop}; }

void HeapRelease(HeapMark mark) {
  if (mark.top > gTop) return;
  gTop = mark.top;
  // Free pieces above the mark are part of the untouched top again; the one that straddles it
  // is cut there.
  uint32_t previous = kNone;
  for (uint32_t p = gFreeList; p != kNone && p < gTop; previous = p, p = NextOf(p)) {
    const FreePiece piece = PieceAt(p);
    if (p + piece.size > gTop) PutPiece(p, piece.next, gTop - p);
  }
  SetLinkAfter(previous, kNone);
  // The piece right under the new top merges into it.
  if (previous != kNone && previous + SizeOf(previous) == gTop) {
    gTop = previous;
    uint32_t before = kNone;
    while (LinkAfter(before) != previous) before = LinkAfter(before);
    SetLinkAfter(before, kNone);
  }
}

}  // namespace runtime
