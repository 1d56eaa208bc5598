// The files of a run, as a user meets them: an output that would destroy an input is refused
// before anything is written, and a key script must be a regular file or a pipe of bounded size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

std::string Demo() { return e2e::SourceDir() + "/samples/demo.raw"; }

TEST(RunFiles, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const fs::path dir = e2e::TempDir("same-file");
  const fs::path sound = dir / "mine.raw", keys = dir / "keys.txt";
  fs::copy_file(Demo(), sound);
  e2e::WriteText(keys, "wait 500\ntap F10\n");
  fs::create_symlink(sound, dir / "link.raw");
  fs::create_hard_link(keys, dir / "keys-again.txt");
  e2e::WriteText(dir / "dump-over-sound.txt", "wait 100\ndump " + sound.string() + "\ntap F10\n");
  // Two outputs not made yet, under one name: the WAV file, renamed into place at the end, would
  // take the screenshot's place unsaid.
  const fs::path shot = dir / "new.png";
  e2e::WriteText(dir / "shot-as-wav.txt", "wait 100\nshot " + shot.string() + "\ntap F10\n");
  const std::string soundBefore = e2e::ReadBytes(sound), keysBefore = e2e::ReadBytes(keys);
  const struct {
    std::string wav, script, says;
  } cases[] = {
      {sound.string(), keys.string(),
       "the WAV file " + sound.string() + " would overwrite the sound file"},
      {(dir / "link.raw").string(), keys.string(),
       "would overwrite the sound file " + sound.string()},
      {(dir / "keys-again.txt").string(), keys.string(), "would overwrite the key script"},
      {(dir / "out.wav").string(), (dir / "dump-over-sound.txt").string(),
       "the screen dump " + sound.string() + " would overwrite the sound file"},
      {(dir / "." / "new.png").string(), (dir / "shot-as-wav.txt").string(),
       "the screenshot " + shot.string() + " would overwrite the WAV file"},
  };
  for (const auto& c : cases) {
    const RunResult run = e2e::RunQuarn(
        {"--display=none", "--audio=wav:" + c.wav, "--keys=" + c.script, sound.string()}, 20);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Have a nice Velmo"), std::string::npos) << "the run must not start";
    EXPECT_TRUE(e2e::ReadBytes(sound) == soundBefore) << "the sound file changed: " << c.wav;
    EXPECT_TRUE(e2e::ReadBytes(keys) == keysBefore) << "the key script changed: " << c.wav;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    EXPECT_FALSE(fs::exists(shot));
  }
}

// A regular file or a pipe, read whole to its end, of at most a megabyte.
TEST(RunFiles, AKeyScriptIsAFileOrAPipeOfAtMostAMegabyte) {
  const fs::path dir = e2e::TempDir("script-kinds");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "directory");
  // Exactly the bound, and one byte past it, made of good lines: only the size is wrong. Mostly
  // comments, so that the run that fits is a short one (a megabyte of waits would be minutes of
  // virtual time).
  const std::string end = "tap F10\n";
  std::string fits = "wait 500\n";
  const std::string comment = "# " + std::string(97, '-') + "\n";
  while (fits.size() + comment.size() + end.size() <= (1u << 20)) fits += comment;
  fits += std::string((1u << 20) - fits.size() - end.size(), '\n') + end;
  ASSERT_EQ(fits.size(), 1u << 20);
  e2e::WriteText(dir / "fits.txt", fits);
  e2e::WriteText(dir / "big.txt", "\n" + fits);
  e2e::WriteText(dir / "short.txt", "wait 100\ntap F10\n");
  const std::string quarn = "'" + e2e::BinaryDir() + "/src/quarn' --display=none --audio=none ";
  const std::string demo = " '" + Demo() + "'";
  auto through = [&](const char* file) {
    return "cat '" + (dir / file).string() + "' | " + quarn + "--keys=/dev/stdin" + demo;
  };
  const struct {
    std::string command;
    int exitCode;
    std::string says;
  } cases[] = {
      {quarn + "--keys='" + (dir / "directory").string() + "'" + demo, 2,
       "directory is a directory"},
      {quarn + "--keys=/dev/zero" + demo, 2, "/dev/zero is not a regular file or a pipe"},
      {quarn + "--keys='" + (dir / "big.txt").string() + "'" + demo, 2,
       "big.txt is larger than 1 MiB"},
      {quarn + "--keys='" + (dir / "missing.txt").string() + "'" + demo, 2,
       "cannot read the key script"},
      {quarn + "--keys='" + (dir / "fits.txt").string() + "'" + demo, 0, "Have a nice Velmo !"},
      {through("fits.txt"), 0, "Have a nice Velmo !"},
      {through("big.txt"), 2, "the key script /dev/stdin is larger than 1 MiB"},
      // One pipe for both would go whole to the script, and the sound would be empty.
      {"cat '" + (dir / "short.txt").string() + "' | " + quarn + "--keys=/dev/stdin /dev/stdin", 2,
       "the key script /dev/stdin and the sound file /dev/stdin are the same pipe"},
      {"cat '" + Demo() + "' | " + quarn + "--keys=/dev/fd/0 /dev/stdin", 2,
       "the key script /dev/fd/0 and the sound file /dev/stdin are the same pipe"},
      // Refused before the script is read: with no writer to come, reading it would wait.
      {quarn + "--keys='" + fifo.string() + "' '" + fifo.string() + "'", 2, "are the same pipe"},
      // A file on standard input is opened anew from its start under each name.
      {quarn + "--keys=/dev/stdin /dev/stdin < '" + (dir / "short.txt").string() + "'", 0,
       "Have a nice Velmo !"},
      // The script's end is its writer's close, not a FIFO that no writer has opened yet.
      {"(sleep 0.5; cat '" + (dir / "short.txt").string() + "' > '" + fifo.string() + "') & " +
           quarn + "--keys='" + fifo.string() + "'" + demo,
       0, "Have a nice Velmo !"},
      // A stop while it waits for the writer ends quarn by the signal, nothing begun or said.
      {quarn + "--keys='" + fifo.string() + "'" + demo + " & sleep 0.5; kill -TERM $!; wait $!",
       128 + SIGTERM, ""},
  };
  for (const auto& c : cases) {
    const RunResult run = e2e::Run("sh", {"-c", c.command}, 20);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.command << ": " << run.output.substr(0, 300);
    if (c.says.empty()) {
      // (The shell says "Terminated".)
      EXPECT_EQ(run.output.find("quarn"), std::string::npos) << c.command << ": " << run.output;
      EXPECT_EQ(run.output.find("Velmo"), std::string::npos) << c.command << ": " << run.output;
    } else {
      EXPECT_NE(run.output.find(c.says), std::string::npos)
          << c.command << ": " << run.output.substr(0, 300);
    }
  }
}

