// A sound file of any contents and any size, loaded by the whole program through the virtual
// DOS: it loads exactly when it fits, the chain then holds every byte of it (+1) in blocks of
// 32767, and the program quits cleanly; otherwise it says that there is no memory.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "check.h"
#include "playback/sample_chain.h"
#include "prep/load_limit.h"
#include "program_run.h"
#include "screen/screen_primitives.h"

namespace {

// The largest file the program loads, from its own start-up (as quarn-prep learns it).
int32_t LargestLoadable() {
  static const int32_t largest = prep::LargestLoadableFile();
  return largest;
}

// A size from the input: anywhere up to beyond the heap, or close to a place where the chain
// or the memory test changes.
size_t SizeFrom(const uint8_t* data, size_t size) {
  const uint32_t raw = size >= 3 ? (data[0] | data[1] << 8 | data[2] << 16) : 0;
  if ((raw & 1) == 0) return (raw >> 1) % 420000;
  const int32_t limit = LargestLoadable();
  const int32_t edges[] = {0, 1, 32766, 32767, 32768, 65534, 65535, 65536, limit, limit + 1};
  const int32_t at = edges[((raw >> 1) & 15) % 10] + int32_t((raw >> 5) % 5) - 2;
  return size_t(std::max(0, at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Measured first: its own machine must be gone before the run's is made.
  const int32_t largest = LargestLoadable();
  const size_t fileSize = SizeFrom(data, size);
  std::vector<uint8_t> bytes(fileSize);
  const size_t patternAt = std::min<size_t>(3, size);
  const size_t patternLength = size - patternAt;
  for (size_t i = 0; i < fileSize && patternLength > 0; ++i)
    bytes[i] = data[patternAt + i % patternLength];
  const std::string path = fuzz::WriteSoundFile("sound file.raw", bytes);

  vpc::VirtualPc pc(fuzz::OptionsFor(path));
  pc.StartProgram(ProgramMain);
  pc.WaitUntilIdle();
  const bool fits = int64_t(fileSize) <= largest;
  if (pc.ProgramFinished()) {
    FUZZ_CHECK(!fits, "a file of %zu bytes that fits was not loaded", fileSize);
    FUZZ_CHECK(fuzz::Said(pc, "No Memory Avaible to Load File."), "no memory message for %zu bytes",
               fileSize);
    return 0;
  }
  FUZZ_CHECK(fits, "a file of %zu bytes was loaded, larger than %d", fileSize, largest);
  pc.Inspect([&] {
    size_t at = 0, blocks = 0;
    playback::BlockPtr previous = playback::BlockPtr::Nil();
    for (playback::BlockPtr b = playback::SampleChain.first; !b.IsNil();
         b = playback::NextBlock(b)) {
      FUZZ_CHECK(playback::PrevBlock(b) == previous, "block %zu is not linked back", blocks);
      const uint16_t count = playback::BlockCount(b);
      const size_t expected = std::min<size_t>(playback::kBlockCapacity, fileSize - at);
      FUZZ_CHECK(count == expected, "block %zu holds %u, not %zu", blocks, count, expected);
      for (uint16_t i = 0; i < count; ++i, ++at)
        FUZZ_CHECK(playback::BlockSample(b, i) == uint8_t(bytes[at] + 1), "byte %zu", at);
      previous = b;
      ++blocks;
    }
    FUZZ_CHECK(at == fileSize && blocks == fileSize / playback::kBlockCapacity + 1,
               "%zu blocks with %zu bytes for a file of %zu", blocks, at, fileSize);
    FUZZ_CHECK(playback::SampleChain.last == previous, "the chain's end is not its last block");
    FUZZ_CHECK(screen::WindowDepth == 0, "the Loading window is still open");
  });
  pc.KeyByte(0x44);  // F10
  pc.KeyByte(0xC4);
  pc.AdvanceMilliseconds(100);
  FUZZ_CHECK(pc.ProgramFinished() && pc.ExitCode() == 0, "F10 did not end the program");
  FUZZ_CHECK(fuzz::Said(pc, "Have a nice Velmo !"), "no farewell");
  return 0;
}
