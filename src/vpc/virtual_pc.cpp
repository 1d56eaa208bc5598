#include "vpc/virtual_pc.h"

#include <algorithm>
#include <utility>

#include "machine/ports.h"
#include "vpc/bios.h"
#include "vpc/dos.h"

namespace vpc {
namespace {

// How long a read of port 60h that finds nothing new holds the program: short enough that a
// key held down in a dialog repeats at an old PC's redraw pace, long enough that a polling
// loop costs nothing.
constexpr Clock kPort60Quantum = VirtualPc::MillisecondsToClocks(10);
// Unchanged reads of port 60h in a row that cost no time (see ReadPort60).
constexpr int kFreeUnchangedReads = 3;

// Virtual time: how far the clock runs between two renderings of the sound.
constexpr Clock kRenderSlice = VirtualPc::MillisecondsToClocks(10);

// Real time: how much sound one pass of the interrupt thread makes at most (10 ms at 96 kHz;
// the sinks buffer 20-40 ms, so fewer, larger passes cost less and lose nothing).
constexpr size_t kRealTimeChunk = 960;
// The most sound made in one pass, whatever room the sink has.
constexpr size_t kMostRoom = 8 * kRealTimeChunk;

// Takes the program's hold on the CPU for as long as it lives.
class ProgramHold {
 public:
  explicit ProgramHold(std::unique_lock<std::mutex>& hold) : hold_(hold) { hold_.lock(); }
  ~ProgramHold() { hold_.unlock(); }
  ProgramHold(const ProgramHold&) = delete;
  ProgramHold& operator=(const ProgramHold&) = delete;

  // Lets go of the hold for as long as it lives (a wait in which others get the CPU).
  class LetGo {
   public:
    explicit LetGo(std::unique_lock<std::mutex>& hold) : hold_(hold) { hold_.unlock(); }
    ~LetGo() { TakeBack(); }
    LetGo(const LetGo&) = delete;
    LetGo& operator=(const LetGo&) = delete;
    void TakeBack() {
      if (!hold_.owns_lock()) hold_.lock();
    }

   private:
    std::unique_lock<std::mutex>& hold_;
  };

