#!/usr/bin/env bash
# The share of one core that quarn takes while it plays the demo sound in real time in a
# terminal (tmux) and waits for a key on its main screen: for each sink (none, SDL's dummy
# driver, SDL's disk driver as the sound card's stand-in) at divisors 38 and 65. The process
# measured is the one this script started (the pane's own process, not a name), its threads'
# CPU time from /proc/PID/task/*/schedstat over SECONDS (default 30) once it has settled;
# RUNS (default 3) runs of each case, the median printed with the spread. Beside it, the share
# of SDL's own audio thread (its driver's loop: a sleep and a wake-up every period, and for the
# disk driver a write; and, in its callback, most of quarn's ticks and sound, which it makes
# while the clock's thread sleeps), and what is left for quarn's own threads.
# Usage: bench/realtime_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
runs=${3:-3}
case $build in /*) quarn="$build/src/quarn" ;; *) quarn="$(pwd)/$build/src/quarn" ;; esac
[[ -x "$quarn" ]] || { echo "no $quarn: build it first" >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux is needed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
socket="quarn-cpu-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Divisor 38: F4, keypad - held until the dialog stops at its lowest divisor, Escape. The
# script then ends, and the program waits on its main screen like the one at divisor 65.
printf 'wait 500\ntap F4\nwait 300\npress KP-\nwait 2500\nrelease KP-\nwait 200\ntap Escape\n' > "$work/38.keys"
printf 'wait 100\n' > "$work/65.keys"

# CPU nanoseconds of all the threads of process $1, and of those among them that are SDL's
# audio threads.
cpu_ns() {
  local sum=0 sdl=0 t comm ns
  for t in /proc/"$1"/task/*; do
    read -r ns _ < "$t/schedstat" 2>/dev/null || continue
    read -r comm < "$t/comm" 2>/dev/null || comm=""
    sum=$((sum + ns))
    [[ $comm == SDLAudio* ]] && sdl=$((sdl + ns))
  done
  echo "$sum $sdl"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one_run() {  # sink divisor -> percent of one core: all threads, SDL's audio thread, quarn's own
  local sink=$1 divisor=$2 env audio pid before after t0 t1 all0 sdl0 all1 sdl1
  case $sink in
    none) env="" audio=none ;;
    dummy) env="SDL_AUDIODRIVER=dummy" audio=auto ;;
    disk) env="SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/disk.raw" audio=auto ;;
  esac
  tmux -L "$socket" new-session -d -x 100 -y 30 \
    "exec env $env '$quarn' --audio=$audio --keys='$work/$divisor.keys' samples/demo.raw"
  pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')
  sleep 5  # the script, then the program settles on its main screen
  before=$(cpu_ns "$pid")
  t0=$EPOCHREALTIME
  sleep "$seconds"
  after=$(cpu_ns "$pid")
  t1=$EPOCHREALTIME
  tmux -L "$socket" kill-server 2>/dev/null || true
  sleep 0.5
  read -r all0 sdl0 <<< "$before"
  read -r all1 sdl1 <<< "$after"
  awk -v c=$((all1 - all0)) -v s=$((sdl1 - sdl0)) -v a="$t0" -v b="$t1" \
    'BEGIN { k = 100 / 1e9 / (b - a); printf "%.3f %.3f %.3f\n", c * k, s * k, (c - s) * k }'
}

column() { cut -d' ' -f"$1" "$work/runs"; }
printf '%-6s %-8s %-22s %-14s %s\n' sink divisor "% of one core" "SDL's thread" "quarn's threads"
printf '%-6s %-8s %-22s %-14s %s\n' "" "" "(median, min-max)" "(median)" "(median)"
for sink in none dummy disk; do
  for divisor in 38 65; do
    : > "$work/runs"
    for ((i = 0; i < runs; i++)); do one_run "$sink" "$divisor" >> "$work/runs"; done
    printf '%-6s %-8s %-22s %-14s %s\n' "$sink" "$divisor" \
      "$(column 1 | median) ($(column 1 | sort -g | head -1)-$(column 1 | sort -g | tail -1))" \
      "$(column 2 | median)" "$(column 3 | median)"
  done
done
echo "($runs runs of ${seconds} s each)"
