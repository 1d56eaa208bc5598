#!/usr/bin/env bash
# Makes the reference pictures of the IBM character sets: DOSBox's own, as its emulated VGA
# (machine=vgaonly, 9 x 16 cells) and EGA (machine=ega, 8 x 14) draw them. A tiny DOS program
# writes the 256 codes to the first 256 cells of text memory (white on black, the cursor
# hidden) and waits for a key; DOSBox's screenshot key (Ctrl+F5) takes the picture.
#
#   tests/font/dosbox_charsets.sh OUTDIR   writes OUTDIR/dosbox_vga_charset.png and
#                                          OUTDIR/dosbox_ega_charset.png
# Needs dosbox, Xvfb and xdotool. tests/font/ holds the pictures this made; the font test
# reads them.
set -euo pipefail
out=$(realpath "${1:?usage: dosbox_charsets.sh OUTDIR}")
work=$(mktemp -d)
xvfb_pid=
dosbox_pid=
cleanup() {
  [[ -n $dosbox_pid ]] && kill "$dosbox_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# mov ax,0003h / int 10h          mode 3
# mov ah,01h / mov cx,2000h / int 10h   no cursor
# mov ax,0B800h / mov es,ax / xor di,di / mov ax,0F00h
# next: stosw / inc al / jnz next  codes 00h-FFh in attribute 0Fh
# xor ax,ax / int 16h             wait for a key
# mov ax,4C00h / int 21h          exit
mkdir -p "$work/c" "$work/home"
printf '\xB8\x03\x00\xCD\x10\xB4\x01\xB9\x00\x20\xCD\x10\xB8\x00\xB8\x8E\xC0\x31\xFF\xB8\x00\x0F\xAB\xFE\xC0\x75\xFB\x31\xC0\xCD\x16\xB8\x00\x4C\xCD\x21' \
  > "$work/c/CHARS.COM"

exec {display_fd}> "$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

shoot() {  # MACHINE NAME
  local machine=$1 name=$2 capture="$work/capture-$1"
  mkdir -p "$capture"
  cat > "$work/$machine.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=$machine
captures=$capture
[render]
frameskip=0
scaler=none
aspect=false
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF
  HOME=$work/home SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$work/$machine.conf" \
    -c "mount c $work/c" -c "c:" -c "CHARS" -c exit > "$work/dosbox-$machine.log" 2>&1 &
  dosbox_pid=$!
  local window
  window=$(timeout 20 xdotool search --sync --name DOSBox | head -n1)
  # DOSBox starts, runs the program, and the program draws at once; give it a moment.
  sleep 2
  xdotool key --window "$window" ctrl+F5
  for _ in $(seq 100); do compgen -G "$capture/*.png" > /dev/null && break; sleep 0.1; done
  sleep 0.3
  # The screenshot key may already have ended the program (it waits for any key).
  xdotool key --window "$window" space 2>/dev/null || true
  wait "$dosbox_pid" || true
  dosbox_pid=
  local png
  png=$(compgen -G "$capture/*.png" | head -n1) || { echo "DOSBox ($machine) took no picture" >&2; exit 1; }
  cp "$png" "$out/$name"
}

shoot vgaonly dosbox_vga_charset.png
shoot ega dosbox_ega_charset.png
echo "wrote $out/dosbox_vga_charset.png and $out/dosbox_ega_charset.png"
