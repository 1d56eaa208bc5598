// The run-time heap over the virtual PC's arena: what the loader's memory test and the menu
// bar's row copy rely on.
#include "runtime/heap.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/pstring.h"
#include "runtime/system.h"
#include "vpc/virtual_pc.h"

namespace {

using namespace runtime;

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { pc = std::make_unique<vpc::VirtualPc>(vpc::Options{}); }
  void Run(const std::function<void()>& body) {
    pc->RunAsProgram([&] {
      HeapStart();
      body();
    });
  }
  std::unique_ptr<vpc::VirtualPc> pc;
};

TEST_F(HeapTest, TotalFreeIsTheSumOfAllFreePiecesNotTheLargest) {
  Run([] {
    const uint32_t empty = HeapTotalFree();
    EXPECT_EQ(empty, 328080u);
    const machine::FarPtr a = HeapAllocate(1000);
    const machine::FarPtr b = HeapAllocate(1000);
    const machine::FarPtr c = HeapAllocate(1000);
    ASSERT_NE(c, machine::kNullFar);
    HeapFree(b, 1000);  // a hole between a and c
    EXPECT_EQ(HeapTotalFree(), empty - 2000);
    EXPECT_EQ(HeapLargestFree(), empty - 3000);
    // The hole is used again for a block that fits in it.
    EXPECT_EQ(HeapAllocate(1000), b);
    HeapFree(a, 1000);
    HeapFree(b, 1000);
    HeapFree(c, 1000);
    EXPECT_EQ(HeapTotalFree(), empty);
    EXPECT_EQ(HeapLargestFree(), empty);
  });
}

TEST_F(HeapTest, AllocationFailsWithNilWhenNothingFits) {
  Run([] {
    int blocks = 0;
    uint32_t expected = uint32_t{vpc::VirtualPc::kHeapSegment} << 4;
    for (machine::FarPtr block; (block = HeapAllocate(32777)) != machine::kNullFar; ++blocks) {
      // Each block where the last one ended, its offset below 16: all of it in its segment.
      EXPECT_LT(block.offset, 16) << "block " << blocks;
      EXPECT_EQ(vpc::VirtualPc::Linear(block), expected) << "block " << blocks;
      expected += 32784;
    }
    // 328,080 bytes hold ten blocks of 32,777 (32,784 with the 8-byte granule).
    EXPECT_EQ(blocks, 10);
    EXPECT_EQ(HeapTotalFree(), 328080u - 10 * 32784u);
    EXPECT_NE(HeapAllocate(160), machine::kNullFar);
  });
}

TEST_F(HeapTest, ReleaseToAMarkGivesBackEverythingAllocatedAfterIt) {
  Run([] {
    const machine::FarPtr before = HeapAllocate(100);
    const HeapMark mark = HeapGetMark();
    const uint32_t atMark = HeapTotalFree();
    const machine::FarPtr x = HeapAllocate(5000);
    HeapAllocate(7000);
    HeapFree(x, 5000);
    HeapRelease(mark);
    EXPECT_EQ(HeapTotalFree(), atMark);
    EXPECT_EQ(HeapLargestFree(), atMark);
    // Memory below the mark stays allocated.
    EXPECT_NE(HeapAllocate(100), before);
  });
}

TEST_F(HeapTest, HeapNewStopsTheProgramWithErrorCode203WhenTheHeapIsFull) {
  pc->StartProgram([] {
    RuntimeStart();
    while (HeapAllocate(30000) != machine::kNullFar) {
    }
    HeapNew(30000);
  });
  pc->WaitUntilIdle();
  EXPECT_TRUE(pc->ProgramFinished());
  EXPECT_EQ(pc->ExitCode(), 203);
  const auto lines = pc->ConsoleLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("203"), std::string::npos);
}

TEST(PStringTest, CutsAt255AndAppendsWhatFits) {
  const std::string long_text(300, 'x');
  PString s = PStr(long_text.c_str());
  EXPECT_EQ(s.length, 255);
  PString t = PStr("ab");
  Append(t, PStr("cd"));
  EXPECT_TRUE(Equal(t, PStr("abcd")));
  Append(s, PStr("y"));
  EXPECT_EQ(s.length, 255);
  EXPECT_TRUE(Equal(DecimalText(0), PStr("0")));
  EXPECT_TRUE(Equal(DecimalText(4294967295u), PStr("4294967295")));
}

}  // namespace
