#!/usr/bin/env bash
# The CPU that quarn takes while it plays the demo in a terminal (tmux) and the command loop
# waits for a key: the share of one core over SECONDS (default 10), with the null sink (or
# the sound card: AUDIO=auto).
# Usage: bench/idle_cpu.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
audio=${AUDIO:-none}
cd "$(dirname "$0")/.."
socket="quarn-idle-$$"
tmux -L "$socket" new-session -d -x 100 -y 30 "$build/src/quarn --audio=$audio samples/demo.raw"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
sleep 2
pid=$(pgrep -n -x quarn)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "quarn idle in tmux (audio=%s): %.2f%% of one core over %d s\n", ENVIRON["AUDIO"] ? ENVIRON["AUDIO"] : "none", 100 * t / hz / s, s }'
