// The built quarn stopped from outside, as users and systems stop programs: every signal that
// would end it, headless and in a terminal (tmux), in the DOS shell too, and the terminal going
// away. Each time the WAV is finished, the terminal is as it was, and the process ends by the
// signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "sound/sound_fixtures.h"
#include "tmux_pane.h"

namespace {

namespace fs = std::filesystem;

std::string Demo() { return e2e::SourceDir() + "/samples/demo.raw"; }
std::string Quarn() { return e2e::BinaryDir() + "/src/quarn"; }

// Every signal whose default action ends a process, but the faults (SIGSEGV and the like) and
// the two that cannot be caught.
std::vector<int> StopSignals() {
  return {SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP,  SIGUSR1,      SIGUSR2,   SIGPIPE,
          SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,  SIGXFSZ,      SIGVTALRM, SIGPROF,
          SIGIO,   SIGPWR,  SIGSYS,    SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
}

// A finished recording: the header's sizes are those of the file, and there is sound in it.
void ExpectFinishedWav(const fs::path& path, const std::string& what) {
  soundtest::WavFile wav;
  ASSERT_TRUE(soundtest::ReadWav(path.string(), &wav)) << what;
  EXPECT_EQ(wav.riffSize, wav.fileSize - 8) << what;
  EXPECT_EQ(wav.dataSize, wav.fileSize - wav.dataOffset) << what;
  EXPECT_GT(wav.dataSize, 0u) << what;
}

// A script that runs a command, notes its process id, and then shows how it ended: a shell
// that is not interactive says so even after SIGINT, where an interactive one stops the line.
fs::path WriteRunner(const fs::path& dir) {
  const fs::path runner = dir / "runner.sh";
  e2e::WriteText(runner,
                 "#!/bin/sh\n"
                 "pidfile=$1; shift\n"
                 "sh -c 'ulimit -c 0; echo $$ > \"$0\"; exec \"$@\"' \"$pidfile\" \"$@\"\n"
                 "echo EXIT-$?\n");
  fs::permissions(runner, fs::perms::owner_all);
  return runner;
}

// The size of the recording being written (0 while there is none).
uintmax_t TemporaryFileSize(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".out.wav.", 0) == 0) {
      const uintmax_t size = fs::file_size(e.path(), ec);
      return ec ? 1 : size + 1;
    }
  }
  return 0;
}

bool HasTemporaryFile(const fs::path& dir) { return TemporaryFileSize(dir) > 0; }

TEST(StopSignals, HeadlessEverySignalFinishesTheWavAndThenEndsTheProcess) {
  const fs::path dir = e2e::TempDir("stop-headless");
  // An hour of virtual time: the run is still going when the signal comes.
  e2e::WriteText(dir / "keys.txt", "wait 3600000\ntap F10\n");
  for (int sig : StopSignals()) {
    const fs::path wav = dir / "out.wav";
    fs::remove(wav);
    // A run that had to be killed leaves its temporary file, which the next must not be taken for.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".out.wav.", 0) == 0) fs::remove(e.path());
    const pid_t pid = e2e::StartQuarn({"--display=none", "--audio=wav:" + wav.string(),
                                       "--keys=" + (dir / "keys.txt").string(), Demo()},
                                      dir / "log");
    // Some sound on the disk first (however slow the build), then the signal.
    for (int i = 0; i < 1000 && TemporaryFileSize(dir) < 100000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, sig);
    const int status = e2e::WaitStatus(pid, 20);
    ASSERT_TRUE(WIFSIGNALED(status))
        << strsignal(sig) << ": status " << status << " " << e2e::ReadBytes(dir / "log");
    EXPECT_EQ(WTERMSIG(status), sig) << strsignal(sig);
    ExpectFinishedWav(wav, strsignal(sig));
    EXPECT_FALSE(HasTemporaryFile(dir)) << strsignal(sig);
  }
}

