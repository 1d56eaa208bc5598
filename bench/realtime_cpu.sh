#!/usr/bin/env bash
# The share of one core that quarn takes while it plays the demo sound in real time in a
# terminal (tmux) and waits for a key on its main screen: for each sink (none; SDL's dummy
# driver; SDL's disk driver, the sound card's stand-in; and, where the pulseaudio server is
# installed, SDL's PulseAudio client talking to a private server with a null sink, which is
# the path of most Linux desktops) at divisors 38 and 65. The process measured is the one this
# script started (the pane's own process, not a name), its threads' CPU time from
# /proc/PID/task/*/schedstat over SECONDS (default 30) once it has settled; RUNS (default 3)
# runs of each case, the median printed with the spread. Beside it, the share of SDL's own
# audio thread (its driver's loop: a sleep and a wake-up every period, and for the disk driver
# a write; and, in its callback, most of quarn's ticks and sound, which it makes while the
# clock's thread sleeps), and what is left for quarn's own threads.
#
# Then, for each SDL driver, the floor: bench_sdl_alone (built with the benchmarks) opens the
# sound card with quarn's own code, the same rate, format and period, and feeds it silence.
# What that process takes is the driver's cost with none of quarn's work; quarn's median less
# it is what quarn itself adds.
# Usage: bench/realtime_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
runs=${3:-3}
usage="Usage: bench/realtime_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]"
[[ $build != -* ]] || { echo "$usage" >&2; exit 2; }
# Zero runs or seconds would print figures of nothing as though measured.
[[ $seconds =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
  { echo "SECONDS and RUNS are whole numbers from 1 up. $usage" >&2; exit 2; }
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
quarn="$build/src/quarn"
alone="$build/bench/bench_sdl_alone"
[[ -x "$quarn" ]] || { echo "no $quarn: build it first" >&2; exit 2; }
[[ -x "$alone" ]] || echo "(no $alone: the SDL drivers' floor is left out)" >&2
command -v tmux >/dev/null || { echo "tmux is needed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
socket="quarn-cpu-$$"
pulse_pid=""
alone_pid=""  # started in the background, so Ctrl-C does not reach it: ended here
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [[ -n $alone_pid ]] && kill "$alone_pid" 2>/dev/null && wait "$alone_pid" 2>/dev/null
  [[ -n $pulse_pid ]] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A PulseAudio server of this script's own, with nothing but a null sink at 48 kHz (a desktop's
# usual rate) and a socket in the work folder, so that no user's session or real card is
# touched; its own CPU is not counted, as a desktop's sound server would not be.
sinks="none dummy disk"
if command -v pulseaudio >/dev/null; then
  mkdir -p "$work/pulse" "$work/home"
  chmod 700 "$work/pulse"
  HOME="$work/home" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-null-sink sink_name=bench rate=48000" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
    > "$work/pulse.log" 2>&1 &
  pulse_pid=$!
  for ((i = 0; i < 50; i++)); do
    [[ -S $work/pulse/native ]] && break
    sleep 0.1
  done
  if [[ -S $work/pulse/native ]]; then
    sinks="$sinks pulse"
  else
    echo "(the pulseaudio server did not start: the pulse case is left out)" >&2
  fi
fi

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

sink_env() {
  case $1 in
    none) echo "" ;;
    dummy) echo "SDL_AUDIODRIVER=dummy" ;;
    disk) echo "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/disk.raw" ;;
    pulse) echo "SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$work/pulse/native HOME=$work/home" ;;
  esac
}

# Whether process $1 is there and not a zombie.
alive() {
  local stat
  [[ -n $1 ]] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# Process $1's share of one core over SECONDS once it has settled (5 s): all its threads, SDL's
# audio thread, and the rest. Fails for a process that ended before that was over, whose
# figure would be what it took before it ended, or nothing at all.
measure() {
  local before after t0 t1 all0 sdl0 all1 sdl1
  sleep 5
  alive "$1" || return 1
  before=$(cpu_ns "$1")
  t0=$EPOCHREALTIME
  sleep "$seconds"
  after=$(cpu_ns "$1")
  t1=$EPOCHREALTIME
  alive "$1" || return 1
  read -r all0 sdl0 <<< "$before"
  read -r all1 sdl1 <<< "$after"
  awk -v c=$((all1 - all0)) -v s=$((sdl1 - sdl0)) -v a="$t0" -v b="$t1" \
    'BEGIN { k = 100 / 1e9 / (b - a); printf "%.3f %.3f %.3f\n", c * k, s * k, (c - s) * k }'
}

# The driver alone (bench_sdl_alone): percent of one core.
alone_run() {
  local env share
  env=$(sink_env "$1")
  # shellcheck disable=SC2086  # the driver's settings are words for env
  env $env "$alone" $((seconds + 10)) 2>"$work/alone.err" &
  alone_pid=$!
  share=$(measure "$alone_pid") || {
    echo "bench_sdl_alone with SDL's $1 driver ended before it was measured: $(cat "$work/alone.err")" >&2
    exit 1
  }
  kill "$alone_pid" 2>/dev/null
  wait "$alone_pid" 2>/dev/null || true
  alone_pid=""
  echo "${share%% *}"
}

one_run() {  # sink divisor -> percent of one core: all threads, SDL's audio thread, quarn's own
  local sink=$1 divisor=$2 env audio pid
  env=$(sink_env "$sink")
  audio=auto
  [[ $sink == none ]] && audio=none
  tmux -L "$socket" new-session -d -x 100 -y 30 \
    "exec env $env '$quarn' --audio=$audio --keys='$work/$divisor.keys' samples/demo.raw"
  pid=$(tmux -L "$socket" display-message -p '#{pane_pid}' 2>/dev/null) || pid=""
  measure "$pid" || {  # (the settling: the script, then the program on its main screen)
    echo "quarn with the $sink sink ended before it was measured: run it so by hand to see why" >&2
    exit 1
  }
  tmux -L "$socket" kill-server 2>/dev/null || true
  sleep 0.5
}

column() { cut -d' ' -f"$1" "$work/runs"; }
declare -A floor
if [[ -x $alone ]]; then
  for sink in $sinks; do
    [[ $sink == none ]] && continue
    : > "$work/alone"
    for ((i = 0; i < runs; i++)); do alone_run "$sink" >> "$work/alone"; done
    floor[$sink]=$(median < "$work/alone")
  done
fi
printf '%-6s %-8s %-22s %-14s %-16s %-11s %s\n' sink divisor "% of one core" "SDL's thread" \
  "quarn's threads" "SDL alone" "quarn adds"
printf '%-6s %-8s %-22s %-14s %-16s %-11s %s\n' "" "" "(median, min-max)" "(median)" "(median)" \
  "(median)" "(to SDL alone)"
for sink in $sinks; do
  for divisor in 38 65; do
    : > "$work/runs"
    for ((i = 0; i < runs; i++)); do one_run "$sink" "$divisor" >> "$work/runs"; done
    all=$(column 1 | median)
    base=${floor[$sink]:--}
    adds=-
    [[ $base != - ]] && adds=$(awk -v a="$all" -v b="$base" 'BEGIN { printf "%.3f", a - b }')
    printf '%-6s %-8s %-22s %-14s %-16s %-11s %s\n' "$sink" "$divisor" \
      "$all ($(column 1 | sort -g | head -1)-$(column 1 | sort -g | tail -1))" \
      "$(column 2 | median)" "$(column 3 | median)" "$base" "$adds"
  done
done
echo "($runs runs of ${seconds} s each)"