 private:
  std::unique_lock<std::mutex>& hold_;
};

}  // namespace

VirtualPc::VirtualPc(Options options)
    : speakerPort(pit),
      speaker(options.sampleRate),
      options_(std::move(options)),
      ram_(new uint8_t[kConventionalEnd]()) {
  current_.store(this, std::memory_order_release);
  speakerPort.SetLevelListener(speaker.LevelListener(), &speaker);
  keyboard.SetIrqCallback([](void* context) { static_cast<VirtualPc*>(context)->pic.Raise(1); },
                          this);
  bios_ = std::make_unique<Bios>(*this);
  dos_ = std::make_unique<Dos>(*this, options_);
  audioBuffer_.resize(kRealTimeChunk * 4);
  std::unique_lock<std::mutex> lock(cpu_);
  bios_->PowerOn();
}

VirtualPc::~VirtualPc() {
  Stop();
  {
    std::unique_lock<std::mutex> lock(cpu_);
    if (programRunning_ && !exited_) {
      // A program still waiting when its machine goes away is ended where it waits.
      exited_ = true;
      wake_.notify_all();
    }
  }
  if (programThread_.joinable()) programThread_.join();
  VirtualPc* expected = this;
  current_.compare_exchange_strong(expected, nullptr);
}

// ---- Memory ------------------------------------------------------------------------------------

uint8_t VirtualPc::ReadAbove(uint32_t linear) {
  if (linear < 0xC0000) return vga.ReadMemory(linear);
  return 0xFF;
}

uint16_t VirtualPc::ReadWordAbove(uint32_t linear) {
  return static_cast<uint16_t>(ReadByte(linear) | (ReadByte(linear + 1) << 8));
}

void VirtualPc::WriteByte(uint32_t linear, uint8_t value) {
  linear &= 0xFFFFF;
  if (linear < kConventionalEnd) {
    if (ram_[linear] != value) {
      ++activity_;
      ++memoryChanges_;
    }
    ram_[linear] = value;
  } else if (linear < 0xC0000) {
    Touched();
    vga.WriteMemory(linear, value);
  }
}

void VirtualPc::WriteWord(uint32_t linear, uint16_t value) {
  WriteByte(linear, static_cast<uint8_t>(value & 0xFF));
  WriteByte(linear + 1, static_cast<uint8_t>(value >> 8));
}

// ---- Ports -------------------------------------------------------------------------------------

uint8_t VirtualPc::In(uint16_t port) {
  if (port == machine::port::kKeyboardData) return ReadPort60();
  Touched();
  if (port == machine::port::kInputStatus1Colour) return ReadRetraceStatus(port);
  if (Pic::OwnsPort(port)) return pic.Read(port);
  if (Pit::OwnsPort(port)) return pit.Read(port, Now());
  if (SpeakerPort::OwnsPort(port)) return speakerPort.Read(Now());
  if (KeyboardController::OwnsPort(port)) return keyboard.Read(port);
  if (Vga::OwnsPort(port)) return vga.ReadPort(port, Now());
  return 0xFF;
}

void VirtualPc::RecordWrite(uint16_t port, uint8_t value) {
  writes_.push_back(PortWrite{port, value, Now(), tInInterrupt_});
}

void VirtualPc::OutChip(uint16_t port, uint8_t value) {
  if (recordWrites_) [[unlikely]]
    RecordWrite(port, value);
  Touched();
  if (Pit::OwnsPort(port)) {
    pit.Write(port, value, Now());
  } else if (Pic::OwnsPort(port)) {
    pic.Write(port, value);
  } else {
    OutOther(port, value);
  }
}

void VirtualPc::OutOther(uint16_t port, uint8_t value) {
  if (SpeakerPort::OwnsPort(port)) {
    speakerPort.Write(value, Now());
  } else if (KeyboardController::OwnsPort(port)) {
    keyboard.Write(port, value);
  } else if (Vga::OwnsPort(port)) {
    vga.WritePort(port, value);
  }
}

uint8_t VirtualPc::ReadPort60() {
  if (!OnProgramThread() || tInInterrupt_) return keyboard.Read(machine::port::kKeyboardData);
  if (keyboard.Arrivals() == lastArrivals_ && ++unchangedReads_ > kFreeUnchangedReads) {
    // Nothing new for a while: hold the program until a byte comes or a quantum passes. This
    // read stands for all the reads a real CPU would have made meanwhile, which saw the old
    // byte; a byte that came during the wait shows at the next read. The first few unchanged
    // reads go free, so that a program that notes the port and then polls it notes the old
    // byte, as a fast CPU would, before the new one comes.
    //
    // In real time, a program that has done nothing but read this port since its last wait
    // here ended is only waiting for a key: it sleeps until one comes (or until a handler
    // changes memory it might look at), not a quantum at a time. Nothing it could see would
    // differ. A program that draws or reads other ports between its reads (the speed dialog,
    // with a key held) keeps the quantum's pace. Virtual time keeps the quantum always, so
    // that a run is what it always was.
    const uint8_t before = keyboard.Data();
    const uint64_t seen = lastArrivals_;
    const bool onlyThisPort = options_.mode == TimeMode::kReal && activity_ == activityAfterWait_;
    memoryChangedInInterrupt_ = false;
    if (onlyThisPort) {
      ProgramWait([this, seen] { return keyboard.Arrivals() != seen || memoryChangedInInterrupt_; },
                  kNever);
    } else {
      ProgramWait([this, seen] { return keyboard.Arrivals() != seen; }, Now() + kPort60Quantum);
    }
    activityAfterWait_ = activity_;
    if (keyboard.Arrivals() != seen) return before;
  }
  if (keyboard.Arrivals() != lastArrivals_) unchangedReads_ = 0;
  lastArrivals_ = keyboard.Arrivals();
  const uint8_t value = keyboard.Read(machine::port::kKeyboardData);
  // Counts reads that saw the latest byte, so a front-end knows the program has seen a key.
  port60Reads_.fetch_add(1, std::memory_order_relaxed);
  if (port60Listener_ != nullptr) port60Listener_(port60Context_);
  return value;
}

uint8_t VirtualPc::ReadRetraceStatus(uint16_t port) {
  if (!OnProgramThread() || tInInterrupt_) return vga.ReadPort(port, Now());
  // A program that waits for the retrace is not spinning on the keyboard port: its next few
  // reads of port 60h go free again, so that a show paced by the retrace keeps its pace.
  unchangedReads_ = 0;
  const bool retrace = vga.InRetrace(Now());
  if (lastStatus_ != 0xFF && retrace == (lastStatus_ != 0)) {
    // Nothing would change until the next edge of the retrace: wait for it, and report the
    // state after it even if a real-time clock has run past the (short) retrace meanwhile.
    ProgramWait([] { return false; }, vga.NextRetraceEdge(Now()));
    uint8_t value = vga.ReadPort(port, Now());
    const bool after = lastStatus_ == 0;
    value = static_cast<uint8_t>(after ? (value | 0x08) : (value & ~0x08));
    lastStatus_ = after ? 1 : 0;
    return value;
  }
  uint8_t value = vga.ReadPort(port, Now());
  lastStatus_ = (value & 0x08) ? 1 : 0;
  return value;
}

// ---- Interrupts --------------------------------------------------------------------------------

machine::FarPtr VirtualPc::RegisterHandler(machine::InterruptHandler handler) {
  for (const Handler& h : handlers_) {
    if (h.program == handler) return h.address;
  }
  int programHandlers = 0;
  for (const Handler& h : handlers_) programHandlers += h.program != nullptr;
  const machine::FarPtr address{static_cast<uint16_t>(0x0100 + 16 * programHandlers),
                                kProgramCodeSegment};
  handlers_.push_back(Handler{address, Linear(address), handler, nullptr, nullptr});
  lastCalled_ = nullptr;
  return address;
}

machine::FarPtr VirtualPc::RegisterFirmwareHandler(uint16_t offset, void (*handler)(void*),
                                                   void* context) {
  const machine::FarPtr address{offset, kBiosSegment};
  handlers_.push_back(Handler{address, Linear(address), nullptr, handler, context});
  lastCalled_ = nullptr;
  return address;
}

machine::FarPtr VirtualPc::GetVector(uint8_t number) {
  // The table is conventional memory: read straight (this is on every interrupt's way).
  const uint8_t* at = ram_.get() + uint32_t{number} * 4;
  return machine::FarPtr{static_cast<uint16_t>(at[0] | (at[1] << 8)),
                         static_cast<uint16_t>(at[2] | (at[3] << 8))};
}

void VirtualPc::SetVector(uint8_t number, machine::FarPtr address) {
  const uint32_t at = uint32_t{number} * 4;
  WriteWord(at, address.offset);
  WriteWord(at + 2, address.segment);
}

const VirtualPc::Handler* VirtualPc::FindHandler(uint32_t linear) const {
  for (const Handler& h : handlers_) {
    if (h.linear == linear) return &h;
  }
  return nullptr;
}

[[gnu::always_inline]] inline void VirtualPc::Call(uint32_t linear) {
  // Mostly the same handler as last time (the tick's).
  const Handler* h = lastCalled_;
  if (h == nullptr || h->linear != linear) [[unlikely]] {
    h = FindHandler(linear);
    // No code there: like a vector into an IRET, nothing happens (and no EOI is sent).
    if (h == nullptr) return;
    lastCalled_ = h;
  }
  // Copies, as the handler may register others (and the list move); only the fields the call
  // needs: the whole record went to the stack in 16-byte moves on every tick, and the call's
  // address was read back from the middle of it.
  const machine::InterruptHandler program = h->program;
  void (*const firmware)(void*) = h->firmware;
  void* const context = h->context;
  const bool saved = tInInterrupt_;
  const uint64_t activity = activity_;
  const uint64_t memory = memoryChanges_;
  tInInterrupt_ = true;
  if (program != nullptr) {
    program();
  } else {
    firmware(context);
  }
  tInInterrupt_ = saved;
  activity_ = activity;
  if (memoryChanges_ != memory) memoryChangedInInterrupt_ = true;
}

void VirtualPc::CallFar(machine::FarPtr address) { Call(Linear(address)); }

void VirtualPc::SetInterruptFlag(bool enabled) { interruptFlag_ = enabled; }

bool VirtualPc::InInterrupt() const { return tInInterrupt_; }

// (Inline where the clock runs: a tick delivers its interrupt here.)
[[gnu::always_inline]] inline void VirtualPc::DeliverInterrupts() {
  while (interruptFlag_) {
    const int irq = pic.Pending();
    if (irq < 0) return;
    pic.Acknowledge(irq);
    // The CPU clears IF on entry; the interrupt return restores it.
    interruptFlag_ = false;
    const bool inInterrupt = tInInterrupt_;
    try {
      Call(Linear(GetVector(pic.Vector(irq))));
    } catch (const ProgramExit&) {
      // A handler ended the program; the program thread learns it at its next step. The exit
      // skipped the handler's return, and with it this thread's way out of the interrupt: left
      // set, the flag would mark everything the thread does later, on any machine, as an
      // interrupt handler's (its port writes, its unpaced reads).
      tInInterrupt_ = inInterrupt;
    }
    interruptFlag_ = true;
  }
}

// ---- Clock -------------------------------------------------------------------------------------

bool VirtualPc::ProgramCanRun() const {
  if (!programRunning_ || !programBlocked_ || programReleased_) return false;
  return exited_ || Now() >= waitDeadline_ || (waitReady_ && waitReady_());
}

template <typename Until>
bool VirtualPc::RunClock(Clock target, Until&& stop) {
  DeliverInterrupts();
  // (The clock read once a tick: each read of the atomic is a load of its own.)
  for (Clock now = Now(); now < target; now = Now()) {
    const Clock irq = pit.NextIrq0After(now);
    const Clock next = std::min(irq, target);
    pit.AdvanceTo(next);
    now_.store(next, std::memory_order_relaxed);
    if (next == irq) {
      const uint64_t memory = memoryChanges_;
      pic.Raise(0);
      DeliverInterrupts();
      if (stop(memoryChanges_ != memory)) return true;
    }
  }
  return false;
}

void VirtualPc::StepTo(Clock target) {
  // The clock stops where the program's wait ends, and the program runs there.
  const bool woken = RunClock(target, [this](bool memoryChanged) {
    if (!programRunning_ || !programBlocked_ || programReleased_) return false;
    if (!exited_ && Now() < waitDeadline_ && !(memoryChanged && waitReady_ && waitReady_()))
      return false;
    wake_.notify_all();
    return true;
  });
  if (!woken && ProgramCanRun()) wake_.notify_all();
}

void VirtualPc::RenderAudio(Clock upTo) {
  for (;;) {
    const size_t n = speaker.Render(upTo, audioBuffer_.data(), audioBuffer_.size());
    if (n == 0) return;
    if (sink_ != nullptr) sink_->Write(audioBuffer_.data(), n);
    if (n < audioBuffer_.size()) return;
  }
}

void VirtualPc::RenderRoom(size_t room) {
  for (size_t left = room; left > 0;) {
    const size_t n =
        speaker.Render(Now(), audioBuffer_.data(), std::min(left, audioBuffer_.size()));
    if (n == 0) break;
    if (sink_ != nullptr) sink_->Write(audioBuffer_.data(), n);
    left -= n;
  }
}

void VirtualPc::SetSampleSink(SampleSink* sink) {
  std::unique_lock<std::mutex> lock(cpu_);
  sink_ = sink;
}

// ---- The program -------------------------------------------------------------------------------

bool VirtualPc::OnProgramThread() const { return std::this_thread::get_id() == programThreadId_; }

void VirtualPc::StartProgram(std::function<void()> body) {
  std::unique_lock<std::mutex> lock(cpu_);
  programRunning_ = true;
  programBlocked_ = false;
  programThread_ = std::thread([this, body = std::move(body)] {
    ProgramHold hold(programHold_);
    programThreadId_ = std::this_thread::get_id();
    try {
      body();
    } catch (const ProgramExit&) {
    }
    programRunning_ = false;
    programBlocked_ = false;
    idleChanged_.notify_all();
    clockWake_.notify_all();
    ended_.notify_all();
    if (endListener_ != nullptr) endListener_(endContext_);
  });
  // The program owns the CPU from its first instruction: a driver's first step comes after the
  // program's first wait.
  idleChanged_.wait(lock, [this] { return !programRunning_ || programBlocked_; });
}

void VirtualPc::RunAsProgram(const std::function<void()>& body) {
  ProgramHold hold(programHold_);
  const std::thread::id saved = programThreadId_;
  programThreadId_ = std::this_thread::get_id();
  inlineProgram_ = true;
  try {
    body();
  } catch (const ProgramExit&) {
  }
  inlineProgram_ = false;
  programThreadId_ = saved;
}

bool VirtualPc::RunWithTimeline(const std::function<void()>& body, Timeline& timeline) {
  timeline_ = &timeline;
  stoppedByTimeline_ = false;
  RunAsProgram(body);
  timeline_ = nullptr;
  return !stoppedByTimeline_;
}

void VirtualPc::StopProgram() {
  stoppedByTimeline_ = true;
  exited_ = true;
  ThrowExit();
}

void VirtualPc::TimelineWait(const std::function<bool()>& ready, Clock deadline) {
  // The order of things at one moment is that of a driver on another thread: the wait's own
  // end first, then what the timeline has for that moment, then the ticks.
  for (;;) {
    if (exited_) ThrowExit();
    if (ready() || Now() >= deadline) return;
    const Clock next = timeline_->Next();
    if (next <= Now()) {
      if (!timeline_->Run(*this)) StopProgram();
      continue;
    }
    if (next == kNever) StopProgram();
    RunClock(std::min({deadline, next, Now() + kRenderSlice}),
             [&](bool memoryChanged) { return exited_ || (memoryChanged && ready()); });
    RenderAudio(Now());
  }
}

void VirtualPc::ProgramWait(const std::function<bool()>& ready, Clock deadline) {
  if (exited_) ThrowExit();
  if (ready()) return;
  if (timeline_ != nullptr) {
    TimelineWait(ready, deadline);
    return;
  }
  if (inlineProgram_) {
    // Nobody else drives the clock: the program's wait lets time pass by itself.
    if (deadline != kNever && deadline > Now()) {
      while (Now() < deadline && !ready()) {
        StepTo(std::min(deadline, Now() + kRenderSlice));
        RenderAudio(Now());
      }
    }
    return;
  }
  waitReady_ = ready;
  waitDeadline_ = deadline;
  programBlocked_ = true;
  ++blocks_;
  ScreenMayHaveChanged();
  idleChanged_.notify_all();
  clockWake_.notify_one();
  wake_.wait(programHold_, [&] { return exited_ || Now() >= deadline || ready(); });
  programBlocked_ = false;
  waitReady_ = nullptr;
  waitDeadline_ = kNever;
  if (exited_) ThrowExit();
}

void VirtualPc::ProgramReleased(const std::function<void()>& body) {
  interruptFlag_ = true;
  if (inlineProgram_) {
    body();
    return;
  }
  programBlocked_ = true;
  programReleased_ = true;
  idleChanged_.notify_all();
  clockWake_.notify_one();
  {
    // The CPU is taken back however `body` ends.
    ProgramHold::LetGo released(programHold_);
    try {
      body();
    } catch (...) {
      released.TakeBack();
      programReleased_ = false;
      programBlocked_ = false;
      throw;
    }
  }
  programReleased_ = false;
  programBlocked_ = false;
  if (exited_) ThrowExit();
}

void VirtualPc::ScreenMayHaveChanged() {
  if (screenListener_ == nullptr) return;
  const uint64_t generation = vga.Generation();
  if (generation == screenToldAt_) return;
  screenToldAt_ = generation;
  screenListener_(screenContext_);
}

void VirtualPc::ThrowExit() const {
  throw ProgramExit{static_cast<uint8_t>(exitCode_ < 0 ? 0 : exitCode_)};
}

void VirtualPc::ExitProgram(uint8_t code) {
  if (!exited_) {
    exited_ = true;
    exitCode_ = code;
  }
  wake_.notify_all();
  idleChanged_.notify_all();
  throw ProgramExit{code};
}

bool VirtualPc::ProgramFinished() {
  std::unique_lock<std::mutex> lock(cpu_);
  return !programRunning_;
}

int VirtualPc::ExitCode() {
  std::unique_lock<std::mutex> lock(cpu_);
  return exitCode_;
}

void VirtualPc::WaitIdleLocked(std::unique_lock<std::mutex>& lock) {
  // A child program (a test's stand-in for one) may drive the machine itself: the program is
  // waiting for it, so there is nothing to wait for.
  if (programReleased_ && OnProgramThread()) return;
  for (;;) {
    if (!programRunning_) return;
    if (programBlocked_ && !programReleased_) {
      if (!ProgramCanRun()) return;
      wake_.notify_all();
    }
    idleChanged_.wait(lock);
  }
}

void VirtualPc::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(cpu_);
  WaitIdleLocked(lock);
}

