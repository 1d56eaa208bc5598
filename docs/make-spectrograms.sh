#!/usr/bin/env bash
# Makes the README's two spectrograms of the demo sound: quarn plays samples/demo.raw headless
# for one pass, once as the speaker's signal and once through the `pc` loudspeaker, and sox
# draws what the WAV holds up to 24 kHz (the tick rate's carrier is at 18.4 kHz).
# Usage: docs/make-spectrograms.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
quarn=${1:-build}/src/quarn
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 51,582 samples at 9178.3 a second: 5.6 s.
printf 'wait 5600\ntap F10\n' >"$work/keys.txt"
for speaker in signal pc; do
  "$quarn" --display=none --audio=wav:"$work/$speaker.wav" --speaker="$speaker" \
    --keys="$work/keys.txt" samples/demo.raw >/dev/null
  sox "$work/$speaker.wav" -n rate 48000 \
    spectrogram -x 720 -y 257 -z 100 -t "samples/demo.raw, quarn --speaker=$speaker" -o "docs/demo-$speaker.png"
done
echo "docs/demo-signal.png docs/demo-pc.png"
