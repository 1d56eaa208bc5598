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
#include "host/files/output_file.h"
#include "host/host_options.h"
#include "host/key_script.h"
#include "host/machine_port.h"
#include "host/notices.h"
#include "host/run_files.h"
#include "host/sink_bridge.h"
#include "host/stop_signals.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_front_end.h"
#include "host/text/quoted.h"
#include "host/window/window_front_end.h"
#include "machine/machine.h"
#include "vpc/dos.h"
#include "vpc/virtual_pc.h"

extern char** environ;

namespace host {
namespace {

// A message may name the user's files as typed: a name's control bytes would be the terminal's
// commands (an escape sequence clearing the screen), so they show as \xNN.
void Complain(const std::string& message) {
  std::fprintf(stderr, "quarn: %s\n", Quoted(message, message.size()).c_str());
}

// Page 0 into a file, whole; a failure says the system's reason.
Status WritePage0(const vpc::VirtualPc& pc, const std::string& path) {
  uint8_t page[4000];
  ReadPage0(pc, page);
  const int fd =
      OpenForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, StopFd());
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
  const Status written = step.kind == ScriptStep::Kind::kDump
                             ? WritePage0(pc, step.path)
                             : WriteScreenshot(pc, step.path, StopFd());
  // A stop that ended the wait for a FIFO's reader ends the run by itself, with no word of a
  // picture that nobody was waiting for any more.
  if (written.ok() || StopSignal() != 0) return {};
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
        for (uint64_t i = 0; i < event.times; ++i) {
          if (i > 0 && (stopped() || pc.ProgramFinished())) return {};
          due += std::chrono::milliseconds(event.milliseconds);
          std::this_thread::sleep_until(due);
        }
        break;
      case ScriptEvent::Kind::kKeyByte: pc.KeyByte(event.byte); break;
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
    uint64_t at = 0;
    for (const ScriptEvent& event : events_) {
      starts_.push_back(at);
      at += event.times * event.milliseconds;
    }
  }

  // Each stretch of a wait ends on a clock of its own, as if every stretch were an event. The
  // moment is the clock nearest below the time since the start, not a sum of stretches each
  // rounded down on its own: a millisecond is no whole number of clocks, and those sums fell
  // behind by 6 ms an hour.
  vpc::Clock Next() const override {
    if (next_ >= events_.size()) return vpc::kNever;
    return vpc::VirtualPc::MillisecondsToClocks(starts_[next_] +
                                                (stretch_ + 1) * events_[next_].milliseconds);
  }

  bool Run(vpc::VirtualPc& pc) override {
    const ScriptEvent& event = events_[next_];
    last_ = Next();
    if (event.kind == ScriptEvent::Kind::kWaited && ++stretch_ < event.times) {
      return !stopped_();
    }
    ++next_;
    stretch_ = 0;
    if (stopped_()) return false;
    switch (event.kind) {
      case ScriptEvent::Kind::kKeyByte: pc.KeyByteInWait(event.byte); return true;
      case ScriptEvent::Kind::kPicture:
        failure_ = WritePicture(pc, *event.step);
        return failure_.ok();
      case ScriptEvent::Kind::kWaited: return true;
    }
    return true;
  }

  // The program ended during a stretch of waiting: the clock runs on to the stretch's end.
  void FinishWaiting(vpc::VirtualPc& pc) const {
    if (pc.Now() > last_ && next_ < events_.size()) pc.Advance(Next() - pc.Now());
  }

  // A picture step that could not be written, which ended the run.
  const Status& Failure() const { return failure_; }

 private:
  const std::vector<ScriptEvent>& events_;
  std::function<bool()> stopped_;
  std::vector<uint64_t> starts_;  // when each event begins, in milliseconds from the start
  size_t next_ = 0;
  uint64_t stretch_ = 0;  // stretches of the next event that are over
  vpc::Clock last_ = 0;
  Status failure_;
};

