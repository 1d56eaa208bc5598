// The virtual PC: the board that holds the chips, the memory image, the port bus, the virtual
// clock and interrupt delivery, and the firmware that the program calls through machine/.
//
// Threads, and what each runs:
//
//   the program's        the program: its code, its port and memory accesses, its waits. It
//                        holds the CPU while it runs, and lets go of it only in its waits.
//                        RunAsProgram and RunWithTimeline make the calling thread this one.
//   the clock's          real time only (StartRealTime): ticks, interrupt handlers, the sound
//                        for the sink; paced by the sink, asleep until there is work.
//   a driver's           virtual time on two threads: a test or the host calls Advance,
//                        WaitUntilIdle, KeyByte, and the ticks and handlers run on its thread.
//   the front-ends'      KeyByte and ProgramHadItsTurn (the key feeder), the display's reads
//                        of text memory and of the counts below; Inspect for what must see the
//                        program between steps.
//   the sound card's     the sink's own callback, and SinkHasRoom: it tries the CPU (never
//                        waits for it) and, while the clock's thread sleeps for the room, fills
//                        the room itself: ticks, interrupt handlers and the sound, as the
//                        clock's thread would (FillForTheSink).
//
// Interrupt handlers run in "interrupt context": on whichever thread advances the clock or
// delivers a key, always while the program is suspended in one of its waits. So, as on a
// one-CPU PC, a handler never runs at the same moment as the program's own code, and only one
// handler runs at a time.
//
// Locks, and what each guards:
//
//   cpu_                 the CPU: everything on the board and in its chips (memory, ports, the
//                        PIC, the 8254, the keyboard controller, the speaker, the program's
//                        state and waits) that is not named below. Held by the program while it
//                        runs (programHold_), by interrupt context and by every driver call.
//   atomics, no lock     the clock's reading (now_), for the display and the sink; the VGA's
//                        text memory, palette and generation, for the display; port60Reads_,
//                        for the key feeder; sinkHasRoom_ and stopRealTime_, to wake the
//                        clock's thread; current_, read on every access of the program.
//   Dos's consoleMutex_  the console lines, taken by the host after the run.
//
// Time. The clock counts timer input clocks. In real time an audio sink paces it; in virtual
// time it advances only when a driver (a test, a key script) asks and only while the program is
// blocked, so that a run is the same, byte for byte, every time. Either way the program's waits
// end at their own moments of virtual time, never later.
//
// Real time sleeps until there is work: the clock's thread wakes when the sink has room for a
// quantum of sound (with a sound card, whose thread is awake then anyway, that thread fills the
// room itself while it can), when the program's wait comes to its end, or when the program
// blocks anew;
// the program wakes for a key or the end of its wait. A program that polls the keyboard port
// and looks at nothing else meanwhile waits for a key without a quantum (see ReadPort60).
#pragma once

#include <stdint.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "machine/ports.h"
#include "vpc/chips/clock.h"
#include "vpc/chips/keyboard_controller.h"
#include "vpc/chips/pic.h"
#include "vpc/chips/pit.h"
#include "vpc/chips/speaker_port.h"
#include "vpc/chips/vga.h"
#include "vpc/dos_names.h"
#include "vpc/sound/sample_sink.h"
#include "vpc/sound/speaker_model.h"

