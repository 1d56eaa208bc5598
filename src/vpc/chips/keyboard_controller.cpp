#include "vpc/chips/keyboard_controller.h"

#include "machine/ports.h"

namespace vpc {

void KeyboardController::SetIrqCallback(IrqCallback callback, void* context) {
  callback_ = callback;
  callback_context_ = context;
}

void KeyboardController::Receive(uint8_t byte) {
  data_ = byte;
  output_full_ = true;
  ++arrivals_;
  if (callback_ != nullptr) callback_(callback_context_);
}

uint8_t KeyboardController::Status() const {
  return static_cast<uint8_t>((output_full_ ? 0x01 : 0x00) | 0x04 | 0x10);
}

uint8_t KeyboardController::Read(uint16_t port) {
  if (port == machine::port::kKeyboardData) {
    output_full_ = false;
    return data_;
  }
  if (port == machine::port::kKeyboardStatus) return Status();
  return 0xFF;
}

}  // namespace vpc