// Readable once the program has ended or the window was closed, for a wait on them and on a
// stop signal's pipe together.
class WakePipe {
 public:
  WakePipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int ReadFd() const { return fds_[0]; }
  static void Wake(void* self) {
    const char byte = 'e';
    if (write(static_cast<WakePipe*>(self)->fds_[1], &byte, 1) < 0) {
      // Full, or no pipe: the waiter looks again within a second.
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

// Descriptors 0-2 that quarn was started without (`quarn … >&- 2>&- &`) would go to the next
// files it opens: the stop signals' pipe took 1 and 2, and every line for standard error (SDL's,
// ALSA's library's) then woke the run, which spun a core for as long as it played. They are
// taken by /dev/null first, as though the output had been sent there.
void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Those below are open by now: the lowest free number, which open() takes, is this one.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) return;
  }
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
    line.dosFile = vpc::MapHostFileName(argument, vpc::DosCarriesAsTyped(argument)
                                                      ? std::vector<std::string>{}
                                                      : vpc::ListFolder(vpc::FolderOf(argument)));
    argument = line.dosFile.dosName;
    break;
  }
  line.tail = JoinTail(arguments);
  return line;
}

void PrintHelp() {
  std::fputs(UsageText().c_str(), stdout);
  std::string names;
  for (const std::string& n : KeyNames()) names += " " + n;
  std::printf(
      "\nKey script steps: wait MS, tap KEY, press KEY, release KEY, dump PATH, shot PATH.png,\n"
      "# comment\n"
      "Key names:%s\n",
      names.c_str());
}

// What a run is to do, settled from the command line before anything is opened for writing.
struct RunPlan {
  HostOptions options;
  DisplayKind display = DisplayKind::kNone;
  bool autoDisplay = false;
  // No screen and no sound card: nothing keeps real time, and the run goes as fast as it can.
  bool virtualTime = false;
  std::vector<ScriptStep> steps;
  ProgramCommandLine commandLine;
};

