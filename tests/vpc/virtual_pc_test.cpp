// The board: interrupt delivery, the interrupt flag, paced reads and virtual time, as a program
// on it sees them through machine/.
#include "vpc/virtual_pc.h"
#include "machine/ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "machine/machine.h"

namespace {

namespace port = machine::port;

using vpc::Clock;
using vpc::VirtualPc;

std::atomic<int> gTicks{0};
std::atomic<bool> gSendEoi{true};

void CountingTick() {
  gTicks.fetch_add(1);
  machine::OutPort(port::kTimer2, 10);
  if (gSendEoi.load()) machine::OutPort(port::kPicCommand, 0x20);
}

std::unique_ptr<VirtualPc> MakePc() {
  vpc::Options options;
  options.mode = vpc::TimeMode::kVirtual;
  return std::make_unique<VirtualPc>(options);
}

void InstallTicks(uint16_t divisor) {
  machine::OutPort(port::kTimerControl, 0x36);
  machine::OutPort(port::kTimer0, static_cast<uint8_t>(divisor & 0xFF));
  machine::OutPort(port::kTimer0, static_cast<uint8_t>(divisor >> 8));
  machine::OutPort(port::kTimerControl, 0x90);
  machine::SetVector(8, machine::HandlerAddress(CountingTick));
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTicks = 0;
    gSendEoi = true;
    pc = MakePc();
  }
  std::unique_ptr<VirtualPc> pc;
};

TEST_F(BoardTest, TicksRunOnlyWhileTheProgramWaitsAndComeEveryDivisorClocks) {
  pc->StartProgram([] {
    InstallTicks(65);
    for (;;) machine::InPort(port::kKeyboardData);  // the command loop's poll
  });
  pc->WaitUntilIdle();
  EXPECT_EQ(gTicks.load(), 0);
  const Clock start = pc->Now();
  pc->Advance(65 * 1000);
  EXPECT_EQ(pc->Now(), start + 65 * 1000);
  // The new divisor took effect at its write; every 65 clocks from there is one tick.
  EXPECT_NEAR(gTicks.load(), 1000, 1);
}

TEST_F(BoardTest, AHandlerThatSendsNoEndOfInterruptGetsNoFurtherTick) {
  gSendEoi = false;
  pc->StartProgram([] {
    InstallTicks(100);
    for (;;) machine::InPort(port::kKeyboardData);
  });
  pc->WaitUntilIdle();
  pc->Advance(100 * 50);
  EXPECT_EQ(gTicks.load(), 1);
  pc->Inspect([&] { EXPECT_EQ(pc->pic.Isr() & 1, 1); });
}

TEST_F(BoardTest, DisabledInterruptsHoldTheTickUntilEnabled) {
  std::atomic<int> ticksWhileDisabled{-1};
  pc->StartProgram([&] {
    InstallTicks(100);
    machine::DisableInterrupts();
    for (int i = 0; i < 3; ++i)
      machine::InPort(port::kKeyboardData);  // 30 ms pass, no tick is taken
    ticksWhileDisabled = gTicks.load();
    machine::EnableInterrupts();
    for (;;) machine::InPort(port::kKeyboardData);
  });
  pc->AdvanceMilliseconds(100);
  EXPECT_EQ(ticksWhileDisabled.load(), 0);
  EXPECT_GT(gTicks.load(), 100);
}

TEST_F(BoardTest, AKeyByteShowsAtPort60AndTheProgramSeesEveryByteOfASequence) {
  std::vector<uint8_t> seen;
  pc->StartProgram([&] {
    uint8_t last = machine::InPort(port::kKeyboardData);
    for (;;) {
      // Note the port, then poll for a change: the way the program reads keys.
      const uint8_t reference = machine::InPort(port::kKeyboardData);
      uint8_t now = reference;
      while (now == reference) now = machine::InPort(port::kKeyboardData);
      seen.push_back(now);
      last = now;
    }
    (void)last;
  });
  pc->WaitUntilIdle();
  pc->KeyByte(0xE0);
  pc->AdvanceMilliseconds(1);
  pc->KeyByte(0x48);
  pc->AdvanceMilliseconds(50);
  pc->KeyByte(0xE0);
  pc->AdvanceMilliseconds(1);
  pc->KeyByte(0xC8);
  pc->WaitUntilIdle();
  pc->Inspect([&] { EXPECT_EQ((std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}), seen); });
}

