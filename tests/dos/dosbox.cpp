/*
 * Runs external programs for the tests and drives DOSBox in a temporary directory that serves as
 * its C drive, capture folder and home. A test puts files on the drive and hands over batch lines,
 * which go into T.BAT. Start runs them under a private X server so that xdotool can press keys,
 * while the headless calls use SDL's dummy drivers and take no keys. Results come back as files on
 * that drive, which the test polls for and reads while DOSBox runs or after it has ended. Child
 * underlies all of it: one process group, its output appended to a log, killed and reaped on
 * destruction.
 */
#include "dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dostest {
namespace {

using Clock = std::chrono::steady_clock;

// DOSBox 0.74 as the tests want it: a VGA, the PC speaker into the capture, a fixed speed so
// that a run does not depend on the host's load, and the host keyboard's scan codes.
constexpr const char* kConfig = R"([sdl]
fullscreen=false
output=surface
waitonerror=false
usescancodes=true
[dosbox]
machine=%MACHINE%
memsize=16
captures=%CAPTURES%
[render]
frameskip=0
scaler=none
[cpu]
core=normal
cputype=auto
cycles=fixed 20000
[mixer]
nosound=false
rate=44100
blocksize=1024
prebuffer=25
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=true
pcrate=44100
tandy=off
disney=false
[dos]
xms=true
ems=true
umb=true
keyboardlayout=none
)";

// Must stay in ascending order, because Errorlevel keeps the last level that holds. A level not
// listed reads as the next lower one: 4 comes back as 3.
constexpr int kLevels[] = {1, 2, 3, 100, 200, 203, 255};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The environment variable wins at run time over the path compiled in.
fs::path BuildDir() {
  const char* dir = std::getenv("QUARN_BINARY_DIR");
  return dir != nullptr ? dir : QUARN_BINARY_DIR;
}
fs::path QuarnExe() { return BuildDir() / "dos" / "QUARN.EXE"; }
fs::path TestQuarnExe() { return BuildDir() / "dos" / "test" / "QUARN.EXE"; }
fs::path LinuxQuarn() { return BuildDir() / "src" / "quarn"; }

// ---- Child processes ---------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
             const fs::path& log, const fs::path& workingDirectory, int keepOpenFd) {
  // The inherited environment without the variables that extraEnvironment sets anew, then those:
  // with "HOME=/x" given, the old HOME entry is dropped, so the name never appears twice.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                    [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // These arrays point into the strings of argv and `environment`, so they are filled only once
  // `environment` has its final size, as a later push_back could move the strings. All of it is
  // built before the fork, which leaves the child little more than system calls.
  std::vector<char*> args, envs;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A process group of its own, so that a kill reaches what it started too.
    setpgid(0, 0);
    // No input from the terminal, and both output streams into the log. O_APPEND adds to an
    // existing log, so a caller that wants only this run's output removes the file first.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Descriptors inherited from the test would otherwise stay open in the child, such as the read
    // end of Start's pipe. keepOpenFd keeps its number, since Xvfb is told that number on its
    // command line.
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != keepOpenFd) close(fd);
    }
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    execvpe(args[0], args.data(), envs.data());
    // Reached only when the program could not be started; 127 is what a shell reports then. _exit
    // leaves out the exit handlers and the buffered output copied from the test process.
    _exit(127);
  }
}

// The wait after the kill collects the process, so that no zombie stays behind.
Child::~Child() {
  Kill();
  Wait(std::chrono::seconds(10));
}

// Gives the exit status, or -1 when the limit passes or a signal ended the child; Running tells
// these two apart. Once the child is collected pid_ is -1, and later calls return the stored
// status. A limit of 0 still looks once.
int Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ < 0) return status_;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The wait of 0 ms collects a child that has ended, which sets pid_ to -1.
bool Child::Running() {
  Wait(std::chrono::milliseconds(0));
  return pid_ >= 0;
}

