// The loader: the chain it builds, its Loading window, and its memory and open results.

#include <sys/fsuid.h>
#include <sys/stat.h>

#include "app/command_loop.h"
#include "app/loading_window.h"
#include "playback/sample_chain.h"
#include "program_fixture.h"
#include "runtime/heap.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"

namespace program_test {
namespace {

using playback::SampleBlock;
using playback::SampleChain;

// Starts the run-time and the screen as the program's start-up does, then loads the file.
playback::LoadResult Load(vpc::VirtualPc& pc, const std::string& path) {
  playback::LoadResult result = playback::LoadOpenError;
  pc.RunAsProgram([&] {
    runtime::RuntimeStart();
    screen::InitScreen();
    result = playback::LoadSampleFile(runtime::PStr(path.c_str()), app::kLoadingWindow);
  });
  return result;
}

// A block of the chain as it stands in the virtual PC's memory.
struct BlockView {
  playback::BlockPtr prev, next;
  uint16_t count;
  std::vector<uint8_t> data;
};
BlockView BlockAt(vpc::VirtualPc& pc, playback::BlockPtr block) {
  const uint32_t at = vpc::VirtualPc::Linear(block.address);
  auto far = [&](size_t offset) {
    const uint32_t p = static_cast<uint32_t>(at + offset);
    return playback::BlockPtr{machine::FarPtr{pc.ReadWord(p), pc.ReadWord(p + 2)}};
  };
  BlockView view{far(offsetof(SampleBlock, prev)),
                 far(offsetof(SampleBlock, next)),
                 pc.ReadWord(static_cast<uint32_t>(at + offsetof(SampleBlock, count))),
                 {}};
  for (uint32_t i = 0; i < view.count; ++i) {
    view.data.push_back(pc.ReadByte(static_cast<uint32_t>(at + offsetof(SampleBlock, data) + i)));
  }
  return view;
}

struct ChainCase {
  size_t size;
  std::vector<uint16_t> counts;
  int windowLeft, windowRight;
  std::vector<int> cellColumns;  // the progress row's cells
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.size << " bytes"; }

class LoaderChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(LoaderChain, BuildsLinkedBlocksOfTransformedBytes) {
  const ChainCase& c = GetParam();
  const std::vector<uint8_t> bytes = Pattern(c.size);
  TempFile file(bytes);
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  ASSERT_EQ(Load(pc, file.path()), playback::LoadOk);