void VirtualPc::Advance(Clock clocks) {
  std::unique_lock<std::mutex> lock(cpu_);
  const Clock target = Now() + clocks;
  for (;;) {
    WaitIdleLocked(lock);
    if (Now() >= target) break;
    // In slices, so that the sound is rendered as it is made rather than piling up.
    Clock stop = std::min(target, Now() + kRenderSlice);
    if (programRunning_ && programBlocked_ && waitDeadline_ < stop) stop = waitDeadline_;
    StepTo(stop);
    RenderAudio(Now());
  }
  WaitIdleLocked(lock);
}

void VirtualPc::StartRealTime() {
  stopRealTime_ = false;
  realTimeThread_ = std::thread([this] { RealTimeLoop(); });
}

bool VirtualPc::ProgramMustGoFirst() const {
  if (!programRunning_ || programReleased_) return false;
  return !programBlocked_ || ProgramCanRun();
}

bool VirtualPc::SinkHasRoom(void* pc) {
  auto* self = static_cast<VirtualPc*>(pc);
  // The sound card's thread must not wait for the CPU: a device may be being closed by the one
  // that holds it, which waits for this thread.
  std::unique_lock<std::mutex> lock(self->cpu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // The clock's thread, the program or a driver has the CPU. A wake-up sent now can be lost
    // to the moment the clock's thread goes to sleep, so the sink asks again next period.
    self->sinkHasRoom_.store(true);
    self->clockWake_.notify_one();
    return false;
  }
  if (!self->FillForTheSink()) {
    self->sinkHasRoom_.store(true);
    self->clockWake_.notify_one();
  }
  return true;
}

