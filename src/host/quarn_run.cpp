#include "host/quarn_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "host/audio/audio_sink.h"
#include "host/audio/null_sink.h"
#include "host/audio/sdl_audio_sink.h"
#include "host/audio/wav_sink.h"
#include "host/child_shell.h"
#include "host/display/screenshot.h"
#include "host/host_options.h"
#include "host/key_script.h"
#include "host/quoted.h"
#include "host/run_files.h"
#include "host/stop_signals.h"
#include "host/machine_port.h"
#include "host/sink_bridge.h"
#include "host/notices.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_front_end.h"
#include "host/window/window_front_end.h"
#include "machine/machine.h"
#include "vpc/dos.h"
#include "vpc/virtual_pc.h"

extern char** environ;

namespace host {
namespace {


void Complain(const std::string& message) { std::fprintf(stderr, "quarn: %s\n", message.c_str()); }


// Page 0 into a file, whole; a failure says the system's reason.
Status WritePage0(const vpc::VirtualPc& pc, const std::string& path) {
  uint8_t page[4000];
  ReadPage0(pc, page);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Status::Failed(std::strerror(errno));
  Status written;
  if (!WriteAll(fd, std::string_view(reinterpret_cast<const char*>(page), sizeof page)))
    written = Status::Failed(std::strerror(errno));
  // Some file systems tell of a full disk only when the file is closed.
  if (close(fd) != 0 && written.ok()) written = Status::Failed(std::strerror(errno));
  return written;
}

// A dump or shot step, with the program where it cannot draw meanwhile.
Status WritePicture(vpc::VirtualPc& pc, const ScriptStep& step) {
  const Status written = step.kind == ScriptStep::Kind::kDump ? WritePage0(pc, step.path)
                                                              : WriteScreenshot(pc, step.path);
  if (written.ok()) return written;
  return Status::Failed("line " + std::to_string(step.line) + ": cannot write " +
                        Quoted(step.path, 200) + ": " + written.message());
}

// Plays a key script in real time, in wall time, on the calling thread. Every wait ends early
// when the program ends or the run is stopped.
Status RunScriptInRealTime(vpc::VirtualPc& pc, const std::vector<ScriptEvent>& events,
                           const std::function<bool()>& stopped) {
  auto due = std::chrono::steady_clock::now();
  for (const ScriptEvent& event : events) {
    if (stopped() || pc.ProgramFinished()) return {};
    switch (event.kind) {
      case ScriptEvent::Kind::kWaited:
        due += std::chrono::milliseconds(event.milliseconds);
        std::this_thread::sleep_until(due);
        break;
      case ScriptEvent::Kind::kKeyByte:
        pc.KeyByte(event.byte);
        break;
      case ScriptEvent::Kind::kPicture: {
        Status written;
        pc.Inspect([&] { written = WritePicture(pc, *event.step); });
        if (!written.ok()) return written;
        break;
      }
    }
  }
  return {};
}

// A key script as moments of virtual time, for a run on one thread: the program's waits run
// its events. The sound is rendered as far as the end of the stretch of waiting that the
// program ends in.
class ScriptTimeline final : public vpc::Timeline {
 public:
  ScriptTimeline(const std::vector<ScriptEvent>& events, std::function<bool()> stopped)
      : events_(events), stopped_(std::move(stopped)) {
    vpc::Clock at = 0;
    for (const ScriptEvent& event : events_) {
      at += vpc::VirtualPc::MillisecondsToClocks(event.milliseconds);
      clocks_.push_back(at);
    }
  }

  vpc::Clock Next() const override { return next_ < clocks_.size() ? clocks_[next_] : vpc::kNever; }

  bool Run(vpc::VirtualPc& pc) override {
    const ScriptEvent& event = events_[next_];
    last_ = clocks_[next_++];
    if (stopped_()) return false;
    switch (event.kind) {
      case ScriptEvent::Kind::kKeyByte:
        pc.KeyByteInWait(event.byte);
        return true;
      case ScriptEvent::Kind::kPicture:
        failure_ = WritePicture(pc, *event.step);
        return failure_.ok();
      case ScriptEvent::Kind::kWaited:
        return true;
    }
    return true;
  }

  // The program ended during a stretch of waiting: the clock runs on to the stretch's end.
  void FinishWaiting(vpc::VirtualPc& pc) const {
    if (pc.Now() > last_ && next_ < clocks_.size()) pc.Advance(clocks_[next_] - pc.Now());
  }