// Whether the process has `path` open, waiting for it at most 10 s.
bool HasOpen(pid_t pid, const fs::path& path) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      if (fs::read_symlink(e.path(), ec) == path) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A named pipe whose writer opens it and sends nothing holds the program at its open: a stop
// ends the run there all the same, by the signal, with nothing recorded and no word from the
// program of a file it never had.
TEST(StopSignals, ASoundFileThatIsAPipeWithASilentWriterDoesNotHoldTheStop) {
  const fs::path dir = e2e::TempDir("stop-silent-pipe");
  const fs::path fifo = dir / "sound";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  e2e::WriteText(dir / "keys.txt", "wait 1000\ntap F10\n");
  const fs::path wav = dir / "out.wav";
  const std::vector<std::vector<std::string>> runs = {
      {"--display=none", "--audio=wav:" + wav.string()},
      {"--display=none", "--audio=wav:" + wav.string(), "--keys=" + (dir / "keys.txt").string()},
      {"--display=none", "--audio=none"},
  };
  for (const auto& options : runs) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = std::string(strsignal(sig)) + ", " + options.back();
      std::vector<std::string> arguments = options;
      arguments.push_back(fifo.string());
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".out.wav.", 0) == 0) fs::remove(e.path());
      // The writer is there before quarn reads, and stays silent: opened for reading and
      // writing, a FIFO opens at once.
      const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      const pid_t pid = e2e::StartQuarn(arguments, dir / "log");
      EXPECT_TRUE(HasOpen(pid, fifo)) << what << ": quarn never opened the pipe";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, sig);
      const int status = e2e::WaitStatus(pid, 10);
      close(writer);
      const std::string log = e2e::ReadBytes(dir / "log");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << what << ": status " << status << " " << log;
      EXPECT_EQ(log.find("File Open Error"), std::string::npos) << what << ": " << log;
      EXPECT_FALSE(fs::exists(wav)) << what;
      EXPECT_FALSE(HasTemporaryFile(dir)) << what;
    }
  }
}