// A full disk for each output a run writes: the WAV, a screen dump and a screenshot.
TEST(RunFiles, AnOutputThatCannotBeWrittenEndsTheRunWithExitCode1) {
  const fs::path dir = e2e::TempDir("full");
  fs::create_symlink("/dev/full", dir / "full.png");
  e2e::WriteText(dir / "keys.txt", "wait 3000\ntap F10\n");
  e2e::WriteText(dir / "dump.txt", "wait 300\ndump /dev/full\nwait 300\ntap F10\n");
  e2e::WriteText(dir / "shot.txt",
                 "wait 300\nshot " + (dir / "full.png").string() + "\nwait 300\ntap F10\n");
  const struct {
    std::string audio, script, says;
  } cases[] = {
      {"wav:/dev/full", "keys.txt", "quarn: cannot write /dev/full: No space left on device\n"},
      {"none", "dump.txt", "quarn: line 2: cannot write /dev/full: No space left on device\n"},
      {"none", "shot.txt",
       "quarn: line 2: cannot write " + (dir / "full.png").string() +
           ": No space left on device\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = e2e::RunQuarn(
        {"--display=none", "--audio=" + c.audio, "--keys=" + (dir / c.script).string(), Demo()},
        20);
    EXPECT_EQ(run.exitCode, 1) << c.script << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.script << ": " << run.output;
  }
}

// A recording into quarn's own standard output, redirected to a file or into a pipe: the
// program's lines go to standard error, or the farewell would land in the WAV (over its header,
// in a file, since the file was opened anew from its start).
TEST(RunFiles, AWavOnStandardOutputGetsNoneOfTheProgramsLines) {
  const fs::path dir = e2e::TempDir("wav-stdout");
  e2e::WriteText(dir / "keys.txt", "wait 1000\ntap F10\n");
  const fs::path wav = dir / "out.wav";
  const std::string quarn = "'" + e2e::BinaryDir() + "/src/quarn' --display=none " +
                            "--audio=wav:/dev/stdout --keys='" + (dir / "keys.txt").string() +
                            "' '" + Demo() + "'";
  for (const std::string& into : {" > '" + wav.string() + "'", " | cat > '" + wav.string() + "'"}) {
    const RunResult run = e2e::Run("sh", {"-c", quarn + into}, 20);
    EXPECT_EQ(run.exitCode, 0) << into << ": " << run.output;
    EXPECT_EQ(run.output, "Have a nice Velmo !\n") << into;
    EXPECT_EQ(e2e::ReadBytes(wav).find("Velmo"), std::string::npos) << into;
    soundtest::WavFile file;
    ASSERT_TRUE(soundtest::ReadWav(wav.string(), &file)) << into;
    EXPECT_NEAR(double(file.samples.size()) / file.rate, 1.0, 0.1) << into;
  }
}

TEST(RunFiles, ARunThatNeverStartedLeavesNoWav) {
  const fs::path dir = e2e::TempDir("no-start");
  e2e::WriteText(dir / "keys.txt", "wait 500\ntap F10\n");
  const fs::path wav = dir / "out.wav";
  const RunResult run =
      e2e::RunQuarn({"--display=none", "--audio=wav:" + wav.string(),
                     "--keys=" + (dir / "keys.txt").string(), (dir / "missing.raw").string()},
                    20);
  EXPECT_NE(run.output.find("File Open Error."), std::string::npos) << run.output;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keys.txt"})) << "no WAV, and no temporary file either";
}

}  // namespace