// The plan, or why the command line cannot be run (exit code 2).
Result<RunPlan> PlanRun(HostOptions options) {
  RunPlan plan;
  const bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  plan.display = options.display;
  plan.autoDisplay = plan.display == DisplayKind::kAuto;
  if (plan.autoDisplay)
    plan.display = AutoDisplay(tty, getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"));
  if (plan.display == DisplayKind::kTerminal && !tty)
    return Status::Failed("--display=terminal needs a terminal on standard input and output");
  plan.virtualTime = plan.display == DisplayKind::kNone && options.audio != AudioKind::kAuto;

  plan.commandLine = MapCommandLine(options.programArguments);
  // Before the script is read: reading it would already take what the sound file was to get.
  if (Status apart = CheckInputsApart({"the key script", options.keysPath},
                                      {"the sound file", plan.commandLine.hostFile});
      !apart.ok())
    return apart;
  if (!options.keysPath.empty()) {
    const Result<std::string> text = ReadKeyScriptFile(options.keysPath);
    if (!text.ok()) return text.status();
    Result<std::vector<ScriptStep>> parsed = ParseKeyScript(text.value());
    if (!parsed.ok()) return Status::Failed(options.keysPath + ":" + parsed.message());
    plan.steps = std::move(parsed).value();
  }

  // An output must not destroy what the run reads.
  std::vector<NamedFile> inputs{{"the sound file", plan.commandLine.hostFile},
                                {"the key script", options.keysPath}};
  std::vector<NamedFile> outputs;
  if (options.audio == AudioKind::kWav) outputs.push_back({"the WAV file", options.wavPath});
  for (const ScriptStep& step : plan.steps)
    if (step.kind == ScriptStep::Kind::kDump)
      outputs.push_back({"the screen dump", step.path});
    else if (step.kind == ScriptStep::Kind::kShot)
      outputs.push_back({"the screenshot", step.path});
  if (Status apart = CheckOutputsAgainstInputs(inputs, outputs); !apart.ok()) return apart;
  plan.options = std::move(options);
  return plan;
}

// Where the sound goes, and what the user is to be told of it once the screen is up.
struct ChosenSink {
  std::unique_ptr<AudioSink> sink;  // none in virtual time without sound
  std::string notice;
};

// The sink the plan asks for; a WAV file that cannot be made fails the run (exit code 2), a
// sound card that cannot be opened is a notice and no sound.
Result<ChosenSink> ChooseSink(const RunPlan& plan) {
  const uint32_t rate = vpc::SpeakerModel::kDefaultSampleRate;
  ChosenSink chosen;
  switch (plan.options.audio) {
    case AudioKind::kWav: {
      Result<std::unique_ptr<WavSink>> wav =
          OpenWavFile(plan.options.wavPath, rate, /*paced=*/!plan.virtualTime, StopFd());
      if (!wav.ok()) return wav.status();
      chosen.sink = std::move(wav).value();
      break;
    }
    case AudioKind::kNone:
      if (!plan.virtualTime) chosen.sink = std::make_unique<NullSink>(rate);
      break;
    case AudioKind::kAuto: {
      // With no file named the program answers with its usage and never starts the timer:
      // there is nothing to hear, and no device to open or to say anything of.
      if (plan.commandLine.hostFile.empty()) {
        chosen.sink = std::make_unique<NullSink>(rate);
        break;
      }
      Result<std::unique_ptr<AudioSink>> card = OpenSoundCardUnless(
          [] { return StopSignal() != 0; }, [](const std::string& notice) { PostNotice(notice); });
      // Stopped while the sound server kept the device from opening: nothing has begun yet.
      if (!card.ok() && StopSignal() != 0) EndAsStopped();
      if (card.ok()) {
        chosen.sink = std::move(card).value();
      } else {
        chosen.notice = card.message() + "; playing without sound";
        chosen.sink = std::make_unique<NullSink>(rate);
      }
      break;
    }
  }
  return chosen;
}

// The virtual PC of one run, its sink and what shows it, built in that order and taken down in
// the reverse one.
class QuarnMachine {
 public:
  QuarnMachine(const RunPlan& plan, ChosenSink chosen)
      : plan_(plan),
        sink_(std::move(chosen.sink)),
        soundNotice_(std::move(chosen.notice)),
        pc_(MachineOptions()),
        port_(pc_) {
    if (sink_) {
      bridge_ = std::make_unique<SinkBridge>(*sink_, plan_.options.speaker);
      pc_.SetSampleSink(bridge_.get());
    }
  }

  // Shows the screen where the plan says; fails (exit code 1) where it cannot be shown and the
  // user asked for it.
  Status Show();
  // Runs the program to its end (or the script's, or a stop), then ends the run; the exit code.
  int RunToTheEnd();
  // The run ends before it began: no recording is kept.
  void AbandonSound() {
    if (sink_) sink_->Abandon();
  }
  // The window's thread was left waiting for a desktop that does not answer, still on this
  // machine's state: the process must end before the machine goes.
  bool WindowLeftRunning() const { return window_ && window_->LeftRunning(); }

 private:
  vpc::Options MachineOptions();
  // The DOS shell's child: a program of this computer on a terminal of its own.
  uint16_t RunChild(const std::string& program);
  // A sink that lost sound ends the run: going on would only pretend to record. Closing the
  // window ends it too, as a hang-up does in a terminal.
  bool Stopped() const {
    return StopSignal() != 0 || (sink_ && !sink_->Error().empty()) ||
           (window_ && window_->Closed());
  }
  // The three ways to run: a key script in virtual time, virtual time with nothing to type,
  // real time. Each says whether the script went through; `keyNeverComes` is the second's.
  Status RunScriptInVirtualTime();
  Status RunInRealTime();
  int Finish(const Status& script, bool keyNeverComes);

  const RunPlan& plan_;
  std::unique_ptr<AudioSink> sink_;
  std::string soundNotice_;
  std::unique_ptr<ChildShell> shell_;
  std::unique_ptr<WindowFrontEnd> window_;
  WakePipe wake_;  // outlives the machine, whose program's thread tells it
  vpc::VirtualPc pc_;
  std::unique_ptr<SinkBridge> bridge_;
  MachinePort port_;
  std::unique_ptr<TerminalFrontEnd> frontEnd_;
};

vpc::Options QuarnMachine::MachineOptions() {
  vpc::Options options;
  options.mode = plan_.virtualTime ? vpc::TimeMode::kVirtual : vpc::TimeMode::kReal;
  options.sampleRate = sink_ ? sink_->SampleRate() : vpc::SpeakerModel::kDefaultSampleRate;
  options.vga = !plan_.options.ega;
  options.commandTail = plan_.commandLine.tail;
  options.fileDrive = plan_.commandLine.dosFile;
  // The wake pipe tells of the window closed (and of the program's end, when nothing waits).
  for (int fd : {StopFd(), wake_.ReadFd()})
    if (fd >= 0) options.endFds.push_back(fd);
  for (char** e = environ; *e != nullptr; ++e) options.environment.emplace_back(*e);
  options.runner = [this](const std::string& program, const std::string&) {
    return RunChild(program);
  };
  return options;
}

uint16_t QuarnMachine::RunChild(const std::string& program) {
  if (window_) {
    // The user's shell draws for a terminal; the window says where to find one instead.
    window_->ShowNotice("The DOS shell needs a terminal: run quarn in one", kShellNoticeTime);
    window_->WaitClosed(std::chrono::steady_clock::now() + kShellNoticeTime);
    return 2;
  }
  // Without a terminal there is no shell to run.
  if (!shell_) return 2;
  return shell_->Run(program, pc_.dos().Environment());
}

Status QuarnMachine::Show() {
  if (plan_.display == DisplayKind::kTerminal) {
    TerminalOptions terminalOptions;
    terminalOptions.onTerminalGone = StopAsHangUp;
    frontEnd_ = std::make_unique<TerminalFrontEnd>(port_, terminalOptions);
    if (Status started = frontEnd_->Start(); !started.ok()) return started;
    shell_ = std::make_unique<ChildShell>(pc_, frontEnd_.get());
    TerminalFrontEnd* shown = frontEnd_.get();
    SetNoticeTitleSink([shown](const std::string& title) { shown->SetTitle(title); });
  }
  if (plan_.display == DisplayKind::kWindow) {
    WindowOptions windowOptions;
    windowOptions.aspect = plan_.options.aspect;
    const std::string file = plan_.commandLine.hostFile;
    windowOptions.title = WindowTitle(file, "");
    windowOptions.onClosed = [this] { WakePipe::Wake(&wake_); };
    windowOptions.onDisplayGone = StopAsHangUp;
    window_ = std::make_unique<WindowFrontEnd>(pc_, port_, windowOptions);
    if (Status started = window_->Start(); !started.ok()) {
      window_.reset();
      if (!plan_.autoDisplay) return started;
      // Without a screen, a key script or a sound card to hear, nothing could ever reach the
      // program: it would play into the WAV file (or nowhere) in real time until killed.
      if (plan_.options.keysPath.empty() && plan_.options.audio != AudioKind::kAuto) {
        return Status::Failed(started.message() +
                              "; without a terminal or --keys=PATH no key could reach the "
                              "program (a key script can type them: tap F10 ends the program)");
      }
      // The desktop named in the environment is not there after all: run on without a screen.
      Complain(started.message() + "; running without a screen");
    } else {
      WindowFrontEnd* shown = window_.get();
      SetNoticeTitleSink(
          [shown, file](const std::string& title) { shown->SetTitle(WindowTitle(file, title)); });
    }
  }
  if (!soundNotice_.empty()) PostNotice(soundNotice_);
  return {};
}

Status QuarnMachine::RunScriptInVirtualTime() {
  // Nothing here keeps real time: the program, its ticks and the script share one thread.
  const std::vector<ScriptEvent> events = ScriptEvents(plan_.steps);
  ScriptTimeline timeline(events, [this] { return Stopped(); });
  if (pc_.RunWithTimeline([] { ProgramMain(); }, timeline)) {
    timeline.FinishWaiting(pc_);
    return {};
  }
  if (!timeline.Failure().ok()) return timeline.Failure();
  if (Stopped()) return {};
  return Status::Failed("the key script ended before the program did (end it with: tap F10)");
}

Status QuarnMachine::RunInRealTime() {
  pc_.SetEndListener(&WakePipe::Wake, &wake_);
  pc_.StartProgram([] { ProgramMain(); });
  pc_.StartRealTime();
  const Status script =
      RunScriptInRealTime(pc_, ScriptEvents(plan_.steps), [this] { return Stopped(); });
  while (!pc_.ProgramFinished() && !Stopped()) {
    // Asleep until the program ends, the window is closed or a stop comes; a sink's failure
    // is looked for once a second.
    pollfd fds[2] = {{wake_.ReadFd(), POLLIN, 0}, {StopFd(), POLLIN, 0}};
    poll(fds, StopFd() >= 0 ? 2 : 1, 1000);
  }
  return script;
}

int QuarnMachine::RunToTheEnd() {
  Status script;
  bool keyNeverComes = false;
  // A key script with no steps (comments only) is a script all the same: one that ends before
  // the program, not the absence of one.
  if (plan_.virtualTime && !plan_.options.keysPath.empty()) {
    script = RunScriptInVirtualTime();
  } else if (plan_.virtualTime) {
    pc_.StartProgram([] { ProgramMain(); });
    keyNeverComes = WaitsForAKeyForever(pc_);
  } else {
    script = RunInRealTime();
  }
  return Finish(script, keyNeverComes);
}

int QuarnMachine::Finish(const Status& script, bool keyNeverComes) {
  pc_.Stop();
  SetNoticeTitleSink(nullptr);
  if (sink_) {
    // A program that never listened to the keyboard never got as far as playing (a missing
    // file, a file too large): there is no recording to keep.
    if (pc_.Port60Reads() == 0) {
      sink_->Abandon();
    } else {
      sink_->Close();
    }
  }
  // The recording is finished first: a desktop that does not answer (its X server stopped, a
  // forwarded display whose network stalls) holds the window's thread, a terminal that takes
  // nothing (its emulator hung, its output stopped) the display's, and a second stop signal,
  // which ends quarn at once, must not find the WAV file still under its other name.
  if (frontEnd_) frontEnd_->Stop();
  if (window_) window_->Stop();
  // A recording into quarn's own standard output (wav:/dev/stdout, into a file or a pipe) must
  // not get the program's lines in it; they go to standard error then.
  std::FILE* console =
      plan_.options.audio == AudioKind::kWav && IsStandardOutput(plan_.options.wavPath) ? stderr
                                                                                        : stdout;
  for (const std::string& line : pc_.ConsoleLines()) std::fprintf(console, "%s\n", line.c_str());
  std::fflush(console);
  PrintHeldNotices();
  const std::string sinkError = sink_ ? sink_->Error() : "";
  if (!sinkError.empty()) Complain(sinkError);
  if (!script.ok()) Complain(script.message());
  if (window_ && window_->DisplayGone()) Complain("the window's display went away");
  if (WindowLeftRunning()) Complain("the window's display does not answer; leaving the window");
  if (keyNeverComes && sinkError.empty()) {
    Complain(
        "the program waits for a key, and without a terminal or --keys=PATH none can come "
        "(a key script can type them: tap F10 ends the program)");
    return 2;
  }
  if (StopSignal() != 0) {
    // Its end is the program thread's, still under way where the stop came in the DOS shell.
    if (shell_) shell_->WaitForChildGone(std::chrono::seconds(3));
    EndAsStopped();
  }
  if (!sinkError.empty() || !script.ok()) return 1;
  const int code = pc_.ExitCode();
  return code < 0 ? 0 : code;
}

}  // namespace

