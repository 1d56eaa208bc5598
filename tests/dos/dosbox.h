// QUARN.EXE in DOSBox, driven from a test: a folder of its own mounted as drive C:, a batch
// file of DOS commands, and either no display at all (console output and errorlevels) or a
// private X server with real key presses and releases (xdotool) and DOSBox's sound capture.
//
// Every DOSBox run has a private HOME (DOSBox reads ~/.dosbox), absolute paths, and a time
// limit after which it is killed. The X server picks a free display itself (-displayfd).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dostest {

namespace fs = std::filesystem;

// The build tree: QUARN.EXE (plain or the test build, whose hooks write READY.TXT, DUMPn.BIN
// on F11 and STACK.TXT at exit; see src/dos/test_hooks.cpp) and the Linux quarn.
fs::path BuildDir();
fs::path QuarnExe();
fs::path TestQuarnExe();
fs::path LinuxQuarn();

// A child process, killed when it is destroyed.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
        const fs::path& log, const fs::path& workingDirectory = {}, int keepOpenFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until it ends or `limit` passes; its exit status (-1 when killed or still running).
  int Wait(std::chrono::milliseconds limit);
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A raw sound file of tones (frequency in Hz, length in seconds, one after the other) at the
// player's default rate, in the levels that sound at the default speed (0-63).
std::vector<uint8_t> ToneFile(const std::vector<std::pair<double, double>>& tones);

// The Linux quarn on the virtual PC, headless, in `dir` with the file named as DOS names it
// and a key script; its exit status, and its output in `output`.
int RunLinuxQuarn(const fs::path& dir, const std::string& file, const std::string& keyScript,
                  std::string* output = nullptr);

// Runs a command to its end, at most `seconds`; its exit status, or -1.
int RunCommand(const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnvironment, const fs::path& log, int seconds,
               const fs::path& workingDirectory = {});

class DosBox {
 public:
  explicit DosBox(const std::string& name);
  ~DosBox();
  DosBox(const DosBox&) = delete;
  DosBox& operator=(const DosBox&) = delete;

  const fs::path& Drive() const { return drive_; }  // drive C:
  const fs::path& Captures() const { return captures_; }
  const fs::path& Dir() const { return dir_; }

  // The machine DOSBox emulates (its config's machine=): svga_s3 unless told; vgaonly draws
  // the 9-dot cells of a real VGA.
  void SetMachine(const std::string& machine);

  void Put(const fs::path& source, const std::string& dosName);
  void PutBytes(const std::string& dosName, const std::vector<uint8_t>& bytes);
  // A file of drive C:, as bytes ("" when it is missing).
  std::string Read(const std::string& dosName) const;
  // Its lines, without CR LF.
  std::vector<std::string> Lines(const std::string& dosName) const;

  // Batch lines that record the errorlevel of the command before them under `tag` (a letter);
  // Errorlevel(tag) reads it back (0 when none of the levels 1, 2, 3, 100, 200, 203, 255
  // was reached, -1 when the lines never ran).
  static std::vector<std::string> ErrorlevelLines(char tag);
  int Errorlevel(char tag) const;

  // Runs the batch to its end without any display; false if it had to be killed.
  bool RunHeadless(const std::vector<std::string>& batch, int seconds = 60);

  // Starts the batch on a private X server and waits for DOSBox's window, focused.
  void Start(const std::vector<std::string>& batch, int seconds = 90);
  // Starts the batch without a display, to be watched through its files (no keys).
  void StartHeadless(const std::vector<std::string>& batch, int seconds = 60);
  // Ends DOSBox at once.
  void Kill();
  // What DOSBox printed, for a failure's message.
  std::string Log() const;
  // A key pressed, held for `holdMs` and released (xdotool key names: Escape, F11, KP_Add, d).
  void Tap(const std::string& key, int holdMs = 100);
  // A key pressed and kept down, and let go.
  void Press(const std::string& key);
  void Release(const std::string& key);
  // A key combination for DOSBox itself (ctrl+F6 starts and stops the sound capture).
  void Chord(const std::string& keys);
  // Types text, a key press and release per character; "\n" is the Return key.
  void Type(const std::string& text);
  // Waits until a file of drive C: exists; false after `ms`.
  bool WaitForFile(const std::string& dosName, int ms = 20000);
  // Waits until DOSBox has ended (the batch ran to its end); false after `seconds`.
  bool WaitForEnd(int seconds = 30);
  // The capture files DOSBox wrote, oldest first.
  std::vector<fs::path> CaptureFiles() const;
  // DOSBox's own screenshot (Ctrl+F5) of the frame it draws next: its PNG file, written whole;
  // empty when none came.
  fs::path Screenshot();

 private:
  void WriteConfig();
  void WriteBatch(const std::vector<std::string>& batch);
  std::vector<std::string> DosBoxCommand(int seconds) const;
  void Xdotool(const std::vector<std::string>& arguments);

  fs::path dir_, drive_, captures_, home_;
  std::string machine_ = "svga_s3";
  std::string display_;
  std::string window_;
  std::unique_ptr<Child> x_;
  std::unique_ptr<Child> dosbox_;
};

// PCSTATE.EXE's lines (tests/dos/pc_state), written into a file of drive C:, as name -> value
// ("vector 08" -> "F000:FEA5", "mask" -> "F8", "cursor" -> "0607", "keyboard" -> "200010").
inline constexpr size_t kPcStateLines = 16;
std::map<std::string, std::string> PcState(const DosBox& box, const std::string& file);

}  // namespace dostest