// Whether the process has its handler for `sig` in place, waiting for it at most 10 s.
bool Catches(pid_t pid, int sig) {
  for (int i = 0; i < 1000; ++i) {
    const std::string status = e2e::ReadBytes("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigCgt:\t");
    if (at != std::string::npos &&
        (std::stoull(status.substr(at + 8, 16), nullptr, 16) >> (sig - 1)) & 1)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An output that is a FIFO (the WAV, a dump, a shot) waits for its reader: one that comes late
// gets it whole, and a stop while nobody reads ends the run by the signal, without a word of
// an output that could not be written.
TEST(StopSignals, AnOutputFifoWaitsForItsReaderAndAStopEndsTheWait) {
  const fs::path dir = e2e::TempDir("stop-output-fifo");
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  e2e::WriteText(dir / "keys.txt", "wait 1000\ntap F10\n");
  e2e::WriteText(dir / "dump.txt", "wait 300\ndump " + fifo.string() + "\ntap F10\n");
  e2e::WriteText(dir / "shot.txt", "wait 300\nshot " + fifo.string() + "\ntap F10\n");
  const struct {
    std::string audio, script;
    size_t atLeast;  // bytes the late reader gets
    std::string begins;
  } cases[] = {
      // More than a pipe holds: the writes wait for the slow reader.
      {"wav:" + fifo.string(), "keys.txt", 80 + 2 * 90000, "RIFF"},
      {"none", "dump.txt", 4000, ""},
      {"none", "shot.txt", 1000, "\x89PNG"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> arguments = {"--display=none", "--audio=" + c.audio,
                                                "--keys=" + (dir / c.script).string(), Demo()};
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = c.script + ", " + strsignal(sig);
      const pid_t pid = e2e::StartQuarn(arguments, dir / "log");
      EXPECT_TRUE(Catches(pid, sig)) << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(pid, sig);
      const int status = e2e::WaitStatus(pid, 10);
      const std::string log = e2e::ReadBytes(dir / "log");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << what << ": status " << status << " " << log;
      EXPECT_EQ(log.find("cannot"), std::string::npos) << what << ": " << log;
    }

    const pid_t pid = e2e::StartQuarn(arguments, dir / "log");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string got;
    // Not blocking, so that a quarn that never writes cannot hold the test.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n == 0) break;  // the writer is done
      if (n < 0) continue;
      got.append(buffer, size_t(n));
      if (got.size() < 100000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(reader);
    const int status = e2e::WaitStatus(pid, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.script << ": status " << status << " " << e2e::ReadBytes(dir / "log");
    EXPECT_EQ(got.substr(0, c.begins.size()), c.begins) << c.script;
    EXPECT_GE(got.size(), c.atLeast) << c.script;
  }
}

// A WAV pipe whose reader holds it open and takes nothing (stopped, hung) holds the writes; a stop
// still ends the run, after a grace in which a reader that is only slow takes the rest.
TEST(StopSignals, AStopEndsARunWhoseWavReaderTakesNothing) {
  const fs::path dir = e2e::TempDir("stop-stalled-reader");
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  e2e::WriteText(dir / "keys.txt", "wait 600000\ntap F10\n");
  // This test is the reader, and reads nothing.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const pid_t pid = e2e::StartQuarn({"--display=none", "--audio=wav:" + fifo.string(),
                                     "--keys=" + (dir / "keys.txt").string(), Demo()},
                                    dir / "log");
  EXPECT_TRUE(Catches(pid, SIGTERM));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGTERM);
  const auto start = std::chrono::steady_clock::now();
  const int status = e2e::WaitStatus(pid, 15);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(reader);
  const std::string log = e2e::ReadBytes(dir / "log");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << "status " << status << " " << log;
  EXPECT_LT(seconds, 10.0);
  EXPECT_NE(log.find("the reader of " + fifo.string() + " took nothing for 2 s after the stop"),
            std::string::npos)
      << log;
}

// The key script's waits are the program's: a long one ends when the program does.
TEST(StopSignals, ARealTimeWaitOfTheScriptEndsWithTheProgram) {
  const fs::path dir = e2e::TempDir("wait-ends");
  e2e::WriteText(dir / "keys.txt", "wait 200\npress F10\nwait 60000\n");
  // No sound card: real time, kept by the null sink.
  setenv("SDL_AUDIODRIVER", "no_such_quarn_driver", 1);
  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult run = e2e::RunQuarn(
      {"--display=none", "--audio=auto", "--keys=" + (dir / "keys.txt").string(), Demo()}, 70);
  unsetenv("SDL_AUDIODRIVER");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Have a nice Velmo !"), std::string::npos) << run.output;
  EXPECT_LT(seconds, 10) << "the process stayed for the script's wait";
}

// A shell in tmux with a prompt, its terminal settings noted, from which quarn is started.
class QuarnInTmux {
 public:
  QuarnInTmux(const std::string& name, const std::string& environment)
      : dir_(e2e::TempDir(name)),
        runner_(WriteRunner(dir_)),
        tmux_("env -i TERM=xterm-256color PATH=/usr/bin:/bin HOME=" + dir_.string() + " " +
              environment + " bash --norc --noprofile") {
    tmux_.Type("PS1='ready> '; stty -g > " + (dir_ / "before").string());
    tmux_.Keys("Enter");
    ready_ = tmux_.WaitFor("\nready>");
  }
  bool Ready() const { return ready_; }
  e2e::Tmux& Pane() { return tmux_; }
  fs::path Wav() const { return dir_ / "out.wav"; }

  // Starts quarn (its sound into Wav()) and waits for its screen; returns its process id.
  pid_t Start() {
    fs::remove(Wav());
    fs::remove(dir_ / "pid");
    tmux_.Keys("C-l");
    tmux_.Type(runner_.string() + " " + (dir_ / "pid").string() + " " + e2e::Tmux::Quote(Quarn()) +
               " --audio=wav:" + Wav().string() + " " + e2e::Tmux::Quote(Demo()) + "; stty -g > " +
               (dir_ / "after").string());
    tmux_.Keys("Enter");
    if (!tmux_.WaitFor("Quarnelvoxette 2.0")) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::stoi(e2e::ReadBytes(dir_ / "pid"));
  }
  // Waits for quarn's end and the prompt after it; the exit status line, or "" if none came.
  std::string Ended() {
    if (!tmux_.WaitFor("EXIT-") || !tmux_.WaitFor("\nready>")) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string screen = tmux_.Screen();
    const size_t at = screen.find("EXIT-");
    return screen.substr(at, screen.find('\n', at) - at);
  }
  bool SettingsAsBefore() {
    return e2e::ReadBytes(dir_ / "after") == e2e::ReadBytes(dir_ / "before");
  }

 private:
  fs::path dir_, runner_;
  e2e::Tmux tmux_;
  bool ready_ = false;
};

// In the user's terminal: the screen, its settings and the WAV come back whole.
TEST(StopSignalsInTmux, EachSignalRestoresTheTerminalAndFinishesTheWav) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  QuarnInTmux shell("stop-tmux", "");
  ASSERT_TRUE(shell.Ready()) << shell.Pane().Screen();
  for (int sig :
       {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGXCPU, SIGSYS, SIGRTMIN}) {
    const pid_t pid = shell.Start();
    ASSERT_GT(pid, 0) << shell.Pane().Screen();
    kill(pid, sig);
    EXPECT_EQ(shell.Ended(), "EXIT-" + std::to_string(128 + sig)) << strsignal(sig) << "\n"
                                                                  << shell.Pane().Screen();
    EXPECT_EQ(shell.Pane().Screen().find("Quarnelvoxette"), std::string::npos)
        << strsignal(sig) << ": the program's screen is still up\n"
        << shell.Pane().Screen();
    EXPECT_TRUE(shell.SettingsAsBefore()) << strsignal(sig);
    ExpectFinishedWav(shell.Wav(), strsignal(sig));
  }
}

