#!/usr/bin/env bash
# How fast a headless render goes: seconds of sound per second of wall time for SECONDS
# (default 300) of the demo sound at the default divisor 65, rendered to a WAV file, against
# sox resampling the same raw file to a 96 kHz WAV. The two run in turn, RUNS times (default
# 7), and the ratio is taken pair by pair, so that it holds while the machine is busy; the
# figures printed are medians, with the spread of the ratio.
# Usage: bench/render_speed.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-300}
runs=${3:-7}
quarn="$build/src/quarn"
raw=samples/demo.raw
usage="Usage: bench/render_speed.sh [BUILD_DIR] [SECONDS] [RUNS]"
[[ $build != -* ]] || { echo "$usage" >&2; exit 2; }
# Zero runs or seconds would print figures of nothing as though measured.
[[ $seconds =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
  { echo "SECONDS and RUNS are whole numbers from 1 up. $usage" >&2; exit 2; }
[[ -x "$quarn" ]] || { echo "no $quarn: build it first" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'wait %d\ntap F10\n' $((seconds * 1000)) > "$work/keys.txt"
# The raw file's own length: 9178 samples a second.
raw_seconds=$(awk -v n="$(stat -c %s "$raw")" 'BEGIN { printf "%.6f", n / 9178 }')

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/pairs"
for ((i = 0; i <= runs; i++)); do
  # Freeing the last run's file (tens of megabytes) is no part of a render: done before the clock.
  rm -f "$work/quarn.wav" "$work/sox.wav"
  t0=$EPOCHREALTIME
  "$quarn" --display=none --audio=wav:"$work/quarn.wav" --keys="$work/keys.txt" "$raw" > /dev/null
  t1=$EPOCHREALTIME
  sox -t raw -r 9178 -e unsigned-integer -b 8 -c 1 "$raw" -r 96000 -b 16 "$work/sox.wav"
  t2=$EPOCHREALTIME
  # The first pair warms the caches and is not counted.
  ((i == 0)) && continue
  q=$(elapsed "$t0" "$t1")
  s=$(elapsed "$t1" "$t2")
  awk -v q="$q" -v s="$s" -v qs="$seconds" -v ss="$raw_seconds" \
    'BEGIN { printf "%.6f %.6f %.4f %.4f %.4f\n", q, s, qs / q, ss / s, (qs / q) / (ss / s) }' >> "$work/pairs"
done

q_wall=$(cut -d' ' -f1 "$work/pairs" | median)
q_rate=$(cut -d' ' -f3 "$work/pairs" | median)
s_rate=$(cut -d' ' -f4 "$work/pairs" | median)
ratio=$(cut -d' ' -f5 "$work/pairs" | median)
ratio_min=$(cut -d' ' -f5 "$work/pairs" | sort -g | head -1)
ratio_max=$(cut -d' ' -f5 "$work/pairs" | sort -g | tail -1)
printf 'quarn: %d s of sound in %.3f s: %.0f s of sound per second (%.0fx real time)\n' \
  "$seconds" "$q_wall" "$q_rate" "$q_rate"
printf 'sox:   %.2f s of sound (the raw file to a 96 kHz WAV): %.0f s of sound per second\n' \
  "$raw_seconds" "$s_rate"
printf 'quarn / sox: %.2f (pairs %.2f to %.2f), medians of %d pairs\n' "$ratio" "$ratio_min" "$ratio_max" "$runs"