namespace vpc {

class Bios;
class Dos;

enum class TimeMode { kReal, kVirtual };

// A day of the Gregorian calendar, as the real-time clock and DOS keep it.
struct CalendarDate {
  uint16_t year = 0;
  uint8_t month = 0;  // 1-12
  uint8_t day = 0;    // 1-31
  bool operator==(const CalendarDate&) const = default;
};

// Runs a program that the virtual DOS was asked to execute. The default runner fails with
// "file not found". It is called on the program thread while the program's CPU is released,
// with interrupts enabled; it returns a DOS error code.
using ProgramRunner = std::function<uint16_t(const std::string& program, const std::string& tail)>;

class VirtualPc;

// What happens at set moments of virtual time while the program drives the clock itself (see
// RunWithTimeline): a key script's keys, its dumps, the ends of its waits.
class Timeline {
 public:
  virtual ~Timeline() = default;
  // The clock of the next event, kNever when none is left.
  virtual Clock Next() const = 0;
  // Runs the event due now (Next() == pc.Now()), with the program suspended in its wait. False
  // ends the run there: the program is stopped where it waits.
  virtual bool Run(VirtualPc& pc) = 0;
};

struct Options {
  TimeMode mode = TimeMode::kVirtual;
  uint32_t sampleRate = 96000;
  bool vga = true;                       // false: an EGA (no display combination service)
  std::string commandTail;               // what the program finds at PSP:81h
  DosFileName fileDrive;                 // drive D: (see dos_names.h); no folder: none
  std::vector<std::string> environment;  // the user's environment, NAME=value
  ProgramRunner runner;                  // program execution; empty: "file not found"
  // Any of them readable once the run is to end (a stop, its window closed), so that no wait on
  // a host file outlasts it.
  std::vector<int> endFds;
  // The real-time clock's time of day at power-on, in seconds after midnight; from then on it
  // runs with the machine's clock. -1: this computer's local time.
  int32_t rtcStartSeconds = -1;
  // Its date at power-on, turning at the clock's midnights; year 0: this computer's local date.
  CalendarDate rtcStartDate;
};

// Thrown on the program thread to end the program; caught where the program thread started.
struct ProgramExit {
  uint8_t code;
};

struct PortWrite {
  uint16_t port;
  uint8_t value;
  Clock when;
  bool fromInterrupt;
};

class VirtualPc {
 public:
  explicit VirtualPc(Options options);
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // The machine behind machine/'s functions: the one most recently constructed and alive.
  static VirtualPc* Current() { return current_.load(std::memory_order_acquire); }

  // ---- Memory map --------------------------------------------------------------------------
  static constexpr uint32_t kMemorySize = 0x100000;
  static constexpr uint32_t kConventionalEnd = 0xA0000;
  static constexpr uint16_t kHeapSegment = 0x1000;
  static constexpr uint32_t kHeapSize = 328080;
  static constexpr uint16_t kPspSegment = 0x0F00;
  static constexpr uint16_t kEnvironmentSegment = 0x0E00;
  static constexpr uint16_t kProgramCodeSegment = 0x0800;  // where program handlers "live"
  static constexpr uint16_t kBiosSegment = 0xF000;

  // Conventional memory inline: the tick handler reads its sample through these.
  uint8_t ReadByte(uint32_t linear) {
    linear &= 0xFFFFF;
    return linear < kConventionalEnd ? ram_[linear] : ReadAbove(linear);
  }
  void WriteByte(uint32_t linear, uint8_t value);
  // The program touched the machine (not a read of port 60h); a handler's touches are taken
  // back by CallFar.
  void Touched() { ++activity_; }
  uint16_t ReadWord(uint32_t linear) {
    linear &= 0xFFFFF;
    // Both bytes in conventional memory (the tick handler's block count, on every tick): one
    // bounds check, and on a little-endian host one load (g++ does not merge the two bytes').
    if (linear + 1 < kConventionalEnd) {
      if constexpr (std::endian::native == std::endian::little) {
        uint16_t word;
        std::memcpy(&word, &ram_[linear], sizeof word);
        return word;
      } else {
        return static_cast<uint16_t>(ram_[linear] | (ram_[linear + 1] << 8));
      }
    }
    return ReadWordAbove(linear);
  }
  void WriteWord(uint32_t linear, uint16_t value);
  static uint32_t Linear(machine::FarPtr p) {
    return ((uint32_t{p.segment} << 4) + p.offset) & 0xFFFFF;
  }
  uint8_t* Ram() { return ram_.get(); }  // conventional memory, 0 … A0000h