void Child::Kill() {
  // The negative number addresses the whole process group. The test on pid_ matters after the
  // child is collected: -1 negated would be process 1.
  if (pid_ > 0) kill(-pid_, SIGKILL);
}

// Returns the exit status, or -1 when the command was still running after `seconds` or a signal
// ended it. A command out of time is killed here and collected by Child's destructor.
int RunCommand(const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnvironment, const fs::path& log, int seconds,
               const fs::path& workingDirectory) {
  Child child(argv, extraEnvironment, log, workingDirectory);
  const int status = child.Wait(std::chrono::seconds(seconds));
  if (status < 0) child.Kill();
  return status;
}

// Each pair is a frequency in Hz and a length in seconds. The rate comes to about 9178 samples a
// second, so half a second is 4589 bytes. The sine swings around 31.5, which gives samples from 0
// to 63, and each tone starts at phase 0.
std::vector<uint8_t> ToneFile(const std::vector<std::pair<double, double>>& tones) {
  // Two ticks a sample at divisor 65.
  const double rate = 1193182.0 / 65 / 2;
  std::vector<uint8_t> bytes;
  for (const auto& [hz, seconds] : tones) {
    const size_t n = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < n; ++i) {
      bytes.push_back(static_cast<uint8_t>(
          std::lround(31.5 + 31.5 * std::sin(2 * M_PI * hz * double(i) / rate))));
    }
  }
  return bytes;
}

// Runs with `dir` as the working directory, so `file` and the dumps named in the script are
// relative to it. The result is RunCommand's, with 60 s as the limit.
int RunLinuxQuarn(const fs::path& dir, const std::string& file, const std::string& keyScript,
                  std::string* output) {
  std::ofstream(dir / "linux.keys") << keyScript;
  const fs::path log = dir / "linux.log";
  // The child appends to its log; without this, `output` would also hold the text of an earlier
  // run.
  fs::remove(log);
  const int status = RunCommand({LinuxQuarn().string(), "--display=none", "--audio=none",
                                 "--keys=" + (dir / "linux.keys").string(), file},
                                {}, log, 60, dir);
  if (output != nullptr) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    *output = text.str();
  }
  return status;
}

// ---- DOSBox ------------------------------------------------------------------------------------

