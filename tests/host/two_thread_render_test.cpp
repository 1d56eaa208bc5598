// A second way to render the checksum script: the program on a thread of its own and the clock
// driven from this one, step by step, as the program tests drive it (the script's waits as
// Advance, its keys as KeyByte).
// That is how headless runs went before the program, its ticks and the script shared one
// thread; the WAV must be the one quarn renders, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/render_script.h"
#include "host/audio/wav_sink.h"
#include "host/key_script.h"
#include "host/sink_bridge.h"
#include "machine/machine.h"
#include "status_testing.h"
#include "vpc/dos_names.h"
#include "vpc/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

TEST(TwoThreadRender, TheChecksumScriptRendersWhatQuarnRenders) {
  const host::Result<std::vector<host::ScriptStep>> steps =
      host::ParseKeyScript(render_check::kScript);
  ASSERT_TRUE(Ok(steps));
  const fs::path wav =
      fs::temp_directory_path() / ("quarn-two-threads-" + std::to_string(getpid()) + ".wav");
  {
    host::Result<std::unique_ptr<host::WavSink>> opened =
        host::OpenWavFile(wav.string(), 96000, false);
    ASSERT_TRUE(Ok(opened));
    std::unique_ptr<host::WavSink> sink = std::move(opened).value();
    host::SinkBridge bridge(*sink);
    vpc::Options options;
    options.mode = vpc::TimeMode::kVirtual;
    // The file's name as quarn gives it to the program: on drive D:, the folder's short name.
    const std::string demo = std::string(QUARN_SOURCE_DIR) + "/samples/demo.raw";
    options.fileDrive = vpc::MapHostFileName(demo, vpc::ListFolder(vpc::FolderOf(demo)));
    options.commandTail = " " + options.fileDrive.dosName;
    // As in quarn without a terminal: there is no shell to run.
    options.runner = [](const std::string&, const std::string&) -> uint16_t {
      return machine::kDosFileNotFound;
    };
    vpc::VirtualPc pc(options);
    pc.SetSampleSink(&bridge);
    pc.StartProgram([] { ProgramMain(); });
    const std::vector<host::ScriptEvent> events = host::ScriptEvents(steps.value());
    // Each stretch ends at the clock nearest below the time since the start, as quarn has it.
    uint64_t ms = 0;
    vpc::Clock at = 0;
    for (const host::ScriptEvent& event : events) {
      if (pc.ProgramFinished()) break;
      if (event.kind == host::ScriptEvent::Kind::kWaited)
        for (uint64_t i = 0; i < event.times; ++i) {
          ms += event.milliseconds;
          const vpc::Clock to = vpc::VirtualPc::MillisecondsToClocks(ms);
          pc.Advance(to - at);
          at = to;
        }
      if (event.kind == host::ScriptEvent::Kind::kKeyByte) pc.KeyByte(event.byte);
    }
    ASSERT_TRUE(pc.ProgramFinished());
    EXPECT_EQ(pc.ExitCode(), 0);
    sink->Close();
  }
  std::ifstream in(wav, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  fs::remove(wav);
  const std::string bytes = all.str();
  EXPECT_EQ(bytes.size(), render_check::kRenderedBytes);
  EXPECT_EQ(render_check::Fnv1a(bytes), render_check::kRenderedChecksum)
      << std::hex << "rendered 0x" << render_check::Fnv1a(bytes);
}

}  // namespace