  // ---- Port bus ----------------------------------------------------------------------------
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value) {
    // Inline (in machine/'s OutPort): the tick handler's two writes, a count to channel 2 and
    // the EOI, go straight to their chips.
    if (!recordWrites_) [[likely]] {
      if (port == machine::port::kPicCommand && value == machine::port::kEndOfInterrupt) {
        Touched();
        pic.Write(port, value);
        return;
      }
      if (port == machine::port::kTimer2) {
        Touched();
        pit.Write(port, value, Now());
        return;
      }
    }
    OutChip(port, value);
  }

  // ---- Interrupts --------------------------------------------------------------------------
  // A native function under a far address, so that it can be put into the vector table.
  machine::FarPtr RegisterHandler(machine::InterruptHandler handler);
  machine::FarPtr RegisterFirmwareHandler(uint16_t offset, void (*handler)(void*), void* context);
  machine::FarPtr GetVector(uint8_t number);
  void SetVector(uint8_t number, machine::FarPtr address);
  void CallFar(machine::FarPtr address);  // runs the handler at that address (interrupt context)
  void SetInterruptFlag(bool enabled);
  bool InterruptFlag() const { return interruptFlag_; }
  bool InInterrupt() const;

  // ---- Clock -------------------------------------------------------------------------------
  Clock Now() const { return now_.load(std::memory_order_relaxed); }
  static constexpr Clock MillisecondsToClocks(uint64_t ms) { return ms * kPitHz / 1000; }

  // ---- Running a program -------------------------------------------------------------------
  // Starts `body` on the program thread (normally ProgramMain). The body ends by returning or
  // by machine::Exit.
  void StartProgram(std::function<void()> body);
  // Runs `body` on the calling thread as the program, for routines that never wait.
  void RunAsProgram(const std::function<void()>& body);
  // Virtual time on one thread: runs `body` on the calling thread as the program, and its waits
  // let time pass by themselves, every tick and the sound as they come, the timeline's events
  // at their moments. Nothing is handed between threads. Returns when the program has ended,
  // or when the timeline ended the run (then the program was stopped where it waited; a
  // timeline with no event left ends the run as soon as the program would need one).
  // True when the program ended by itself.
  bool RunWithTimeline(const std::function<void()>& body, Timeline& timeline);
  bool ProgramFinished();
  int ExitCode();  // -1 while the program runs or when it returned without Exit

  // Virtual time: waits until the program is blocked and cannot go on without time passing or
  // a key (or has finished).
  void WaitUntilIdle();
  // Virtual time: lets `clocks` pass, running every tick and waking the program whenever its wait
  // is over, then waits until it is idle again.
  void Advance(Clock clocks);
  void AdvanceMilliseconds(uint64_t ms) { Advance(MillisecondsToClocks(ms)); }

  // Real time: runs the clock on the interrupt thread, paced by the sink, until Stop.
  void StartRealTime();
  void Stop();
  // Waits until the program has finished or `timeout` has passed; true when it has finished.
  bool WaitForProgramEnd(std::chrono::milliseconds timeout);
  // Called on the program's thread as it ends, for a waiter that sleeps on more than this
  // machine (a stop signal's pipe too). Set before the program starts.
  void SetEndListener(void (*listener)(void*), void* context) {
    endListener_ = listener;
    endContext_ = context;
  }

  // Called on the program's thread (keep it short) when the program waits after it has
  // changed the screen, so that a display can draw once the picture is whole instead of
  // looking now and then; and when the program has read port 60h, so that a keyboard feeder
  // waiting for that need not look now and then either. Null stops the calls; none is under
  // way when these return (not to be called by the program itself).
  void SetScreenListener(void (*listener)(void*), void* context) {
    std::lock_guard<std::mutex> lock(cpu_);
    screenListener_ = listener;
    screenContext_ = context;
    screenToldAt_ = ~uint64_t{0};
  }
  void SetPort60Listener(void (*listener)(void*), void* context) {
    std::lock_guard<std::mutex> lock(cpu_);
    port60Listener_ = listener;
    port60Context_ = context;
  }

  // The sink that the speaker's PCM goes to (optional; not owned).
  void SetSampleSink(SampleSink* sink);