DosBox::DosBox(const std::string& name) {
  // mkdtemp writes the unique name over the X's in place, so the string then holds the directory's
  // path. Tests running side by side get separate drives.
  std::string pattern = (fs::temp_directory_path() / ("quarn-dos-" + name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  drive_ = dir_ / "c";
  captures_ = dir_ / "capture";
  home_ = dir_ / "home";
  for (const fs::path& p : {drive_, captures_, home_}) fs::create_directories(p);
  WriteConfig();
}

DosBox::~DosBox() {
  // DOSBox goes before the X server it draws on, and both before the directory in which they have
  // files open.
  dosbox_.reset();
  x_.reset();
  // Kept when the test failed is of no use to a CI run; the log is printed by the tests.
  std::error_code ignored;
  // The overload with an error code reports a failure without throwing, as a destructor should not
  // throw.
  fs::remove_all(dir_, ignored);
}

void DosBox::WriteConfig() {
  std::ofstream(dir_ / "dosbox.conf")
      << Replace(Replace(kConfig, "%CAPTURES%", captures_.string()), "%MACHINE%", machine_);
}

// Takes effect at the next start, because DOSBox reads the configuration when it comes up.
void DosBox::SetMachine(const std::string& machine) {
  machine_ = machine;
  WriteConfig();
}

void DosBox::Put(const fs::path& source, const std::string& dosName) {
  fs::copy_file(source, drive_ / dosName, fs::copy_options::overwrite_existing);
}

void DosBox::PutBytes(const std::string& dosName, const std::vector<uint8_t>& bytes) {
  std::ofstream out(drive_ / dosName, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that does not exist reads as empty, which Errorlevel relies on.
std::string DosBox::Read(const std::string& dosName) const {
  std::ifstream in(drive_ / dosName, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Without the carriage returns of DOS: "a\r\nb\r\n" gives "a" and "b", with no empty line at the
// end.
std::vector<std::string> DosBox::Lines(const std::string& dosName) const {
  std::vector<std::string> lines;
  std::istringstream in(Read(dosName));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// These lines belong straight after the command under test. The first one, without a condition,
// shows that the batch came this far. The tag goes into the file names, so one batch can record
// several commands.
std::vector<std::string> DosBox::ErrorlevelLines(char tag) {
  // IF ERRORLEVEL n is true for every level from n up. DOSBox creates a redirection's file even
  // when the IF is false, so each level writes a file of its own, and only a true one has text.
  std::vector<std::string> lines{std::string("ECHO ran> E") + tag + "0.TXT"};
  for (int n : kLevels) {
    const std::string file = std::string("E") + tag + std::to_string(n) + ".TXT";
    lines.push_back("IF ERRORLEVEL " + std::to_string(n) + " ECHO " + std::to_string(n) + "> " +
                    file);
  }
  return lines;
}

// -1 when the batch never reached the lines for this tag. For a level of 200 the files for 1, 2,
// 3, 100 and 200 hold their numbers and those for 203 and 255 do not, so the last match is 200.
int DosBox::Errorlevel(char tag) const {
  if (Read(std::string("E") + tag + "0.TXT").empty()) return -1;
  int level = 0;
  for (int n : kLevels) {
    if (Read(std::string("E") + tag + std::to_string(n) + ".TXT").find(std::to_string(n)) !=
        std::string::npos) {
      level = n;
    }
  }
  return level;
}

void DosBox::WriteBatch(const std::vector<std::string>& batch) {
  // Many -c options make DOSBox 0.74 hang at the end; one batch file does not.
  std::ofstream out(drive_ / "T.BAT", std::ios::binary);
  out << "@ECHO OFF\r\n";
  for (const std::string& line : batch) out << line << "\r\n";
}

// timeout ends DOSBox after `seconds`, and by force 5 s later if it is still there. The final exit
// closes DOSBox when the batch is done, which is what WaitForEnd waits for.
std::vector<std::string> DosBox::DosBoxCommand(int seconds) const {
  return {"timeout",
          "-k",
          "5",
          std::to_string(seconds),
          "dosbox",
          "-conf",
          (dir_ / "dosbox.conf").string(),
          "-c",
          "mount c " + drive_.string(),
          "-c",
          "c:",
          "-c",
          "CALL T.BAT",
          "-c",
          "exit"};
}

// The outer limit is 10 s longer, so that timeout, with its 5 s of grace, acts first. True needs
// an exit status of 0.
bool DosBox::RunHeadless(const std::vector<std::string>& batch, int seconds) {
  WriteBatch(batch);
  const int status =
      RunCommand(DosBoxCommand(seconds),
                 {"HOME=" + home_.string(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"},
                 dir_ / "dosbox.log", seconds + 10);
  return status == 0;
}

// Returns at once; WaitForEnd or Kill follows.
void DosBox::StartHeadless(const std::vector<std::string>& batch, int seconds) {
  WriteBatch(batch);
  dosbox_ = std::make_unique<Child>(
      DosBoxCommand(seconds),
      std::vector<std::string>{"HOME=" + home_.string(), "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy"},
      dir_ / "dosbox.log");
}

void DosBox::Kill() {
  if (dosbox_ != nullptr) dosbox_->Kill();
  // Child's destructor waits for the process, and with no child left WaitForEnd returns true at
  // once.
  dosbox_.reset();
}

std::string DosBox::Log() const {
  std::ifstream in(dir_ / "dosbox.log", std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void DosBox::Start(const std::vector<std::string>& batch, int seconds) {
  WriteBatch(batch);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // With -displayfd the server picks a free display itself and writes its number and a newline to
  // the pipe, so parallel tests do not collide.
  x_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"},
      std::vector<std::string>{}, dir_ / "xvfb.log", fs::path{}, fds[1]);
  // With the test's own copy of the write end closed, the read returns 0 if Xvfb ends without an
  // answer; otherwise the loop would run to its deadline.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // A blocking read would hold the loop past its deadline.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  for (char c; Clock::now() < deadline;) {
    const ssize_t n = read(fds[0], &c, 1);
    if (n == 1 && c == '\n') break;
    if (n == 1) number.push_back(c);
    if (n == 0) break;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb gave no display");
  display_ = ":" + number;

  dosbox_ = std::make_unique<Child>(
      DosBoxCommand(seconds),
      std::vector<std::string>{"HOME=" + home_.string(), "DISPLAY=" + display_,
                               "SDL_AUDIODRIVER=dummy"},
      dir_ / "dosbox.log");
  // The log of this command is its result: xdotool waits for the window and prints its number, of
  // which the first line is kept.
  const fs::path found = dir_ / "window.txt";
  RunCommand({"xdotool", "search", "--sync", "--name", "DOSBox"}, {"DISPLAY=" + display_}, found,
             20);
  std::ifstream in(found);
  std::getline(in, window_);
  if (window_.empty()) throw std::runtime_error("no DOSBox window");
  // The key commands name no window, so the keys go to the one with the focus.
  Xdotool({"windowfocus", "--sync", window_});
}

// Returns after xdotool has ended, with 10 s as the limit, so keys sent by successive calls keep
// their order.
void DosBox::Xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunCommand(argv, {"DISPLAY=" + display_}, dir_ / "xdotool.log", 10);
}

void DosBox::Tap(const std::string& key, int holdMs) {
  Press(key);
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  Release(key);
}

void DosBox::Press(const std::string& key) { Xdotool({"keydown", key}); }
void DosBox::Release(const std::string& key) { Xdotool({"keyup", key}); }

void DosBox::Chord(const std::string& keys) { Xdotool({"key", keys}); }

// "exit\n" types the word and then taps Return; text after the last newline is typed without a
// Return.
void DosBox::Type(const std::string& text) {
  // A new line is the Return key (xdotool would type a line feed, which DOSBox has no key for).
  std::string line;
  for (char c : text) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (!line.empty()) Xdotool({"type", "--delay", "60", line});
    line.clear();
    Tap("Return");
  }
  if (!line.empty()) Xdotool({"type", "--delay", "60", line});
}

bool DosBox::WaitForFile(const std::string& dosName, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (fs::exists(drive_ / dosName)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Tells only that DOSBox has ended, not how well. Wait's -1 may mean a timeout or a death by
// signal, and Running decides which.
bool DosBox::WaitForEnd(int seconds) {
  return dosbox_ == nullptr || dosbox_->Wait(std::chrono::seconds(seconds)) >= 0 ||
         !dosbox_->Running();
}

std::vector<fs::path> DosBox::CaptureFiles() const {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(captures_)) files.push_back(entry.path());
  // Directory iteration has no fixed order. Screenshot takes the last name as the newest capture.
  std::sort(files.begin(), files.end());
  return files;
}

std::map<std::string, std::string> PcState(const DosBox& box, const std::string& file) {
  std::map<std::string, std::string> state;
  for (const std::string& line : box.Lines(file)) {
    std::istringstream in(line);
    std::string name, value;
    in >> name;
    if (name == "vector") {
      std::string number;
      in >> number;
      // The number becomes part of the key, or each vector line would overwrite the one before:
      // the line "vector 08 X" is stored as "vector 08" with the value X.
      name += " " + number;
    }
    in >> value;
    state[name] = value;
  }
  return state;
}

fs::path DosBox::Screenshot() {
  // DOSBox draws the next frame from the memory as it is now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Counted before the keys are sent, so that the new file shows as a change in the count. The
  // loop gives it about 5 s; after that the path returned is empty.
  const size_t before = CaptureFiles().size();
  Chord("ctrl+F5");
  for (int i = 0; i < 100 && CaptureFiles().size() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (CaptureFiles().size() == before) return {};
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // written whole
  return CaptureFiles().back();
}

}  // namespace dostest