  // A picture step that could not be written, which ended the run.
  const Status& Failure() const { return failure_; }

 private:
  const std::vector<ScriptEvent>& events_;
  std::function<bool()> stopped_;
  std::vector<vpc::Clock> clocks_;  // when each event happens
  size_t next_ = 0;
  vpc::Clock last_ = 0;
  Status failure_;
};

// Readable once the program has ended, for a wait on it and on a stop signal's pipe together.
class EndPipe {
 public:
  EndPipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~EndPipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  EndPipe(const EndPipe&) = delete;
  EndPipe& operator=(const EndPipe&) = delete;
  int ReadFd() const { return fds_[0]; }
  static void Ended(void* self) {
    const char byte = 'e';
    if (write(static_cast<EndPipe*>(self)->fds_[1], &byte, 1) < 0) {
      // Nothing to do: the waiter looks again within a second.
    }
  }

 private:
  int fds_[2];
};

// In virtual time without a key script nothing will ever type: a program that is still there
// once it is idle, and polls the keyboard as time passes, waits for a key that cannot come.
// (One that ends by itself, with a message such as "File Open Error.", ends here first.)
bool WaitsForAKeyForever(vpc::VirtualPc& pc) {
  pc.WaitUntilIdle();
  for (int slice = 0; slice < 100 && StopSignal() == 0; ++slice) {
    if (pc.ProgramFinished()) return false;
    const uint64_t reads = pc.Port60Reads();
    pc.AdvanceMilliseconds(100);
    if (!pc.ProgramFinished() && pc.Port60Reads() != reads) return true;
  }
  return !pc.ProgramFinished() && StopSignal() == 0;
}

// How long the window says that the DOS shell needs a terminal, before the program goes on.
constexpr std::chrono::milliseconds kShellNoticeTime{4000};

// The window's title: the sound file, then what the terminal's title would say
// ("quarn: demo.raw; no sound: ...").
std::string WindowTitle(const std::string& file, const std::string& noticeTitle) {
  static constexpr std::string_view kPrefix = "quarn: ";
  std::string title = std::string(kPrefix) + (file.empty() ? "no file" : file);
  if (noticeTitle.empty()) return title;
  std::string_view notices(noticeTitle);
  if (notices.substr(0, kPrefix.size()) == kPrefix) notices.remove_prefix(kPrefix.size());
  return title + "; " + std::string(notices);
}

std::string JoinTail(const std::vector<std::string>& words) {
  std::string tail;
  for (const std::string& w : words) tail += " " + w;
  return tail;
}

// The program takes the first word of its command line for the file's name: the first
// argument with something in it. That one reaches it as a name DOS can carry (dos_names.h),
// with drive D: for its folder where it needs one; the others as typed.
struct ProgramCommandLine {
  std::string tail;
  std::string hostFile;  // the sound file as typed: a path of this computer
  vpc::DosFileName dosFile;
};

ProgramCommandLine MapCommandLine(std::vector<std::string> arguments) {
  ProgramCommandLine line;
  for (std::string& argument : arguments) {
    const bool word = std::any_of(argument.begin(), argument.end(),
                                  [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    if (!word) continue;
    line.hostFile = argument;
    line.dosFile = vpc::MapHostFileName(
        argument, vpc::DosCarriesAsTyped(argument) ? std::vector<std::string>{}
                                                   : vpc::ListFolder(vpc::FolderOf(argument)));
    argument = line.dosFile.dosName;
    break;
  }
  line.tail = JoinTail(arguments);
  return line;
}

}  // namespace

int RunQuarn(int argc, const char* const* argv) {
  HostOptions options;
  if (const Status parsed = ParseHostOptions(argc, argv, options); !parsed.ok()) {
    Complain(parsed.message());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    std::string names;
    for (const std::string& n : KeyNames()) names += " " + n;
    std::printf("\nKey script steps: wait MS, tap KEY, press KEY, release KEY, dump PATH, shot PATH.png,\n"
                "# comment\n"
                "Key names:%s\n",
                names.c_str());
    return 0;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }

  const bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  DisplayKind display = options.display;
  const bool autoDisplay = display == DisplayKind::kAuto;
  if (autoDisplay) display = AutoDisplay(tty, getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"));
  if (display == DisplayKind::kTerminal && !tty) {
    Complain("--display=terminal needs a terminal on standard input and output");
    return 2;
  }
  const bool virtualTime = display == DisplayKind::kNone && options.audio != AudioKind::kAuto;

  std::vector<ScriptStep> steps;
  if (!options.keysPath.empty()) {
    const Result<std::string> text = ReadKeyScriptFile(options.keysPath);
    if (!text.ok()) {
      Complain(text.message());
      return 2;
    }
    Result<std::vector<ScriptStep>> parsed = ParseKeyScript(text.value());
    if (!parsed.ok()) {
      Complain(options.keysPath + ":" + parsed.message());
      return 2;
    }
    steps = std::move(parsed).value();
  }

  const ProgramCommandLine commandLine = MapCommandLine(options.programArguments);
  // Before anything is opened for writing: an output must not destroy what the run reads.
  {
    std::vector<NamedFile> inputs{{"the sound file", commandLine.hostFile},
                                  {"the key script", options.keysPath}};
    std::vector<NamedFile> outputs;
    if (options.audio == AudioKind::kWav) outputs.push_back({"the WAV file", options.wavPath});
    for (const ScriptStep& step : steps)
      if (step.kind == ScriptStep::Kind::kDump) outputs.push_back({"the screen dump", step.path});
      else if (step.kind == ScriptStep::Kind::kShot) outputs.push_back({"the screenshot", step.path});
    if (const Status apart = CheckOutputsAgainstInputs(inputs, outputs); !apart.ok()) {
      Complain(apart.message());
      return 2;
    }
  }

  // From here on a signal that would end the process stops the run instead, which then ends
  // by it: the sink finished, the terminal given back.
  InstallStopSignals();
  const uint32_t rate = vpc::SpeakerModel::kDefaultSampleRate;
  std::unique_ptr<AudioSink> sink;
  std::string soundNotice;
  switch (options.audio) {
    case AudioKind::kWav: {
      Result<std::unique_ptr<WavSink>> wav = OpenWavFile(options.wavPath, rate, /*paced=*/!virtualTime);
      if (!wav.ok()) {
        Complain(wav.message());
        return 2;
      }
      sink = std::move(wav).value();
      break;
    }
    case AudioKind::kNone:
      if (!virtualTime) sink = std::make_unique<NullSink>(rate);
      break;
    case AudioKind::kAuto: {
      Result<std::unique_ptr<AudioSink>> card =
          OpenSoundCard([](const std::string& notice) { PostNotice(notice); });
      if (card.ok()) {
        sink = std::move(card).value();
      } else {
        // Said once the screen is up, in its title, where the user sees it.
        soundNotice = card.message() + "; playing without sound";
        sink = std::make_unique<NullSink>(rate);
      }
      break;
    }
  }

  vpc::Options machineOptions;
  machineOptions.mode = virtualTime ? vpc::TimeMode::kVirtual : vpc::TimeMode::kReal;
  machineOptions.sampleRate = sink ? sink->SampleRate() : rate;
  machineOptions.vga = !options.ega;
  machineOptions.commandTail = commandLine.tail;
  machineOptions.fileDrive = commandLine.dosFile;
  for (char** e = environ; *e != nullptr; ++e) machineOptions.environment.emplace_back(*e);
  // The DOS shell's child: a program of this computer on a terminal of its own, once the
  // front-end exists (without a terminal there is no shell to run).
  std::unique_ptr<ChildShell> shell;
  std::unique_ptr<WindowFrontEnd> window;
  vpc::VirtualPc* machine = nullptr;
  machineOptions.runner = [&shell, &window, &machine](const std::string& program,
                                                     const std::string&) -> uint16_t {
    if (window) {
      // The user's shell draws for a terminal; the window says where to find one instead.
      window->ShowNotice("The DOS shell needs a terminal: run quarn in one", kShellNoticeTime);
      window->WaitClosed(std::chrono::steady_clock::now() + kShellNoticeTime);
      return 2;
    }
    if (!shell) return 2;
    return shell->Run(program, machine->dos().Environment());
  };

  EndPipe ended;  // outlives the machine, whose program's thread tells it
  vpc::VirtualPc pc(machineOptions);
  machine = &pc;
  std::unique_ptr<SinkBridge> bridge;
  if (sink) {
    bridge = std::make_unique<SinkBridge>(*sink, options.speaker);
    pc.SetSampleSink(bridge.get());
  }

  MachinePort port(pc);
  std::unique_ptr<TerminalFrontEnd> frontEnd;
  if (display == DisplayKind::kTerminal) {
    TerminalOptions terminalOptions;
    terminalOptions.onTerminalGone = StopAsHangUp;
    frontEnd = std::make_unique<TerminalFrontEnd>(port, terminalOptions);
    if (const Status started = frontEnd->Start(); !started.ok()) {
      if (sink) sink->Abandon();
      Complain(started.message());
      return 1;
    }
    shell = std::make_unique<ChildShell>(pc, frontEnd.get());
    TerminalFrontEnd* shown = frontEnd.get();
    SetNoticeTitleSink([shown](const std::string& title) { shown->SetTitle(title); });
  }
  if (display == DisplayKind::kWindow) {
    WindowOptions windowOptions;
    windowOptions.aspect = options.aspect;
    const std::string file = commandLine.hostFile;
    windowOptions.title = WindowTitle(file, "");
    window = std::make_unique<WindowFrontEnd>(pc, port, windowOptions);
    if (const Status started = window->Start(); !started.ok()) {
      window.reset();
      if (!autoDisplay) {
        if (sink) sink->Abandon();
        Complain(started.message());
        return 1;
      }
      // The desktop named in the environment is not there after all: run on without a screen.
      Complain(started.message() + "; running without a screen");
    } else {
      WindowFrontEnd* shown = window.get();
      SetNoticeTitleSink([shown, file](const std::string& title) {
        shown->SetTitle(WindowTitle(file, title));
      });
    }
  }
  if (!soundNotice.empty()) PostNotice(soundNotice);

  // A sink that lost sound ends the run: going on would only pretend to record.
  // Closing the window ends the run too, as a hang-up does in a terminal.
  auto stopped = [&sink, &window] {
    return StopSignal() != 0 || (sink && !sink->Error().empty()) || (window && window->Closed());
  };
  const std::vector<ScriptEvent> events = ScriptEvents(steps);
  Status script;
  bool keyNeverComes = false;
  if (virtualTime && !steps.empty()) {
    // Nothing here keeps real time: the program, its ticks and the script share one thread.
    ScriptTimeline timeline(events, stopped);
    if (pc.RunWithTimeline([] { ProgramMain(); }, timeline)) {
      timeline.FinishWaiting(pc);
    } else if (!timeline.Failure().ok()) {
      script = timeline.Failure();
    } else if (!stopped()) {
      script = Status::Failed("the key script ended before the program did (end it with: tap F10)");
    }
  } else if (virtualTime) {
    pc.StartProgram([] { ProgramMain(); });
    keyNeverComes = WaitsForAKeyForever(pc);
  } else {
    pc.SetEndListener(&EndPipe::Ended, &ended);
    pc.StartProgram([] { ProgramMain(); });
    pc.StartRealTime();
    script = RunScriptInRealTime(pc, events, stopped);
    while (!pc.ProgramFinished() && !stopped()) {
      if (window) {
        window->WaitClosed(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      } else {
        // Asleep until the program ends or a stop comes; a sink's failure is looked for once a
        // second.
        pollfd fds[2] = {{ended.ReadFd(), POLLIN, 0}, {StopFd(), POLLIN, 0}};
        poll(fds, StopFd() >= 0 ? 2 : 1, 1000);
      }
    }
  }

  pc.Stop();
  SetNoticeTitleSink(nullptr);
  if (frontEnd) frontEnd->Stop();
  if (window) window->Stop();
  if (sink) {
    // A program that never listened to the keyboard never got as far as playing (a missing
    // file, a file too large): there is no recording to keep.
    if (pc.Port60Reads() == 0) {
      sink->Abandon();
    } else {
      sink->Close();
    }
  }
  for (const std::string& line : pc.ConsoleLines()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  PrintHeldNotices();
  const std::string sinkError = sink ? sink->Error() : "";
  if (!sinkError.empty()) Complain(sinkError);
  if (!script.ok()) Complain(script.message());
  if (keyNeverComes && sinkError.empty()) {
    Complain("the program waits for a key, and without a terminal or --keys=PATH none can come "
             "(a key script can type them: tap F10 ends the program)");
    return 2;
  }
  if (StopSignal() != 0) EndAsStopped();
  if (!sinkError.empty() || !script.ok()) return 1;
  const int code = pc.ExitCode();
  return code < 0 ? 0 : code;
}

}  // namespace host