  std::vector<uint16_t> counts;
  std::vector<uint8_t> samples;
  playback::BlockPtr previous = playback::BlockPtr::Nil();
  for (playback::BlockPtr at = SampleChain.first; !at.IsNil();) {
    const BlockView b = BlockAt(pc, at);
    ASSERT_TRUE(b.prev == previous) << "block " << counts.size();
    counts.push_back(b.count);
    samples.insert(samples.end(), b.data.begin(), b.data.end());
    previous = at;
    at = b.next;
    ASSERT_LE(counts.size(), c.counts.size()) << "chain longer than expected";
  }
  EXPECT_EQ(counts, c.counts);
  EXPECT_TRUE(SampleChain.last == previous);
  ASSERT_EQ(samples.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(samples[i], static_cast<uint8_t>(bytes[i] + 1)) << "byte " << i;
  }
  // The window is closed again and the main screen is what shows.
  EXPECT_EQ(screen::WindowDepth, 0);
  EXPECT_EQ(RowText(pc, 24, 61, 79), "Quarnelvoxette 2.0");
  EXPECT_EQ(RowText(pc, 0, 2, 7), "File:");
}

TEST_P(LoaderChain, LoadingWindowGrowsWithTheFullBlocks) {
  const ChainCase& c = GetParam();
  vpc::VirtualPc pc(OptionsFor(""));
  uint8_t a = 0;
  pc.RunAsProgram([&] {
    runtime::RuntimeStart();
    screen::InitScreen();
    screen::FillScreen('.', 0x1E);
    a = app::OpenLoadingWindow(static_cast<int32_t>(c.size));
  });
  EXPECT_EQ(a, 30 - c.windowLeft);
  const int l = c.windowLeft, r = c.windowRight;
  // Title bar on row 4, the frame's bottom on row 7, sides on rows 5 and 6.
  EXPECT_EQ(CellAt(pc, l, 4), (Cell{' ', 0xF1}));
  EXPECT_EQ(CellAt(pc, r, 4), (Cell{' ', 0xF1}));
  EXPECT_EQ(CellAt(pc, l - 1, 4), (Cell{'.', 0x1E}));
  EXPECT_EQ(CellAt(pc, r + 1, 4), (Cell{'.', 0x1E}));
  EXPECT_EQ(RowText(pc, 4, 33, 42), " Loading ");
  EXPECT_EQ(CellAt(pc, l, 7), (Cell{0xC5, 0x9F}));
  EXPECT_EQ(CellAt(pc, r, 7), (Cell{0xC7, 0x9F}));
  EXPECT_EQ(CellAt(pc, l, 6), (Cell{0xC3, 0x9F}));
  EXPECT_EQ(CellAt(pc, r, 6), (Cell{0xC4, 0x9F}));
  // The empty progress cells, and the body on either side of them.
  for (int col : c.cellColumns) EXPECT_EQ(CellAt(pc, col, 6), (Cell{0xB1, 0x1F})) << col;
  EXPECT_EQ(CellAt(pc, c.cellColumns.front() - 1, 6), (Cell{' ', 0x9F}));
  EXPECT_EQ(CellAt(pc, c.cellColumns.back() + 1, 6), (Cell{' ', 0x9F}));
}

TEST_P(LoaderChain, EachBlockReadFillsTheNextProgressCell) {
  const ChainCase& c = GetParam();
  TempFile file(Pattern(c.size));
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  // What the progress row shows at each read of the file: the cells of the blocks read before.
  std::vector<std::vector<Cell>> atRead;
  pc.SetFileReadObserver([&] {
    std::vector<Cell> row;
    for (int col : c.cellColumns) row.push_back(CellAt(pc, col, 6));
    atRead.push_back(row);
  });
  ASSERT_EQ(Load(pc, file.path()), playback::LoadOk);
  // One read per block that holds samples; an empty last block reads nothing.
  size_t reads = 0;
  for (uint16_t count : c.counts) reads += count > 0;
  ASSERT_EQ(atRead.size(), reads);
  for (size_t read = 0; read < atRead.size(); ++read) {
    for (size_t cell = 0; cell < c.cellColumns.size(); ++cell) {
      const Cell want = cell < read ? Cell{0xDB, 0x0F} : Cell{0xB1, 0x1F};
      EXPECT_EQ(atRead[read][cell], want)
          << "read " << read << ", cell at column " << c.cellColumns[cell];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LoaderChain,
    ::testing::Values(ChainCase{0, {0}, 30, 45, {37}},
                      ChainCase{32767, {32767, 0}, 30, 45, {37, 38}},
                      ChainCase{32768, {32767, 1}, 30, 45, {37, 38}},
                      ChainCase{65534, {32767, 32767, 0}, 29, 46, {36, 37, 38}}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

// The heap's free memory once the first block is taken, measured on a fresh heap.
uint32_t FreeAfterFirstBlock() {
  vpc::VirtualPc pc(OptionsFor(""));
  uint32_t free = 0;
  pc.RunAsProgram([&] {
    runtime::RuntimeStart();
    runtime::HeapAllocate(sizeof(SampleBlock));
    free = runtime::HeapTotalFree();
  });
  return free;
}

TEST(LoaderMemory, FileMustBeStrictlySmallerThanTheFreeMemory) {
  const uint32_t free = FreeAfterFirstBlock();
  for (const auto& [size, want] :
       {std::pair{free, playback::LoadNoMemory}, std::pair{free - 1, playback::LoadOk}}) {
    TempFile file(Pattern(size));
    vpc::VirtualPc pc(OptionsFor(" " + file.path()));
    uint8_t paletteBefore = 0;
    pc.Inspect([&] { paletteBefore = pc.vga.PaletteRegister(1); });
    EXPECT_EQ(Load(pc, file.path()), want) << size << " bytes";
    if (want == playback::LoadNoMemory) {
      // Refused before anything was drawn: the main screen's palette change has not happened.
      EXPECT_EQ(pc.vga.PaletteRegister(1), paletteBefore);
    }
  }
}

TEST(LoaderMemory, BlockThatCannotBeAllocatedMidwayEndsTheLoadWithNoMemory) {
  // Nine full blocks pass the memory test by one byte, but the chain needs ten blocks and
  // their headers: the last allocation fails.
  const int32_t size = 9 * 32767;
  TempFile file(Pattern(size));
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  playback::LoadResult result = playback::LoadOk;
  pc.RunAsProgram([&] {
    runtime::RuntimeStart();
    screen::InitScreen();
    const machine::FarPtr probe = runtime::HeapAllocate(sizeof(SampleBlock));
    const uint32_t filler = runtime::HeapTotalFree() - static_cast<uint32_t>(size + 1);
    runtime::HeapFree(probe, sizeof(SampleBlock));
    runtime::HeapAllocate(static_cast<uint16_t>(filler));
    result = playback::LoadSampleFile(runtime::PStr(file.path().c_str()), app::kLoadingWindow);
  });
  EXPECT_EQ(result, playback::LoadNoMemory);
  EXPECT_EQ(screen::WindowDepth, 0);
  // The console is handed back cleared, in the standard palette.
  EXPECT_EQ(CellAt(pc, 0, 0), (Cell{' ', 0x07}));
  EXPECT_EQ(CellAt(pc, 79, 24), (Cell{' ', 0x07}));
  EXPECT_EQ(pc.vga.PaletteRegister(1), 0x01);
}

// What the program's start-up leaves on the heap, and a heap where the blocks, not the memory
// test, set the bound (the free memory just short of a tenth block after the first).
void AfterStartUp() { app::StartUp(); }
void BlocksBind() {
  runtime::RuntimeStart();
  screen::InitScreen();
  const uint32_t want = 8 * 32784 + 32700;  // free once the first block is taken
  const uint32_t filler = runtime::HeapTotalFree() - 32784 - want;
  runtime::HeapAllocate(static_cast<uint16_t>(filler));
}

TEST(LoaderMemory, TheLargestLoadableSizeIsExactlyWhatTheLoaderTakes) {
  const struct {
    void (*setUp)();
    const char* bound;
  } heaps[] = {{AfterStartUp, "memory test"}, {BlocksBind, "blocks"}};
  for (const auto& heap : heaps) {
    int32_t largest = 0;
    uint32_t freeBefore = 0, freeAfter = 0;
    {
      vpc::VirtualPc pc(OptionsFor(""));
      pc.RunAsProgram([&] {
        heap.setUp();
        freeBefore = runtime::HeapTotalFree();
        largest = playback::LargestLoadableSize();
        freeAfter = runtime::HeapTotalFree();
      });
    }
    EXPECT_EQ(freeAfter, freeBefore) << heap.bound;
    if (heap.setUp == BlocksBind) {
      EXPECT_EQ(largest, 9 * 32767 - 1);
    } else {
      EXPECT_EQ(largest, static_cast<int32_t>(freeBefore - 32784 - 1));
    }
    for (const auto& [size, want] :
         {std::pair{largest, playback::LoadOk}, std::pair{largest + 1, playback::LoadNoMemory}}) {
      TempFile file(Pattern(static_cast<size_t>(size)));
      vpc::VirtualPc pc(OptionsFor(" " + file.path()));
      playback::LoadResult result = playback::LoadOpenError;
      pc.RunAsProgram([&] {
        heap.setUp();
        result = playback::LoadSampleFile(runtime::PStr(file.path().c_str()), app::kLoadingWindow);
      });
      EXPECT_EQ(result, want) << heap.bound << ", " << size << " bytes";
    }
  }
}

TEST(LoaderOpen, MissingFileGivesOpenError) {
  vpc::VirtualPc pc(OptionsFor(" /tmp/quarn_no_such_file.raw"));
  EXPECT_EQ(Load(pc, "/tmp/quarn_no_such_file.raw"), playback::LoadOpenError);
}

TEST(LoaderOpen, ReadOnlyFileLoads) {
  TempFile file(Pattern(1000));
  ASSERT_EQ(::chmod(file.path().c_str(), 0444), 0);
  vpc::VirtualPc pc(OptionsFor(" " + file.path()));
  // As root, permission bits stop nobody; checking file access as an ordinary user (on this
  // thread only) makes the test mean the same everywhere.
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const playback::LoadResult result = Load(pc, file.path());
  if (root) ::setfsuid(0);
  EXPECT_EQ(result, playback::LoadOk);
  const uint16_t count = BlockAt(pc, SampleChain.first).count;
  EXPECT_EQ(count, 1000);
}

}  // namespace
}  // namespace program_test