// The DOS shell lends the terminal to a child on a terminal of its own; the user's terminal is
// still quarn's to give back, without the modes a full-screen program in the shell had set
// (mouse reports, focus reports, application cursor keys and keypad), which the killed child
// never undid: a click in the user's shell then typed escape sequences.
TEST(StopSignalsInTmux, KilledInTheDosShellTheTerminalComesBack) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  QuarnInTmux shell("stop-shell", "COMSPEC=/bin/sh");
  ASSERT_TRUE(shell.Ready()) << shell.Pane().Screen();
  for (int sig : {SIGTERM, SIGHUP, SIGSEGV}) {
    const pid_t pid = shell.Start();
    ASSERT_GT(pid, 0) << shell.Pane().Screen();
    shell.Pane().Keys("d");
    ASSERT_TRUE(shell.Pane().WaitFor("Quarnelvoxette 2.0", false)) << shell.Pane().Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shell.Pane().Type("PS1='inner> '");
    shell.Pane().Keys("Enter");
    ASSERT_TRUE(shell.Pane().WaitFor("inner> ")) << shell.Pane().Screen();
    // What vim, less or mc set as they start.
    shell.Pane().Type(R"(printf '\033[?1002h\033[?1006h\033[?1004h\033[?1h\033='; clear)");
    shell.Pane().Keys("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string modes =
        "#{mouse_any_flag}#{mouse_sgr_flag}#{keypad_cursor_flag}#{keypad_flag}";
    ASSERT_EQ(shell.Pane().Format(modes), "1111") << shell.Pane().Screen();
    kill(pid, sig);
    const std::string ended = shell.Ended();
    ASSERT_FALSE(ended.empty()) << strsignal(sig) << "\n" << shell.Pane().Screen();
    EXPECT_TRUE(shell.SettingsAsBefore()) << strsignal(sig);
    EXPECT_EQ(shell.Pane().Format(modes), "0000") << strsignal(sig);
    // A fault ends as the sanitizer of the build decides; the signals that stop a run end by
    // themselves, the WAV finished.
    if (sig != SIGSEGV) {
      EXPECT_EQ(ended, "EXIT-" + std::to_string(128 + sig)) << shell.Pane().Screen();
      ExpectFinishedWav(shell.Wav(), strsignal(sig));
    }
  }
}

// The terminal's window closed under the user's shell: quarn hears of it from the kernel and
// again from the shell, which passes the hang-up on to its jobs. The second SIGHUP is the same
// hang-up, not a second stop, and the WAV is finished; from the DOS shell too, whose child is
// ended before quarn ends, even where it ignores the hang-up.
TEST(StopSignalsInTmux, AClosedTerminalFinishesTheWavAndEndsTheShellsChild) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (bool inShell : {false, true}) {
    QuarnInTmux shell(inShell ? "closed-shell" : "closed", "COMSPEC=/bin/sh");
    ASSERT_TRUE(shell.Ready()) << shell.Pane().Screen();
    const pid_t pid = shell.Start();
    ASSERT_GT(pid, 0) << shell.Pane().Screen();
    const fs::path dir = shell.Wav().parent_path();
    pid_t child = 0;
    if (inShell) {
      shell.Pane().Keys("d");
      ASSERT_TRUE(shell.Pane().WaitFor("Quarnelvoxette 2.0", false)) << shell.Pane().Screen();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // A child that outlives the hang-up: it ignores it and reads nothing.
      shell.Pane().Type("trap '' HUP; echo $$ > " + (dir / "child").string() +
                        "; echo CHILD-READY; while :; do sleep 0.1; done");
      shell.Pane().Keys("Enter");
      ASSERT_TRUE(shell.Pane().WaitFor("CHILD-READY\n")) << shell.Pane().Screen();
      child = std::stoi(e2e::ReadBytes(dir / "child"));
    }
    shell.Pane().Run("kill-pane");
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(kill(pid, 0), 0) << "quarn still runs 10 s after its terminal closed";
    ExpectFinishedWav(shell.Wav(), inShell ? "in the DOS shell" : "on quarn's screen");
    EXPECT_FALSE(HasTemporaryFile(dir));
    if (child > 0) {
      const bool childGone = kill(child, 0) != 0;
      if (!childGone) kill(child, SIGKILL);
      EXPECT_TRUE(childGone) << "the shell's child outlived the run";
    }
  }
}

