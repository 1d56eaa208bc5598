// A lock-free ring for one producer and one consumer thread (the audio callback must never
// wait for a lock the producer holds). The producer may be another thread from time to time,
// so long as a lock orders one producing thread after the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace host {

template <typename T>
class SpscRing {
 public:
  // The capacity is rounded up to a power of two.
  explicit SpscRing(size_t capacity) {
    size_t c = 1;
    while (c < capacity) c <<= 1;
    buffer_ = std::make_unique<T[]>(c);
    mask_ = c - 1;
  }

  size_t Capacity() const { return mask_ + 1; }

  // Producer side. Returns how many were stored (fewer than `count` when full).
  size_t Push(const T* items, size_t count) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t n = std::min(count, Capacity() - (head - tail));
    const size_t at = head & mask_;
    const size_t first = std::min(n, Capacity() - at);
    std::copy(items, items + first, buffer_.get() + at);
    std::copy(items + first, items + n, buffer_.get());
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Consumer side. Returns how many were taken (fewer than `count` when empty).
  size_t Pop(T* items, size_t count) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t n = std::min(count, head - tail);
    const size_t at = tail & mask_;
    const size_t first = std::min(n, Capacity() - at);
    std::copy(buffer_.get() + at, buffer_.get() + at + first, items);
    std::copy(buffer_.get(), buffer_.get() + (n - first), items + first);
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Items held; exact on either side for what that side has done, a snapshot otherwise.
  size_t Size() const {
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t head = head_.load(std::memory_order_acquire);
    return head - tail;
  }

 private:
  std::unique_ptr<T[]> buffer_;
  size_t mask_ = 0;
  alignas(64) std::atomic<size_t> head_{0};  // next slot to write; the producer's
  alignas(64) std::atomic<size_t> tail_{0};  // next slot to read; the consumer's
};

}  // namespace host