TEST_F(BoardTest, AnUnchangedPortReadHoldsTheProgramForAQuantumOfVirtualTime) {
  std::atomic<int> reads{0};
  pc->StartProgram([&] {
    for (;;) {
      machine::InPort(port::kKeyboardData);
      reads.fetch_add(1);
    }
  });
  pc->AdvanceMilliseconds(1000);
  // About one read every 10 ms, not a spinning loop.
  EXPECT_GE(reads.load(), 95);
  EXPECT_LE(reads.load(), 105);
}

TEST_F(BoardTest, RetraceReadsWaitForTheNextEdgeAndSeeEachFrame) {
  std::atomic<int> frames{0};
  pc->StartProgram([&] {
    for (;;) {
      while ((machine::InPort(port::kInputStatus1Colour) & 0x08) == 0) {
      }
      while ((machine::InPort(port::kInputStatus1Colour) & 0x08) != 0) {
      }
      frames.fetch_add(1);
    }
  });
  pc->AdvanceMilliseconds(1000);
  EXPECT_NEAR(frames.load(), 70, 1);
}

TEST_F(BoardTest, ExitEndsTheProgramWithItsCode) {
  pc->StartProgram([] {
    machine::InPort(port::kKeyboardData);
    machine::Exit(7);
  });
  pc->AdvanceMilliseconds(50);
  EXPECT_TRUE(pc->ProgramFinished());
  EXPECT_EQ(pc->ExitCode(), 7);
}

void ExitingKeyHandler() { machine::Exit(5); }

// A fatal stop inside an interrupt handler ends the program there, never returning from the
// interrupt. The thread that delivered it (here the test's, pressing the key) must be out of the
// interrupt all the same, or the next machine it drives takes its program's writes for a
// handler's.
TEST_F(BoardTest, AnExitInsideAHandlerLeavesTheDeliveringThreadOutOfTheInterrupt) {
  pc->StartProgram([] {
    machine::SetVector(machine::kKeyboardVector, machine::HandlerAddress(ExitingKeyHandler));
    for (;;) machine::InPort(port::kKeyboardData);
  });
  pc->WaitUntilIdle();
  pc->KeyByte(0x1E);
  ASSERT_TRUE(pc->WaitForProgramEnd(std::chrono::seconds(10)));
  EXPECT_EQ(pc->ExitCode(), 5);

  pc = MakePc();
  pc->RecordPortWrites(true);
  bool inInterrupt = true;
  pc->RunAsProgram([&] {
    machine::OutPort(port::kSpeakerControl, 0x00);
    inInterrupt = pc->InInterrupt();
  });
  EXPECT_FALSE(inInterrupt);
  const std::vector<vpc::PortWrite> writes = pc->TakePortWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FALSE(writes[0].fromInterrupt);
}

TEST_F(BoardTest, VectorsAreFarPointersInTheVectorTable) {
  pc->RunAsProgram([&] {
    const machine::FarPtr address = machine::HandlerAddress(CountingTick);
    machine::SetVector(8, address);
    EXPECT_EQ(machine::PeekWord(0, 8 * 4), address.offset);
    EXPECT_EQ(machine::PeekWord(0, 8 * 4 + 2), address.segment);
    EXPECT_EQ(machine::GetVector(8), address);
    EXPECT_EQ(machine::HandlerAddress(CountingTick), address);
  });
}

std::atomic<int> gOtherTicks{0};
void OtherTick() {
  gOtherTicks.fetch_add(1);
  machine::OutPort(port::kPicCommand, 0x20);
}

