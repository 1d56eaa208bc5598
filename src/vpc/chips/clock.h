// Time inside the virtual PC: a count of timer input clocks since power-on.
#pragma once

#include <cstdint>

namespace vpc {

using Clock = uint64_t;
inline constexpr uint32_t kPitHz = 1193182;
inline constexpr Clock kNever = ~Clock{0};

}  // namespace vpc
