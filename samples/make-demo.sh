#!/usr/bin/env bash
# Makes demo.raw, the demo sound: a short spoken line between a few notes, as raw 8-bit
# samples at the player's default rate (9178 samples a second, divisor 65) in the byte range
# that sounds there (0 to 63: a larger byte keeps the speaker pulse low for the whole tick).
# Needs espeak-ng, sox and python3.
#
# Every run makes the same bytes: sox seeds its dither (added where the voice is resampled to
# 16 bits) from the time of day unless -R is given; espeak-ng gives the same bytes every run.
# The committed demo.raw came from a run before -R was used, and its voice's dither cannot be
# made again (its seed had the time to the microsecond in it), so this script writes a slightly
# different file: the same notes, and 4,330 bytes of the voice one level apart. The committed
# file is kept as it is, since tests hold renders of it to checksums, which a new one fails.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=9178

# A rising arpeggio, the voice, a falling one.
sox -R -n -r 44100 -c 1 "$work/up.wav" synth 0.16 pluck C4 : synth 0.16 pluck E4 : synth 0.16 pluck G4 : synth 0.4 pluck C5 fade 0 0.4 0.2
espeak-ng -s 150 -p 45 -w "$work/voice.wav" "Quarnelvox. Sound from the P C speaker."
sox -R "$work/voice.wav" -r 44100 -c 1 "$work/voice44.wav"
sox -R -n -r 44100 -c 1 "$work/down.wav" synth 0.16 pluck G4 : synth 0.16 pluck E4 : synth 0.5 pluck C4 fade 0 0.5 0.3
sox -R -n -r 44100 -c 1 "$work/gap.wav" trim 0 0.15
sox -R "$work/up.wav" "$work/gap.wav" "$work/voice44.wav" "$work/gap.wav" "$work/down.wav" "$work/gap.wav" "$work/all.wav"
# Loud, band-limited to what the rate carries, then as 32-bit floats at the player's rate.
sox -R "$work/all.wav" -r "$rate" -e floating-point -b 32 -t raw "$work/all.f32" highpass 120 lowpass 4000 norm -1 rate -v "$rate"

python3 - "$work/all.f32" demo.raw <<'PY'
import array, sys
samples = array.array('f')
with open(sys.argv[1], 'rb') as f:
    samples.frombytes(f.read())
# -1..1 onto 0..63: the widths the speaker can show at the default divisor.
out = bytes(max(0, min(63, int(round((s + 1.0) * 31.5)))) for s in samples)
with open(sys.argv[2], 'wb') as f:
    f.write(out)
PY
echo "demo.raw: $(stat -c %s demo.raw) bytes"