// On the sound card's thread, which is awake anyway: what the clock's thread would do if it
// were woken for the room, done without waking it. Only the plain case, the clock asleep and
// nothing else due before the room is filled; the rest is left to the clock's thread.
bool VirtualPc::FillForTheSink() {
  // (The program's wait is read anew: one begun since the clock's thread fell asleep is the
  // one that counts.)
  if (!clockAsleepForRoom_ || stopRealTime_.load() || ProgramMustGoFirst()) return false;
  const size_t room = std::min(sink_->RoomOnItsThread(), kMostRoom);
  const bool waiting = programRunning_ && programBlocked_ && !programReleased_;
  const Clock deadline = waiting ? waitDeadline_ : kNever;
  // The end of the program's wait is the clock's thread's to reach: the program runs there.
  if (room == 0 || (deadline != kNever && speaker.Ready(deadline) <= room)) return false;
  StepTo(speaker.ClockForSamples(room));
  RenderRoom(room);
  // A program woken on the way (its wait's condition met) goes first: the clock's thread sees
  // to it, and asks the sink again when it sleeps.
  if (ProgramMustGoFirst()) {
    clockWake_.notify_one();
    return true;
  }
  const size_t toDeadline = deadline == kNever ? SIZE_MAX : speaker.Ready(deadline);
  sink_->WakeWhenRoom(std::min(sink_->Quantum(), toDeadline), &VirtualPc::SinkHasRoom, this);
  return true;
}

