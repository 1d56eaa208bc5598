// A pointer as the program's records store it: a 4-byte far address (offset, then segment), so
// that records keep the sizes they have on DOS whatever the host's pointer width.
#pragma once

#include "machine/machine.h"

namespace runtime {

template <typename T>
struct Ptr {
  machine::FarPtr address;

  static Ptr Nil() { return Ptr{machine::kNullFar}; }
  static Ptr To(const T* pointer) {
    return Ptr{pointer == nullptr ? machine::kNullFar : machine::FarFromNear(pointer)};
  }
  bool IsNil() const { return address == machine::kNullFar; }
  T* Get() const { return IsNil() ? nullptr : static_cast<T*>(machine::NearFromFar(address)); }
  T* operator->() const { return Get(); }
  bool operator==(const Ptr& other) const { return address == other.address; }
};

}  // namespace runtime