  // ---- Keyboard and observation ------------------------------------------------------------
  // One byte from the keyboard: port 60h shows it at once and IRQ 1 is raised. Thread-safe.
  void KeyByte(uint8_t byte);
  // The same from a timeline's event, on the program's thread while it waits.
  void KeyByteInWait(uint8_t byte);
  uint64_t Port60Reads() const { return port60Reads_.load(std::memory_order_relaxed); }
  // False while the program runs or is owed the CPU (a key or the end of its wait has woken it
  // and it has not run since): a key byte it has not read yet may be unread only for want of a
  // turn, which a real CPU never lacks. True while it waits for what has not come yet, after
  // it has ended and while a child program runs. Takes the CPU lock.
  bool ProgramHadItsTurn();

  // Records every port write from now on (for tests).
  void RecordPortWrites(bool on);
  std::vector<PortWrite> TakePortWrites();

  // Called on the program's thread after every DOS file read, with the program suspended there,
  // so that a test can see what the program had drawn by then (for example a progress row).
  void SetFileReadObserver(std::function<void()> observer) {
    fileReadObserver_ = std::move(observer);
  }
  void FileReadDone() {
    if (fileReadObserver_) fileReadObserver_();
  }

  // Console lines the program wrote, in order (the host prints them after restoring the user's
  // terminal).
  std::vector<std::string> ConsoleLines();

  // Runs `body` with the program suspended (between its steps), for observers and tests that
  // read memory or chips.
  void Inspect(const std::function<void()>& body);

  // ---- The parts ---------------------------------------------------------------------------
  Pit pit;
  Pic pic;
  KeyboardController keyboard;
  Vga vga;
  SpeakerPort speakerPort;
  SpeakerModel speaker;
  Bios& bios() { return *bios_; }
  Dos& dos() { return *dos_; }
  const Options& options() const { return options_; }

  // Used by the firmware and machine/: the program's blocking points. `ready` is checked with
  // the CPU held; `deadline` (or kNever) is the clock at which the wait ends anyway.
  void ProgramWait(const std::function<bool()>& ready, Clock deadline);
  // The program gives up the CPU while `body` runs (a child program, a sleep) with interrupts
  // enabled; in real time the clock keeps running meanwhile.
  void ProgramReleased(const std::function<void()>& body);
  [[noreturn]] void ExitProgram(uint8_t code);
  bool OnProgramThread() const;

 private:
  struct Handler {
    machine::FarPtr address;
    uint32_t linear;
    machine::InterruptHandler program;
    void (*firmware)(void*);
    void* context;
  };

  // Read on every port and far-memory access of the program: an atomic, not a lock.
  static inline std::atomic<VirtualPc*> current_{nullptr};
  // True while this thread runs an interrupt handler.
  static inline thread_local bool tInInterrupt_ = false;

  [[gnu::noinline]] void RecordWrite(uint16_t port, uint8_t value);
  uint8_t ReadAbove(uint32_t linear);  // the VGA window and the BIOS
  // A word not wholly in conventional memory; out of line, so that ReadWord's common case
  // needs no registers saved.
  [[gnu::noinline]] uint16_t ReadWordAbove(uint32_t linear);
  void OutChip(uint16_t port, uint8_t value);
  void OutOther(uint16_t port, uint8_t value);
  void WaitIdleLocked(std::unique_lock<std::mutex>& lock);
  void StepTo(Clock target);
  // Runs the clock to `target`, every tick on the way; stops after a tick where
  // `stop(handlersChangedMemory)` holds (and says so). A wait's readiness can change in a tick
  // only through memory that a handler changed (keys come between ticks), so it need be looked
  // at only then.
  template <typename Until>
  bool RunClock(Clock target, Until&& stop);
  // RunWithTimeline's waits.
  void TimelineWait(const std::function<bool()>& ready, Clock deadline);
  [[noreturn]] void StopProgram();
  const Handler* FindHandler(uint32_t linear) const;
  void Call(uint32_t linear);  // CallFar's body, inline where interrupts are delivered
  void DeliverInterrupts();
  void RenderAudio(Clock upTo);
  // Up to `room` samples, of those final now, rendered for the sink a buffer at a time.
  void RenderRoom(size_t room);
  bool ProgramCanRun() const;
  // Real time: the program is not blocked, or its wait is over (a child program it started is
  // not: the clock runs on under it).
  bool ProgramMustGoFirst() const;
  static bool SinkHasRoom(void* pc);
  bool FillForTheSink();
  void ScreenMayHaveChanged();
  uint8_t ReadPort60();
  uint8_t ReadRetraceStatus(uint16_t port);
  void RealTimeLoop();
  // The program's thread learns that the program has ended: it stops where it is.
  [[noreturn]] void ThrowExit() const;