void VirtualPc::RealTimeLoop() {
  std::unique_lock<std::mutex> lock(cpu_);
  // A sink that plays and keeps nothing needs no sound made: only the time it would last.
  const bool silent = sink_ != nullptr && sink_->Silent();
  if (silent) speakerPort.SetLevelListener(nullptr, nullptr);
  // Woken for a quantum of room, the clock fills all the room there is, a stretch at a time.
  bool filling = false;
  while (!stopRealTime_.load()) {
    // What the program can do at this moment it does before the clock moves on.
    if (ProgramMustGoFirst()) {
      wake_.notify_all();
      clockWake_.wait(lock, [this] { return stopRealTime_.load() || !ProgramMustGoFirst(); });
      continue;
    }
    const bool waiting = programRunning_ && programBlocked_ && !programReleased_;
    const Clock deadline = waiting ? waitDeadline_ : kNever;
    // (No sink: nothing paces the clock, and it runs as fast as it can.)
    const size_t allRoom = sink_ != nullptr ? sink_->Room(deadline != kNever) : kRealTimeChunk;
    const size_t quantum = sink_ != nullptr ? sink_->Quantum() : 1;
    if (allRoom >= quantum) filling = true;
    const size_t room = std::min(allRoom, kMostRoom);
    // Samples that the clock must make to reach the end of the program's wait.
    const size_t toDeadline = deadline == kNever ? SIZE_MAX : speaker.Ready(deadline);
    if (toDeadline <= room || (filling && room > 0)) {
      StepTo(toDeadline <= room ? deadline : speaker.ClockForSamples(room));
      if (silent) {
        sink_->Write(nullptr, speaker.Skip(Now()));
      } else {
        RenderRoom(room);
      }
      // Between two stretches others (a key, Stop) get the CPU, even when nothing paces this.
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      continue;
    }
    // Asleep until the sink has room for a quantum, or room enough to reach the wait's end;
    // the program blocking anew (after a key) or Stop wake it sooner.
    filling = false;
    const size_t want = std::min(quantum, toDeadline);
    sinkHasRoom_.store(false);
    sink_->WakeWhenRoom(want, &VirtualPc::SinkHasRoom, this);
    const auto until = sink_->WhenRoom(want, deadline != kNever);
    const uint64_t blocks = blocks_;
    // Asleep for the room, the sound card's thread may fill it itself (FillForTheSink).
    clockAsleepForRoom_ = !silent;
    clockWake_.wait_until(lock, until, [&] {
      return stopRealTime_.load() || sinkHasRoom_.load() || blocks_ != blocks ||
             ProgramMustGoFirst();
    });
    clockAsleepForRoom_ = false;
  }
  if (sink_ != nullptr) sink_->WakeWhenRoom(0, nullptr, nullptr);
  if (silent) speakerPort.SetLevelListener(speaker.LevelListener(), &speaker);
}

