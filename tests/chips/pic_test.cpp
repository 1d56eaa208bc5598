#include "vpc/chips/pic.h"

#include <gtest/gtest.h>

namespace vpc {
namespace {

// Runs the CPU side: takes the pending IRQ, if any.
int Take(Pic& pic) {
  const int irq = pic.Pending();
  if (irq >= 0) pic.Acknowledge(irq);
  return irq;
}

TEST(Pic, PowerOnAsTheBiosLeavesIt) {
  Pic pic;
  EXPECT_EQ(pic.Read(0x21), 0xB8);
  EXPECT_EQ(pic.Vector(0), 0x08);
  EXPECT_EQ(pic.Vector(1), 0x09);
  EXPECT_EQ(pic.Pending(), -1);
}

TEST(Pic, TimerHasPriorityOverKeyboard) {
  Pic pic;
  pic.Raise(1);
  pic.Raise(0);
  EXPECT_EQ(pic.Irr(), 0x03);
  EXPECT_EQ(Take(pic), 0);
  EXPECT_EQ(pic.Pending(), -1);  // IRQ 1 waits while IRQ 0 is in service
  pic.Write(0x20, 0x20);
  EXPECT_EQ(Take(pic), 1);
  pic.Write(0x20, 0x20);
  EXPECT_EQ(pic.Isr(), 0);
}

TEST(Pic, TimerInterruptsTheKeyboardHandler) {
  Pic pic;
  pic.Raise(1);
  EXPECT_EQ(Take(pic), 1);
  pic.Raise(0);
  EXPECT_EQ(Take(pic), 0);
  EXPECT_EQ(pic.Isr(), 0x03);
  pic.Write(0x20, 0x20);  // non-specific EOI clears the highest in service: IRQ 0
  EXPECT_EQ(pic.Isr(), 0x02);
  pic.Write(0x20, 0x61);  // specific EOI for IRQ 1
  EXPECT_EQ(pic.Isr(), 0x00);
}

TEST(Pic, HandlerWithoutEoiShutsOutItsLevelAndLowerOnes) {
  Pic pic;
  pic.Raise(0);
  EXPECT_EQ(Take(pic), 0);
  // No EOI: further ticks and keys stay requested.
  for (int i = 0; i < 3; ++i) pic.Raise(0);
  pic.Raise(1);
  EXPECT_EQ(pic.Pending(), -1);
  EXPECT_EQ(pic.Irr(), 0x03);  // repeated raises collapse into one request
  pic.Write(0x20, 0x20);
  EXPECT_EQ(Take(pic), 0);
  EXPECT_EQ(pic.Pending(), -1);
}

TEST(Pic, MaskHoldsRequestsBack) {
  struct Case {
    uint8_t mask;
    uint8_t raised;
    int pending;
  };
  const Case cases[] = {{0x00, 0x03, 0},  {0x01, 0x03, 1}, {0x02, 0x02, -1},
                        {0x03, 0x03, -1}, {0xFC, 0x03, 0}, {0x02, 0x03, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mask));
    Pic pic;
    pic.Write(0x21, c.mask);
    EXPECT_EQ(pic.Read(0x21), c.mask);
    EXPECT_EQ(pic.Imr(), c.mask);
    for (int irq = 0; irq < 8; ++irq) {
      if (c.raised & (1 << irq)) pic.Raise(irq);
    }
    EXPECT_EQ(pic.Pending(), c.pending);
  }
  // Unmasking lets a held request in.
  Pic pic;
  pic.Write(0x21, 0x02);
  pic.Raise(1);
  EXPECT_EQ(pic.Pending(), -1);
  pic.Write(0x21, 0x00);
  EXPECT_EQ(pic.Pending(), 1);
}

TEST(Pic, Ocw3SelectsIrrOrIsr) {
  Pic pic;
  pic.Raise(0);
  pic.Raise(1);
  pic.Acknowledge(0);
  EXPECT_EQ(pic.Read(0x20), 0x02);  // IRR by default
  pic.Write(0x20, 0x0B);
  EXPECT_EQ(pic.Read(0x20), 0x01);
  pic.Write(0x20, 0x0A);
  EXPECT_EQ(pic.Read(0x20), 0x02);
}

TEST(Pic, InitialisationSequenceIsTolerated) {
  Pic pic;
  pic.Raise(0);
  pic.Acknowledge(0);
  pic.Write(0x20, 0x11);  // ICW1: cascade, ICW4 follows
  pic.Write(0x21, 0x08);  // ICW2: vector base
  pic.Write(0x21, 0x04);  // ICW3
  pic.Write(0x21, 0x01);  // ICW4: 8086 mode
  EXPECT_EQ(pic.Isr(), 0);
  EXPECT_EQ(pic.Imr(), 0);
  pic.Write(0x21, 0xB8);  // now the mask again
  EXPECT_EQ(pic.Imr(), 0xB8);
  EXPECT_EQ(pic.Vector(0), 0x08);
  pic.Raise(1);
  EXPECT_EQ(Take(pic), 1);

  // Single, no ICW4.
  pic.Write(0x20, 0x12);
  pic.Write(0x21, 0x70);
  pic.Write(0x21, 0xFE);
  EXPECT_EQ(pic.Vector(3), 0x73);
  EXPECT_EQ(pic.Imr(), 0xFE);
}

}  // namespace
}  // namespace vpc