int RunQuarn(int argc, const char* const* argv) {
  OpenMissingStandardDescriptors();
  HostOptions options;
  if (const Status parsed = ParseHostOptions(argc, argv, options); !parsed.ok()) {
    Complain(parsed.message());
    return 2;
  }
  if (options.help) {
    PrintHelp();
    return 0;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  const Result<RunPlan> plan = PlanRun(std::move(options));
  if (!plan.ok()) {
    Complain(plan.message());
    return 2;
  }
  // From here on a signal that would end the process stops the run instead, which then ends
  // by it: the sink finished, the terminal given back.
  InstallStopSignals();
  Result<ChosenSink> sink = ChooseSink(plan.value());
  // Stopped while the WAV's FIFO waited for a reader: the run ends by the signal, as it would
  // a moment later.
  if (!sink.ok() && StopSignal() != 0) EndAsStopped();
  if (!sink.ok()) {
    Complain(sink.message());
    return 2;
  }
  QuarnMachine machine(plan.value(), std::move(sink).value());
  if (const Status shown = machine.Show(); !shown.ok()) {
    machine.AbandonSound();
    Complain(shown.message());
    return 1;
  }
  const int code = machine.RunToTheEnd();
  if (machine.WindowLeftRunning()) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  return code;
}

}  // namespace host