TEST_F(BoardTest, EachTickRunsTheHandlerItsVectorPointsToThen) {
  machine::FarPtr counting{};
  machine::FarPtr other{};
  pc->RunAsProgram([&] {
    other = machine::HandlerAddress(OtherTick);  // before the other: no handler comes after
    InstallTicks(65);
    counting = machine::GetVector(8);
  });
  // The same code under another segment and offset is the same handler.
  const machine::FarPtr alias{static_cast<uint16_t>(counting.offset + 0x10),
                              static_cast<uint16_t>(counting.segment - 1)};
  struct Case {
    machine::FarPtr vector;
    bool counting, other;
  };
  const Case cases[] = {{counting, true, false},
                        {other, false, true},
                        {counting, true, false},
                        {alias, true, false},
                        {other, false, true},
                        // No code there: nothing runs (and no EOI ends the interrupt).
                        {{0x0000, 0x1234}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vector.segment << ":" << c.vector.offset);
    pc->Inspect([&] { pc->SetVector(8, c.vector); });
    gTicks = 0;
    gOtherTicks = 0;
    pc->AdvanceMilliseconds(10);  // 183 ticks
    EXPECT_EQ(gTicks.load() > 150, c.counting);
    EXPECT_EQ(gOtherTicks.load() > 150, c.other);
    EXPECT_EQ(gTicks.load() + gOtherTicks.load() > 0, c.counting || c.other);
  }
}

TEST_F(BoardTest, TheHeapArenaLiesInConventionalMemoryReachedBySegmentAndOffset) {
  pc->RunAsProgram([&] {
    const machine::HeapArena arena = machine::GetHeapArena();
    EXPECT_EQ(arena.size, 328080u);
    EXPECT_EQ(arena.segment, VirtualPc::kHeapSegment);
    // Its last byte, 320 KB up: a segment further on, as a real-mode program reaches it.
    const uint32_t last = (uint32_t{arena.segment} << 4) + arena.size - 1;
    machine::PokeByte(static_cast<uint16_t>(last >> 4), static_cast<uint16_t>(last & 0xF), 0x5A);
  });
  const uint32_t last = (uint32_t{VirtualPc::kHeapSegment} << 4) + 328080u - 1;
  EXPECT_EQ(pc->ReadByte(last), 0x5A);
}

// An access that a real CPU would wrap round or refuse at the end of a segment stops the
// program here, so that no code that counts on a flat address space past 64 KB gets by.
TEST_F(BoardTest, FarAccessesPastTheEndOfASegmentAreFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const machine::FarPtr heap{0, VirtualPc::kHeapSegment};
  const machine::FarPtr nearEnd{0xFFF0, VirtualPc::kHeapSegment};
  uint8_t buffer[32] = {};
  auto program = [&](const std::function<void()>& body) { pc->RunAsProgram(body); };
  EXPECT_DEATH(program([&] { machine::PeekWord(0x1000, 0xFFFF); }),
               "passes the end of the segment");
  EXPECT_DEATH(program([&] { machine::PokeWord(0x1000, 0xFFFF, 1); }),
               "word write of 2 bytes at 1000:FFFF");
  EXPECT_DEATH(program([&] { machine::CopyFromFar(buffer, nearEnd, 17); }),
               "copy of 17 bytes at 1000:FFF0");
  EXPECT_DEATH(program([&] { machine::CopyToFar(nearEnd, buffer, 32); }), "passes the end");
  EXPECT_DEATH(program([&] { machine::FarCopy(heap, nearEnd, 32); }), "passes the end");
  // Up to the last byte is in bounds.
  program([&] {
    machine::CopyToFar(nearEnd, buffer, 16);
    machine::PokeWord(0x1000, 0xFFFE, 0x1234);
    EXPECT_EQ(machine::PeekWord(0x1000, 0xFFFE), 0x1234);
  });
}

}  // namespace