  Options options_;
  std::unique_ptr<uint8_t[]> ram_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<Dos> dos_;

  std::atomic<Clock> now_{0};
  bool interruptFlag_ = true;
  std::vector<Handler> handlers_;
  const Handler* lastCalled_ = nullptr;  // the handler called last; null when the list grows

  // The CPU: held by the program thread while it runs, by interrupt context otherwise.
  mutable std::mutex cpu_;
  std::condition_variable wake_;         // program: its wait may be over
  std::condition_variable idleChanged_;  // drivers: the program blocked, or finished
  std::condition_variable clockWake_;    // the real-time clock: room, a new wait, a stop
  std::condition_variable ended_;        // the program's body has ended
  // The program's hold on the CPU. Whoever runs the program (its thread, or the caller of
  // RunAsProgram) takes it at the start and gives it back at the end; in between only the
  // program's waits let go of it, and they take it back before they return. Only the thread
  // that runs the program touches it.
  std::unique_lock<std::mutex> programHold_{cpu_, std::defer_lock};
  std::thread programThread_;
  std::thread::id programThreadId_;
  bool programRunning_ = false;   // between StartProgram and the end of its body
  bool programBlocked_ = false;   // waiting in ProgramWait / ProgramReleased
  bool programReleased_ = false;  // inside ProgramReleased (child program)
  bool inlineProgram_ = false;    // RunAsProgram: the caller is the program
  Timeline* timeline_ = nullptr;  // RunWithTimeline: what drives the clock
  bool stoppedByTimeline_ = false;
  std::function<bool()> waitReady_;
  Clock waitDeadline_ = kNever;
  bool exited_ = false;
  int exitCode_ = -1;

  std::atomic<uint64_t> port60Reads_{0};
  uint64_t lastArrivals_ = 0;
  int unchangedReads_ = 0;
  uint8_t lastStatus_ = 0xFF;

  bool recordWrites_ = false;
  std::vector<PortWrite> writes_;

  std::function<void()> fileReadObserver_;
  SampleSink* sink_ = nullptr;
  std::vector<float> audioBuffer_;

  std::thread realTimeThread_;
  std::atomic<bool> stopRealTime_{false};
  std::atomic<bool> sinkHasRoom_{false};
  uint64_t blocks_ = 0;              // times the program blocked: the clock's thread plans anew
  bool clockAsleepForRoom_ = false;  // the clock's thread sleeps until the sink has room

  // The program's accesses other than reads of port 60h (from its own code, not a handler's),
  // changes to memory (anyone's), and whether a handler has changed memory since the program's
  // last wait began.
  uint64_t activity_ = 0;
  uint64_t memoryChanges_ = 0;
  uint64_t activityAfterWait_ = ~uint64_t{0};
  bool memoryChangedInInterrupt_ = false;

  void (*screenListener_)(void*) = nullptr;
  void* screenContext_ = nullptr;
  uint64_t screenToldAt_ = ~uint64_t{0};
  void (*port60Listener_)(void*) = nullptr;
  void* port60Context_ = nullptr;
  void (*endListener_)(void*) = nullptr;
  void* endContext_ = nullptr;
};

}  // namespace vpc
