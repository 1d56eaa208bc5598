#!/usr/bin/env bash
# Compiles the program's own sources the way a DOS build would see them: freestanding, without
# exceptions, RTTI or any hosted library header, and with no floating point (general registers
# only), so that nothing non-portable creeps in.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Only the compiler's own headers (stdint.h, stddef.h): no C library, no C++ library.
flags=(-std=c++20 -ffreestanding -fno-exceptions -fno-rtti -nostdinc -nostdinc++ -fno-threadsafe-statics
       -isystem "$(g++ -print-file-name=include)" -mgeneral-regs-only -Wall -Wextra -Werror -Isrc)
status=0
for f in src/runtime/*.cpp src/playback/*.cpp src/screen/*.cpp src/app/*.cpp; do
  [[ -e "$f" ]] || continue
  if ! g++ "${flags[@]}" -c "$f" -o "$out/$(basename "$f").o"; then
    echo "not freestanding: $f"
    status=1
  fi
done
# The machine interface's headers on their own, too.
for h in src/machine/*.h; do
  name=$(basename "$h")
  if ! echo "#include \"machine/$name\"" | g++ "${flags[@]}" -x c++ -c - -o "$out/$name.o"; then
    echo "not freestanding: $h"
    status=1
  fi
done
if ((status == 0)); then echo "freestanding check: ok"; fi
exit $status
