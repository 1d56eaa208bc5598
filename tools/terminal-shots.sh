#!/usr/bin/env bash
# Screenshots of quarn in real terminals, for looking at what each one makes of the screen:
# the main screen, the About page (key 4) and the speed dialog (F4), in xterm (its own
# TERM=xterm), kitty and foot, each on a private X server.
#
# Usage: tools/terminal-shots.sh QUARN SOUND OUTDIR [TERMINAL...] (default: xterm kitty foot)
# QUARN_OPTIONS: quarn's options (default --audio=none).
# Writes OUTDIR/TERMINAL-main.png, -about.png, -speed.png and OUTDIR/TERMINAL-title.txt (the
# window title while quarn ran). Needs Xvfb, xdotool, xwininfo (x11-utils), import
# (imagemagick) and the terminals; foot also cage, and setpriv to run it as nobody.
#
# foot speaks only Wayland, so cage runs it as a Wayland compositor in an X window. cage will
# not run as root, and it starts Xwayland on demand only but wants the program to be there:
# WLR_XWAYLAND points it at /bin/true, as nothing here needs X clients inside cage. Under
# Xvfb kitty and cage find Mesa's software renderer by themselves.
set -uo pipefail

if (($# < 3)); then
  sed -n '5,7p' "$0" >&2
  exit 2
fi
quarn=$(realpath "$1")
sound=$(realpath "$2")
[[ -x $quarn && -f $quarn ]] || { echo "not a program: $1" >&2; exit 2; }
out=$3
shift 3
terminals=("$@")
((${#terminals[@]})) || terminals=(xterm kitty foot)
mkdir -p "$out"
for tool in Xvfb xdotool xwininfo import "${terminals[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

# The shot under way: its folder, X server and terminal, ended whatever ends the script (an
# error, Ctrl-C, a kill), so that no X server or terminal is left running.
work="" xvfb="" pid=""
finish() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  [[ -n $work ]] && rm -rf "$work"
  work="" xvfb="" pid=""
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# One terminal of 100 x 30 cells: larger than the screen, so it is centred.
shoot() {
  local term=$1 win
  work=$(mktemp -d)
  chmod 755 "$work"
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$work/display")
  # Quoted for the terminal's shell, so that paths with spaces or quotes reach quarn whole;
  # QUARN_OPTIONS stays words.
  local run
  printf -v run '%q %s %q 2>%q; echo $? >%q' "$quarn" "${QUARN_OPTIONS:---audio=none}" "$sound" \
    "$work/stderr" "$work/exit"
  case $term in
    xterm) xterm -geometry 100x30 -e bash -c "$run" & ;;
    kitty) kitty -o initial_window_width=100c -o initial_window_height=30c \
             -o remember_window_size=no bash -c "$run" >"$work/log" 2>&1 & ;;
    foot)
      command -v cage >/dev/null || { echo "missing: cage" >&2; finish; return 1; }
      local runtime
      runtime=$(mktemp -d -p "$work")
      chown nobody "$work" "$runtime"
      chmod 700 "$runtime"
      setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_XWAYLAND=/bin/true WLR_BACKENDS=x11 \
        cage -- foot bash -c "$run" >"$work/log" 2>&1 &
      ;;
    *) echo "unknown terminal: $term" >&2; finish; return 1 ;;
  esac
  pid=$!
  sleep 4
  # No window manager: the terminal is the top-level window with a name (cage's output has
  # none, and is the only one).
  win=$(xwininfo -root -children | awk '/^ +0x/ && !/has no name/ {print $1}' | tail -1)
  [[ -n $win ]] || win=$(xwininfo -root -children | awk '/^ +0x/ {print $1}' | tail -1)
  xdotool windowfocus "$win" 2>/dev/null
  xdotool getwindowname "$win" >"$out/$term-title.txt" 2>/dev/null
  import -window root "$out/$term-main.png"
  xdotool key --window "$win" 4; sleep 1
  import -window root "$out/$term-about.png"
  xdotool key --window "$win" Escape; sleep 0.5
  xdotool key --window "$win" F4; sleep 1
  import -window root "$out/$term-speed.png"
  xdotool key --window "$win" Escape; sleep 0.5
  xdotool key --window "$win" F10; sleep 2
  echo "$term: quarn exited with $(cat "$work/exit" 2>/dev/null || echo '?')$(
    [[ -s $work/stderr ]] && echo "; it said: $(cat "$work/stderr")")"
  finish
}

for term in "${terminals[@]}"; do shoot "$term"; done
