// The built `quarn`, headless, against the checksum of what the same script rendered before: the
// same script on the same file must keep giving the same WAV, byte for byte, however the board
// is made to run faster.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/render_script.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

TEST(HeadlessRender, TheScriptStillRendersTheSameWavByteForByte) {
  const fs::path dir = e2e::TempDir("checksum");
  e2e::WriteText(dir / "keys.txt", render_check::kScript);
  const fs::path wav = dir / "out.wav";
  const fs::path demo = fs::path(e2e::SourceDir()) / "samples" / "demo.raw";
  const e2e::RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=wav:" + wav.string(),
                     "--keys=" + (dir / "keys.txt").string(), demo.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string bytes = e2e::ReadBytes(wav);
  EXPECT_EQ(bytes.size(), render_check::kRenderedBytes);
  EXPECT_EQ(render_check::Fnv1a(bytes), render_check::kRenderedChecksum)
      << std::hex << "rendered 0x" << render_check::Fnv1a(bytes);
}

}  // namespace
