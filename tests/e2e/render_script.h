// A key script that goes through most of the program (both directions, the speaker switch, the
// menus, the speed dialog with keys held, high-quality mode, the demo, the pages, the shell
// key), and the checksum of the WAV it rendered from samples/demo.raw when it was written.
// Two tests hold renders to it: the built quarn (the program, its ticks and the script on one
// thread) and the program on a thread of its own with the clock driven from outside, as the
// program tests drive it.
#pragma once

#include <cstdint>
#include <string>

namespace render_check {

// FNV-1a, 64 bits: enough to tell two renders apart, and nothing to install.
inline uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

inline constexpr const char* kScript =
    "wait 600\n"
    "tap F6\n"
    "wait 700\n"
    "tap F6\n"
    "tap F12\n"
    "wait 300\n"
    "tap F12\n"
    "wait 200\n"
    "tap Escape\n"
    "wait 150\n"
    "tap Right\n"
    "wait 150\n"
    "tap Right\n"
    "wait 150\n"
    "tap Down\n"
    "wait 150\n"
    "tap Enter       # the equalizer box, from the menu\n"
    "wait 600\n"
    "tap Escape\n"
    "wait 300\n"
    "tap F4\n"
    "wait 300\n"
    "press KP+\n"
    "wait 1200\n"
    "release KP+\n"
    "wait 150\n"
    "press Down\n"
    "wait 80\n"
    "release Down\n"
    "press KP-\n"
    "wait 600\n"
    "release KP-\n"
    "wait 200\n"
    "tap Escape\n"
    "wait 300\n"
    "tap 1\n"
    "wait 800\n"
    "tap Escape\n"
    "wait 300\n"
    "tap 3\n"
    "wait 2500\n"
    "tap Escape\n"
    "wait 300\n"
    "tap 4\n"
    "wait 400\n"
    "tap Escape\n"
    "wait 200\n"
    "tap 6\n"
    "wait 400\n"
    "tap Escape\n"
    "tap 7\n"
    "wait 300\n"
    "tap D\n"
    "wait 300\n"
    "tap F4\n"
    "wait 200\n"
    "press KP-\n"
    "wait 2600\n"
    "release KP-\n"
    "tap Escape\n"
    "wait 1500\n"
    "tap F10\n";

// What the script rendered from samples/demo.raw when it was written. A change to the sound
// itself (the speaker model, the sink) changes it too: then check by ear and measurement that
// the new sound is right, and put the new value here. A change of timing changes it wrongly,
// unless it mends the timing: the script's moments came a few clocks early, their stretches of
// waiting each rounded down to whole clocks, until they were rounded as times since the start.
inline constexpr uint64_t kRenderedChecksum = 0xb9cfc58fa832caf9ull;
// 17.1 s of sound at 96 kHz, 16-bit, after the 80-byte header.
inline constexpr size_t kRenderedBytes = 3290560;

}  // namespace render_check
