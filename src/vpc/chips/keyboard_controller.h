// The keyboard controller (8042), ports 60h and 64h, as the keyboard interrupt sees it.
//
// A byte from the keyboard shows at port 60h at once (the previous one is overwritten, as when
// nobody reads in time) and raises IRQ 1 through the callback. Commands written to ports 60h
// and 64h are accepted and ignored. Like every chip on the board it is touched only under the
// board's CPU lock (the key feeder's bytes come through VirtualPc::KeyByte, which takes it), so
// its fields are plain.
#pragma once

#include <cstdint>

#include "machine/ports.h"

namespace vpc {

class KeyboardController {
 public:
  using IrqCallback = void (*)(void* context);

  KeyboardController() = default;
  KeyboardController(const KeyboardController&) = delete;
  KeyboardController& operator=(const KeyboardController&) = delete;

  static bool OwnsPort(uint16_t port) {
    return port == machine::port::kKeyboardData || port == machine::port::kKeyboardStatus;
  }

  void SetIrqCallback(IrqCallback callback, void* context);
  // A byte arrives from the keyboard (scan code set 1, E0 prefixes and break codes included).
  void Receive(uint8_t byte);

  // Port 60h without side effects.
  uint8_t Data() const { return data_; }
  // Port 64h: bit 0 output buffer full, bit 2 system flag (self-test passed), bit 4 keyboard
  // not inhibited.
  uint8_t Status() const;
  // How many bytes have arrived since power-on; a reader that saw the same count saw no new
  // byte, even if the new byte equals the old one.
  uint64_t Arrivals() const { return arrivals_; }

  // Port reads as the CPU does them: reading 60h empties the output buffer (bit 0 of 64h).
  uint8_t Read(uint16_t port);
  void Write(uint16_t, uint8_t) {}

 private:
  uint8_t data_ = 0;
  bool output_full_ = false;
  uint64_t arrivals_ = 0;
  IrqCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
};

}  // namespace vpc
