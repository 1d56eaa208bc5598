#include "vpc/chips/keyboard_controller.h"

#include <gtest/gtest.h>

#include "vpc/chips/pic.h"

namespace vpc {
namespace {

TEST(KeyboardController, EveryByteShowsAtOnceAndRaisesIrq1) {
  Pic pic;
  KeyboardController kbc;
  kbc.SetIrqCallback([](void* p) { static_cast<Pic*>(p)->Raise(1); }, &pic);
  // A press and release of A, then of the grey Up arrow, then a repeated byte.
  const uint8_t bytes[] = {0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8, 0x39, 0x39};
  uint64_t n = 0;
  for (uint8_t b : bytes) {
    SCOPED_TRACE(static_cast<int>(b));
    kbc.Receive(b);
    ++n;
    EXPECT_EQ(kbc.Data(), b);
    EXPECT_EQ(kbc.Arrivals(), n);
    EXPECT_EQ(kbc.Status() & 0x01, 0x01);
    EXPECT_EQ(pic.Pending(), 1);
    pic.Acknowledge(1);
    EXPECT_EQ(kbc.Read(0x60), b);  // the handler reads the port
    EXPECT_EQ(kbc.Read(0x64) & 0x01, 0x00);
    EXPECT_EQ(kbc.Data(), b);  // and the byte stays for the program's poll
    pic.Write(0x20, 0x20);
  }
}

TEST(KeyboardController, MaskedIrq1StillShowsTheKey) {
  Pic pic;
  KeyboardController kbc;
  kbc.SetIrqCallback([](void* p) { static_cast<Pic*>(p)->Raise(1); }, &pic);
  pic.Write(0x21, 0xFE);
  kbc.Receive(0x01);
  EXPECT_EQ(kbc.Data(), 0x01);
  EXPECT_EQ(pic.Pending(), -1);
}

TEST(KeyboardController, WithoutCallbackAndCommandsAreHarmless) {
  KeyboardController kbc;
  EXPECT_EQ(kbc.Arrivals(), 0u);
  EXPECT_EQ(kbc.Status() & 0x01, 0x00);
  kbc.Write(0x64, 0xAE);
  kbc.Write(0x60, 0xED);
  kbc.Receive(0x1C);
  EXPECT_EQ(kbc.Read(0x60), 0x1C);
}

}  // namespace
}  // namespace vpc