// The window closed while quarn is stopped (Ctrl-Z in its job's shell, here SIGTSTP to the job):
// bash hangs up a stopped job with SIGHUP, SIGCONT and then SIGTERM, all at once. The SIGTERM
// is the same hang-up, which finishes the WAV, not a second stop that ends quarn without it.
TEST(StopSignalsInTmux, AClosedTerminalFinishesTheWavOfAStoppedJob) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  QuarnInTmux shell("closed-stopped", "");
  ASSERT_TRUE(shell.Ready()) << shell.Pane().Screen();
  const pid_t pid = shell.Start();
  ASSERT_GT(pid, 0) << shell.Pane().Screen();
  const fs::path dir = shell.Wav().parent_path();
  ASSERT_EQ(kill(-getpgid(pid), SIGTSTP), 0);
  ASSERT_TRUE(shell.Pane().WaitFor("Stopped")) << shell.Pane().Screen();
  shell.Pane().Run("kill-pane");
  for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(kill(pid, 0), 0) << "quarn still runs 10 s after its terminal closed";
  ExpectFinishedWav(shell.Wav(), "stopped");
  EXPECT_FALSE(HasTemporaryFile(dir));
}

// quarn on a terminal of its own, 100 x 30, with the dispositions `setUp` gives (from quarn's
// parent), read until its main screen is there. The child's pid, or -1; `master` is the
// terminal's other end.
pid_t StartOnATerminal(const fs::path& wav, void (*setUp)(), int* master) {
  const std::string quarn = Quarn(), arg = "--audio=wav:" + wav.string(), demo = Demo();
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  const pid_t pid = forkpty(master, nullptr, nullptr, &size);
  if (pid < 0) return -1;
  if (pid == 0) {
    setUp();
    execl(quarn.c_str(), quarn.c_str(), arg.c_str(), demo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shown.find("Quarnelvoxette") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{*master, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(*master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, size_t(n));
  }
  if (shown.find("Quarnelvoxette") == std::string::npos) {
    kill(pid, SIGKILL);
    e2e::WaitStatus(pid, 10);
    return -1;
  }
  return pid;
}

// A terminal that goes away (its emulator closed) while SIGHUP is ignored, as under a parent
// that ignores it: the read that finds the terminal gone ends the run as a hang-up would.
TEST(StopSignals, ATerminalThatIsGoneEndsTheRunWhenSighupIsIgnored) {
  const fs::path dir = e2e::TempDir("gone");
  const fs::path wav = dir / "out.wav";
  int master = -1;
  const pid_t pid = StartOnATerminal(
      wav, [] { signal(SIGHUP, SIG_IGN); }, &master);
  ASSERT_GE(pid, 0) << "no main screen";
  // Some sound on the disk, and the terminal goes (its screen unread from here on).
  for (int i = 0; i < 1000 && TemporaryFileSize(dir) < 100000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  close(master);
  const int status = e2e::WaitStatus(pid, 10);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << " (killed after 10 s?)";
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
  ExpectFinishedWav(wav, "terminal gone");
}

// A terminal that takes nothing more (its emulator hung, its output stopped) holds the display's
// writes. A stop signal still finishes the WAV, and a second one ends quarn at once instead of
// waiting in write(2) with everything else.
TEST(StopSignals, ATerminalThatTakesNothingCannotHoldTheWavOrTheSecondSignal) {
  const fs::path dir = e2e::TempDir("stalled");
  const fs::path wav = dir / "out.wav";
  int master = -1;
  const pid_t pid = StartOnATerminal(
      wav,
      [] {
        for (int sig : {SIGHUP, SIGINT, SIGTERM}) signal(sig, SIG_DFL);
      },
      &master);
  ASSERT_GE(pid, 0) << "no main screen";
  // From here on nobody reads the screen. Keys that draw (the speed dialog opened, changed and
  // closed) until the terminal is full: a byte of our own, written beside quarn's without
  // waiting, finds no room.
  const int probe = open(ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  const char* const keys[] = {"\x1b[14~", "+", "+", "-", "\x1b", "\x1b[17~"};
  bool full = false;
  for (int i = 0; i < 1000 && !full; ++i) {
    ASSERT_GT(write(master, keys[i % 6], strlen(keys[i % 6])), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    full = write(probe, "", 1) < 0 && errno == EAGAIN;
  }
  close(probe);
  ASSERT_TRUE(full) << "the terminal never filled";
  kill(pid, SIGTERM);
  for (int i = 0; i < 1000 && !fs::exists(wav); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ExpectFinishedWav(wav, "the first signal");
  kill(pid, SIGTERM);
  const int status = e2e::WaitStatus(pid, 10);
  close(master);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << "killed after 10 s?";
}

}  // namespace
