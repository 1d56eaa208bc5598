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

uint8_t* gBase = nullptr;
uint32_t gSize = 0;
uint32_t gTop = 0;           // offset of the untouched part
uint32_t gFreeList = kNone;  // pieces below gTop, sorted by address

uint32_t Round(uint32_t size) { return (size + kGranule - 1) & ~(kGranule - 1); }
FreePiece* PieceAt(uint32_t offset) { return reinterpret_cast<FreePiece*>(gBase + offset); }

}  // namespace

void HeapStart() {
  machine::HeapArena arena = machine::GetHeapArena();
  // The arena starts paragraph-aligned; keep the granule alignment of every block.
  gBase = static_cast<uint8_t*>(arena.base);
  gSize = arena.size & ~(kGranule - 1);
  gTop = 0;
  gFreeList = kNone;
}

void* HeapAllocate(uint16_t requested) {
  if (requested == 0) return nullptr;
  const uint32_t size = Round(requested);
  // First fit in the free list, taking the piece's low end.
  uint32_t* link = &gFreeList;
  while (*link != kNone) {
    FreePiece* piece = PieceAt(*link);
    if (piece->size >= size) {
      const uint32_t offset = *link;
      if (piece->size == size) {
        *link = piece->next;
      } else {
        FreePiece* rest = PieceAt(offset + size);
        rest->next = piece->next;
        rest->size = piece->size - size;
        *link = offset + size;
      }
      return gBase + offset;
    }
    link = &piece->next;
  }
  if (gSize - gTop < size) return nullptr;
  void* block = gBase + gTop;
  gTop += size;
  return block;
}

void* HeapNew(uint16_t size) {
  void* block = HeapAllocate(size);
  if (block == nullptr) RunError(kErrorHeapOverflow);
  return block;
}

void HeapFree(void* block, uint16_t requested) {
  if (block == nullptr || requested == 0) return;
  uint32_t offset = static_cast<uint32_t>(static_cast<uint8_t*>(block) - gBase);
  uint32_t size = Round(requested);
  // Insert in address order, merging with the neighbours.
  uint32_t* link = &gFreeList;
  uint32_t previous = kNone;
  while (*link != kNone && *link < offset) {
    previous = *link;
    link = &PieceAt(*link)->next;
  }
  uint32_t next = *link;
  if (next != kNone && offset + size == next) {
    size += PieceAt(next)->size;
    next = PieceAt(next)->next;
  }
  if (previous != kNone && previous + PieceAt(previous)->size == offset) {
    PieceAt(previous)->size += size;
    PieceAt(previous)->next = next;
    offset = previous;
    size = PieceAt(previous)->size;
  } else {
    FreePiece* piece = PieceAt(offset);
    piece->next = next;
    piece->size = size;
    *link = offset;
  }
  // A piece that reaches the top goes back to the untouched part.
  if (offset + size == gTop) {
    gTop = offset;
    uint32_t* cut = &gFreeList;
    while (*cut != offset) cut = &PieceAt(*cut)->next;
    *cut = kNone;
  }
}

uint32_t HeapTotalFree() {
  uint32_t total = gSize - gTop;
  for (uint32_t p = gFreeList; p != kNone; p = PieceAt(p)->next) total += PieceAt(p)->size;
  return total;
}

uint32_t HeapLargestFree() {
  uint32_t largest = gSize - gTop;
  for (uint32_t p = gFreeList; p != kNone; p = PieceAt(p)->next) {
    if (PieceAt(p)->size > largest) largest = PieceAt(p)->size;
  }
  return largest;
}

HeapMark HeapGetMark() { return HeapMark{gTop}; }

void HeapRelease(HeapMark mark) {
  if (mark.top > gTop) return;
  gTop = mark.top;
  // Free pieces above the mark are part of the untouched top again.
  uint32_t* link = &gFreeList;
  while (*link != kNone && *link < gTop) {
    FreePiece* piece = PieceAt(*link);
    if (*link + piece->size > gTop) piece->size = gTop - *link;
    link = &piece->next;
  }
  *link = kNone;
  // The piece right under the new top merges into it.
  uint32_t* last = nullptr;
  for (uint32_t* l = &gFreeList; *l != kNone; l = &PieceAt(*l)->next) last = l;
  if (last != nullptr && *last + PieceAt(*last)->size == gTop) {
    gTop = *last;
    *last = kNone;
  }
}

}  // namespace runtime
