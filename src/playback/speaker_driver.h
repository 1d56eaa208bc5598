// The speaker driver: timer channel 0 sets the tick rate, timer channel 2 in one-shot mode
// turns each stored sample into the width of a speaker pulse, and two interrupt 8 handlers
// walk the sample chain forwards or backwards, one sample every two ticks.
#pragma once

#include <stdint.h>

#include "machine/machine.h"

namespace playback {

inline constexpr uint16_t kDefaultTickDivisor = 65;

extern uint16_t TickDivisor;              // channel 0 divisor (the dialog's "Speed")
extern uint16_t Volume;                   // kept for the dialog; playback does not read it
extern machine::Shared<uint8_t> SoundOn;  // 1 while the speaker gate is on

void WritePort(uint16_t port, uint8_t value);
// Channel 0, low then high byte, mode 3. 0 gives the system's standard rate.
void SetTickDivisor(uint16_t divisor);
// Channel 2 to one-shot mode with low-byte counts, and the speaker gate on.
void PrepareSpeakerChannel();
// Position to the start, sound on, default rate; installs no handler.
void StartPlayback();

// Interrupt 8 handlers: one sample byte to channel 2, move one tick, end of interrupt.
void ForwardTick();
void BackwardTick();

}  // namespace playback
