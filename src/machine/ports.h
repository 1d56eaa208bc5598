// The PC's I/O ports by name: what the program writes and reads, what its DOS back-end and the
// virtual PC's chips answer, and what the tests check. Each number stands here once.
//
// Freestanding, like the rest of machine/: fixed-width integers only.
#pragma once

#include <stdint.h>

namespace machine::port {

// 8259A interrupt controller (the master; the PC/AT's slave at A0h is not used).
inline constexpr uint16_t kPicCommand = 0x20;  // ICW1, OCW2, OCW3
inline constexpr uint16_t kPicMask = 0x21;     // the interrupt mask register (OCW1)
// OCW2 to kPicCommand: the end of the interrupt in service with the highest priority.
inline constexpr uint8_t kEndOfInterrupt = 0x20;

// 8254 programmable interval timer.
inline constexpr uint16_t kTimer0 = 0x40;        // channel 0: the system tick, IRQ 0
inline constexpr uint16_t kTimer1 = 0x41;        // channel 1: DRAM refresh
inline constexpr uint16_t kTimer2 = 0x42;        // channel 2: the speaker
inline constexpr uint16_t kTimerControl = 0x43;  // control word, latch and read-back commands

// Keyboard controller (8042).
inline constexpr uint16_t kKeyboardData = 0x60;    // the last scan code
inline constexpr uint16_t kKeyboardStatus = 0x64;  // read: status; write: a command

// Port B of the 8255 (PC/XT) or its stand-in: bit 0 timer 2's gate, bit 1 the speaker's data.
inline constexpr uint16_t kSpeakerControl = 0x61;

// EGA/VGA registers at their colour addresses (the CRTC and input status 1 answer at 3Bxh
// instead while the miscellaneous output register selects mono).
inline constexpr uint16_t kAttributeController = 0x3C0;  // index and data, by a flip-flop
inline constexpr uint16_t kAttributeRead = 0x3C1;
inline constexpr uint16_t kMiscOutputWrite = 0x3C2;
inline constexpr uint16_t kSequencerIndex = 0x3C4;
inline constexpr uint16_t kSequencerData = 0x3C5;
inline constexpr uint16_t kDacMask = 0x3C6;
inline constexpr uint16_t kDacReadIndex = 0x3C7;
inline constexpr uint16_t kDacWriteIndex = 0x3C8;
inline constexpr uint16_t kDacData = 0x3C9;
inline constexpr uint16_t kMiscOutputRead = 0x3CC;
inline constexpr uint16_t kGraphicsIndex = 0x3CE;
inline constexpr uint16_t kGraphicsData = 0x3CF;
inline constexpr uint16_t kCrtcIndexMono = 0x3B4;
inline constexpr uint16_t kCrtcDataMono = 0x3B5;
inline constexpr uint16_t kInputStatus1Mono = 0x3BA;
inline constexpr uint16_t kCrtcIndexColour = 0x3D4;
inline constexpr uint16_t kCrtcDataColour = 0x3D5;
// Read: bit 3 the vertical retrace; the read also resets the attribute controller's flip-flop.
inline constexpr uint16_t kInputStatus1Colour = 0x3DA;
// Input status 1 lies at the CRTC's base (the BIOS data area's word at 0063h) + 6.
inline constexpr uint16_t kInputStatus1FromCrtc = 6;

}  // namespace machine::port