void VirtualPc::Stop() {
  {
    std::lock_guard<std::mutex> lock(cpu_);
    stopRealTime_ = true;
  }
  clockWake_.notify_all();
  if (realTimeThread_.joinable()) realTimeThread_.join();
}

bool VirtualPc::WaitForProgramEnd(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(cpu_);
  return ended_.wait_for(lock, timeout, [this] { return !programRunning_; });
}

// ---- Keyboard and observation ------------------------------------------------------------------

void VirtualPc::KeyByte(uint8_t byte) {
  std::unique_lock<std::mutex> lock(cpu_);
  // In virtual time the program sees every byte: the previous one is dealt with first.
  if (options_.mode == TimeMode::kVirtual) WaitIdleLocked(lock);
  KeyByteInWait(byte);
  if (ProgramCanRun()) wake_.notify_all();
  if (options_.mode == TimeMode::kVirtual) WaitIdleLocked(lock);
}

bool VirtualPc::ProgramHadItsTurn() {
  std::unique_lock<std::mutex> lock(cpu_);
  return !ProgramMustGoFirst();
}

void VirtualPc::KeyByteInWait(uint8_t byte) {
  keyboard.Receive(byte);
  DeliverInterrupts();
}

void VirtualPc::RecordPortWrites(bool on) {
  std::unique_lock<std::mutex> lock(cpu_);
  recordWrites_ = on;
  writes_.clear();
}

std::vector<PortWrite> VirtualPc::TakePortWrites() {
  std::unique_lock<std::mutex> lock(cpu_);
  return std::exchange(writes_, {});
}

std::vector<std::string> VirtualPc::ConsoleLines() {
  std::unique_lock<std::mutex> lock(cpu_);
  return dos_->ConsoleLines();
}

void VirtualPc::Inspect(const std::function<void()>& body) {
  std::unique_lock<std::mutex> lock(cpu_);
  body();
}

}  // namespace vpc
