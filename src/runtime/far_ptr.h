// A pointer as the program's records store it: a 4-byte far address (offset, then segment), so
// that records keep the sizes they have on DOS whatever the host's pointer width.
//
// Records live on the heap, beyond the program's own data, and are reached by segment and
// offset only: a whole record is copied in or out, or one field at its offset. The heap gives
// every block an offset below 16, so any field of a record up to 64 KB lies in its segment.
#pragma once

#include <stddef.h>

#include "machine/machine.h"

namespace runtime {

template <typename T>
struct Ptr {
  machine::FarPtr address;

  static Ptr Nil() { return Ptr{machine::kNullFar}; }
  bool IsNil() const { return address == machine::kNullFar; }
  bool operator==(const Ptr& other) const { return address == other.address; }
  // The address `offset` bytes into the record.
  machine::FarPtr At(uint16_t offset) const {
    return machine::FarPtr{static_cast<uint16_t>(address.offset + offset), address.segment};
  }
};

// The whole record.
template <typename T>
T Load(Ptr<T> record) {
  T value;
  machine::CopyFromFar(&value, record.address, sizeof(T));
  return value;
}
template <typename T>
void Store(Ptr<T> record, const T& value) {
  machine::CopyToFar(record.address, &value, sizeof(T));
}

// One field of type F at `offset` (offsetof) in the record.
template <typename F, typename T>
F LoadField(Ptr<T> record, size_t offset) {
  F value;
  machine::CopyFromFar(&value, record.At(static_cast<uint16_t>(offset)), sizeof(F));
  return value;
}
template <typename F, typename T>
void StoreField(Ptr<T> record, size_t offset, const F& value) {
  machine::CopyToFar(record.At(static_cast<uint16_t>(offset)), &value, sizeof(F));
}

}  // namespace runtime
