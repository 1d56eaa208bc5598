// The routines the compiler may call on its own even in freestanding code (a large structure
// copied or cleared), with the library's names and meanings. Near pointers: offsets in DS.
// Compiled with -fno-tree-loop-distribute-patterns, so that these loops do not become calls to
// themselves.
#include <stddef.h>
#include <stdint.h>

#include "dos/dos_runtime.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  while (count-- != 0) *to++ = *from++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  if (to < from) {
    while (count-- != 0) *to++ = *from++;
  } else {
    to += count;
    from += count;
    while (count-- != 0) *--to = *--from;
  }
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  while (count-- != 0) *to++ = static_cast<uint8_t>(value);
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (; count != 0; --count, ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

// A pure virtual function called: the program has none; a build that gets one ends here.
void __cxa_pure_virtual() { dos_exit(0xFF); }

}  // extern "C"
