#include "vpc/chips/keyboard_controller.h"

#include "machine/ports.h"

namespace vpc {

void KeyboardController::SetIrqCallback(IrqCallback callback, void* context) {
  callback_ = callback;
  callback_context_ = context;
}

void KeyboardController::Receive(uint8_t byte) {
  data_.store(byte, std::memory_order_relaxed);
  output_full_.store(true, std::memory_order_relaxed);
  // Release: whoever sees the new count sees the byte.
  arrivals_.fetch_add(1, std::memory_order_release);
  if (callback_ != nullptr) callback_(callback_context_);
}

uint8_t KeyboardController::Status() const {
  return static_cast<uint8_t>((output_full_.load(std::memory_order_relaxed) ? 0x01 : 0x00) | 0x04 |
                              0x10);
}

uint8_t KeyboardController::Read(uint16_t port) {
  if (port == machine::port::kKeyboardData) {
    output_full_.store(false, std::memory_order_relaxed);
    return Data();
  }
  if (port == machine::port::kKeyboardStatus) return Status();
  return 0xFF;
}

void KeyboardController::Write(uint16_t port, uint8_t value) {
  (void)port;
  (void)value;
}

}  // namespace vpc
