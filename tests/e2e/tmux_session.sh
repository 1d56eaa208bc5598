#!/usr/bin/env bash
# quarn in a terminal, as a user runs it: tmux plays the terminal, send-keys types and
# capture-pane reads the screen. Checks the main screen, a few keys and a menu walk, the exit
# with F10 and with kill -TERM, and that the shell and its terminal settings are as before.
# Usage: tmux_session.sh QUARN DEMO
set -euo pipefail

# As typed into the pane's shell: a build or source folder may have spaces in its path.
quarn=$(printf '%q' "$1")
demo=$(printf '%q' "$2")
work=$(mktemp -d)
socket="quarn-e2e-$$"
# -u: UTF-8 whatever the locale (a fresh machine may have none).
tm() { tmux -u -L "$socket" "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  # The killed shell may still be writing its history into $work.
  rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" || true; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "---- screen ----"
  tm capture-pane -p || true
  exit 1
}

# Waits until the screen shows (or, with -n, no longer shows) a fixed string.
wait_for() {
  local negate=0
  if [[ $1 == -n ]]; then negate=1; shift; fi
  for _ in $(seq 100); do
    if tm capture-pane -p | grep -qF -- "$1"; then
      ((negate)) || return 0
    else
      ((negate)) && return 0
    fi
    sleep 0.1
  done
  if ((negate)); then fail "the screen still shows '$1'"; else fail "the screen never showed '$1'"; fi
}

# Waits until the screen, colours and all, is no longer the one given (taken before a key).
wait_change() {
  for _ in $(seq 100); do
    [[ $(tm capture-pane -p -e) != "$1" ]] && return 0
    sleep 0.05
  done
  fail "the screen did not change"
}

# The bytes process $1 has read so far (from its terminal and its own pipes): while quarn only
# waits for a key, it reads nothing.
bytes_read() { awk '$1 == "rchar:" { print $2 }' "/proc/$1/io"; }
# The same, once it has read nothing for 0.2 s (done with the keys before).
bytes_read_when_still() {
  local last now
  last=$(bytes_read "$1")
  for _ in $(seq 50); do
    sleep 0.2
    now=$(bytes_read "$1")
    [[ $now == "$last" ]] && break
    last=$now
  done
  echo "$last"
}
# Waits until process $1 has read more than $2 bytes: a key that changes nothing on the screen
# has reached it.
wait_read() {
  for _ in $(seq 250); do
    (($(bytes_read "$1") > $2)) && return 0
    sleep 0.02
  done
  fail "quarn never read the key"
}

# A UTF-8 locale, as the pane is UTF-8: quarn draws in UTF-8 only where the locale says so.
tm new-session -d -x 100 -y 30 "env -i TERM=xterm-256color LANG=C.UTF-8 PATH=$PATH HOME=$work bash --norc --noprofile"
tm send-keys "PS1='ready> '" Enter
wait_for 'ready> '
tm send-keys "stty -a > $work/stty-before" Enter

# The main screen.
tm send-keys "$quarn --audio=none $demo; echo EXIT-\$?" Enter
wait_for 'Quarnelvoxette 2.0'
screen=$(tm capture-pane -p)
grep -qF "File: ${demo^^}" <<<"$screen" || fail "no upper-cased file name on the top line"
grep -qF "Copyright (C) The Quarnelvox Developers" <<<"$screen" || fail "no maker's notice"
grep -qF "│ Quarnelvoxette 2.0" <<<"$screen" || fail "no separator before the version"
# Colours: the top line black on white, the desktop on blue (palette 1 is the darker blue).
tm capture-pane -p -e | grep -F 'File:' | grep -q $'\e\\[' || fail "the top line has no colours"
# The 100 x 30 pane has the 80 x 25 screen in its middle: 10 columns and 2 rows in.
[[ $(sed -n 3p <<<"$screen") == "            File: "* ]] || fail "the screen is not centred"

# F6: backward play shows its label.
tm send-keys F6
wait_for 'BackPlay'

# Escape opens the menu bar with the About box; Right moves to File.
tm send-keys Escape
wait_for 'Version'
tm send-keys Right
wait_for 'Dos Shell      [D]'
wait_for -n 'Version'
# Down twice and Enter: "Refresh Display" redraws the main screen without the label. Without
# the kitty keyboard protocol (tmux has none) one key's events less than 70 ms apart are the
# terminal's auto-repeat, so the two presses are spaced as a person would space them: the
# second a moment after the first moved the bar. A busy machine may leave quarn reading the
# first late, and two Downs read together are one key held.
screen=$(tm capture-pane -p -e)
tm send-keys Down
wait_change "$screen"
sleep 0.15
screen=$(tm capture-pane -p -e)
tm send-keys Down
wait_change "$screen"
tm send-keys Enter
wait_for -n 'Dos Shell'
wait_for -n 'BackPlay'

