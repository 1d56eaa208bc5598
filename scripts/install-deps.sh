#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running quarn need, if missing.
# Prints what it installs; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config   # the compiler and the build
  libgtest-dev libgmock-dev          # unit tests
  libbenchmark-dev                   # benchmarks
  libsdl2-dev                        # the sound card and the window (headers; the library is loaded at run time)
  libpng-dev                         # screenshots (the key script's shot step)
  libsndfile1-dev libsoxr-dev        # quarn-prep: reading sound files (MP3 too) and resampling
  libfftw3-dev                       # frequency measurements in the sound tests
  fonts-pc libfreetype-dev           # the ROM font's source and its converter (tools/fontconv)
  tmux sox espeak-ng                 # end-to-end tests: a terminal to drive, sound to measure, the demo's voice
  lame                               # end-to-end tests: an MP3 for quarn-prep
  dosbox xvfb xdotool libx11-dev     # the IBM character sets as DOSBox draws them, QUARN.EXE's tests; windows under a private X server
  clang libclang-rt-dev              # the clang build of CI; fuzzing (scripts/fuzz.sh): libFuzzer with ASan and UBSan
  clang-format-14                    # the layout check of CI (scripts/check-format.sh)
)

missing=()
for p in "${packages[@]}"; do
  [[ "$p" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
run() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
run apt-get update -qq
run apt-get install -y -qq "${missing[@]}" >/dev/null
echo "Installed: ${missing[*]}"
