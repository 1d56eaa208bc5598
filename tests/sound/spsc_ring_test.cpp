#include "host/audio/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using host::SpscRing;

TEST(SpscRingTest, FillsToCapacityAndWrapsInOrder) {
  SpscRing<int> ring(6);  // rounds up to 8
  ASSERT_EQ(ring.Capacity(), 8u);
  int out[8] = {};
  EXPECT_EQ(ring.Pop(out, 3), 0u);
  const int a[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ring.Push(a, 5), 5u);
  ASSERT_EQ(ring.Pop(out, 3), 3u);  // 1 2 3; head at 5, tail at 3
  const int b[] = {6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ring.Push(b, 7), 6u);  // only 6 free; this one wraps
  EXPECT_EQ(ring.Size(), 8u);
  EXPECT_EQ(ring.Push(b, 1), 0u);
  ASSERT_EQ(ring.Pop(out, 8), 8u);
  const std::vector<int> expected = {4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(std::vector<int>(out, out + 8), expected);
  EXPECT_EQ(ring.Size(), 0u);
}

TEST(SpscRingTest, TwoThreadsLoseAndReorderNothing) {
  constexpr uint32_t kCount = 1 << 20;
  SpscRing<uint32_t> ring(256);
  std::thread producer([&] {
    uint32_t next = 0;
    uint32_t chunk[37];
    size_t size = 1;
    while (next < kCount) {
      size = size % 37 + 1;  // chunk sizes that do not divide the ring
      size_t n = 0;
      while (n < size && next + n < kCount) {
        chunk[n] = next + uint32_t(n);
        ++n;
      }
      size_t pushed = 0;
      while (pushed < n) {
        pushed += ring.Push(chunk + pushed, n - pushed);
        if (pushed < n) std::this_thread::yield();
      }
      next += uint32_t(n);
    }
  });
  uint32_t expected = 0;
  uint32_t mismatches = 0;
  uint32_t chunk[53];
  size_t size = 1;
  while (expected < kCount) {
    size = size % 53 + 1;
    const size_t got = ring.Pop(chunk, size);
    if (got == 0) std::this_thread::yield();
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] != expected) ++mismatches;
      ++expected;
    }
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(expected, kCount);
  EXPECT_EQ(ring.Size(), 0u);
}

}  // namespace