# The Equalizer box, left with Escape.
tm send-keys 2
wait_for 'This function not avaible in this version'
tm send-keys Escape
wait_for -n 'This function not avaible'

# F6 typed three times toggles three times: backward play is still on after the redraw, so
# forward (which shows nothing), backward, forward again. Each press comes 0.12 s after quarn
# took the one before (read it, or showed what it did), faster than anybody types but slower
# than auto-repeat.
quarn_pid=$(pgrep -P "$(tm list-panes -F '#{pane_pid}')" -f quarn | head -1)
[[ -n $quarn_pid ]] || fail "no quarn process under the shell"
read_before=$(bytes_read_when_still "$quarn_pid")
tm send-keys F6
wait_read "$quarn_pid" "$read_before"
sleep 0.12
tm send-keys F6
wait_for 'BackPlay'
sleep 0.12
tm send-keys F6
wait_for -n 'BackPlay'
sleep 0.12
tm send-keys F6
wait_for 'BackPlay'

# F10: the farewell after the screen is given back, the prompt usable, stty as before.
tm send-keys F10
wait_for 'Have a nice Velmo !'
wait_for 'EXIT-0'
tm send-keys "stty -a > $work/stty-after; cmp -s $work/stty-before $work/stty-after && echo STTY-SAME" Enter
wait_for 'STTY-SAME'
tm send-keys clear Enter
wait_for -n 'STTY-SAME'

# An EGA: the 14-line character set reads as the same text, frames and all.
tm send-keys "$quarn --ega --audio=none $demo; echo EXIT-\$?" Enter
wait_for 'Quarnelvoxette 2.0'
screen=$(tm capture-pane -p)
grep -qF "File: ${demo^^}" <<<"$screen" || fail "EGA: no file name on the top line"
grep -qF "Copyright (C) The Quarnelvox Developers" <<<"$screen" || fail "EGA: no maker's notice"
tm send-keys 2
wait_for 'This function not avaible in this version'
tm capture-pane -p | grep -qF ' Equalizer' || fail "EGA: no box title"
tm send-keys Escape
wait_for -n 'This function not avaible'
tm send-keys F10
wait_for 'EXIT-0'
tm send-keys clear Enter
wait_for -n 'EXIT-0'

# A name DOS cannot carry: on drive D: under its short name, in code page 437's own letters.
cp "$2" "$work/Töne Eins.raw"
tm send-keys "$quarn --audio=none '$work/Töne Eins.raw'; echo EXIT-\$?" Enter
wait_for 'Quarnelvoxette 2.0'
tm capture-pane -p | grep -qF 'File: D:TÖNEEI~1.RAW' || fail "no short name on the top line"
tm send-keys F10
wait_for 'EXIT-0'
tm send-keys clear Enter
wait_for -n 'EXIT-0'

# No sound card: the notice is in the terminal's title while the program runs, not on its
# screen, and printed after the end; the title is the user's again then.
tm send-keys "printf '\\033]2;before\\033\\\\'; clear" Enter
for _ in $(seq 50); do [[ $(tm display -p '#{pane_title}') == before ]] && break; sleep 0.1; done
tm send-keys "SDL_AUDIODRIVER=none-here $quarn $demo; echo EXIT-\$?" Enter
wait_for 'Quarnelvoxette 2.0'
for _ in $(seq 50); do [[ $(tm display -p '#{pane_title}') == *'no sound'* ]] && break; sleep 0.1; done
[[ $(tm display -p '#{pane_title}') == 'quarn: no sound: '*'; playing without sound' ]] ||
  fail "the title does not tell of the missing sound: $(tm display -p '#{pane_title}')"
tm capture-pane -p | grep -q 'no sound' && fail "the notice is on the program's screen"
tm send-keys F10
wait_for 'EXIT-0'
screen=$(tm capture-pane -p -J)
grep -A1 -F 'Have a nice Velmo !' <<<"$screen" | grep -qF 'quarn: no sound: ' ||
  fail "no notice after the farewell"
[[ $(tm display -p '#{pane_title}') == before ]] || fail "the title is not the user's again"
tm send-keys clear Enter
wait_for -n 'EXIT-0'

# kill -TERM from outside: the terminal is restored all the same.
tm send-keys "$quarn --audio=none $demo; echo EXIT-\$?" Enter
wait_for 'Quarnelvoxette 2.0'
shell=$(tm list-panes -F '#{pane_pid}')
pid=$(pgrep -P "$shell" -f quarn | head -1)
[[ -n $pid ]] || fail "no quarn process under the shell"
kill -TERM "$pid"
wait_for 'EXIT-143'
tm send-keys "stty -a > $work/stty-after2; cmp -s $work/stty-before $work/stty-after2 && echo STTY-AGAIN" Enter
wait_for 'STTY-AGAIN'
tm send-keys "echo still-usable" Enter
wait_for 'still-usable'

echo "tmux session: ok"
