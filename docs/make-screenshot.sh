#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture of the window: runs the
# program on a virtual X display, listening on a loopback port, sends it a
# few chunks from a client, and takes the window's picture. Run it again
# after every change to the window.
#   docs/make-screenshot.sh [PROGRAM]     (default: build/kestrova)
# Needs: apt-get install xvfb xauth imagemagick fonts-noto-cjk fonts-symbola
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/kestrova}")
out=$PWD/docs/screenshot.png

# A loopback port where nothing answers now.
port=
for candidate in $(seq 42400 42499); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "make-screenshot.sh: no free port in 42400-42499" >&2; exit 1; }

# The window opens at 263,122 with a client area of 536 x 440; with no
# window manager on the display there is no frame around it.
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -s "$program" "$port" "$out" <<'SESSION'
set -euo pipefail
program=$1 port=$2 out=$3
"$program" --listen "$port" --echo &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    if exec 3<>"/dev/tcp/127.0.0.1/$port"; then break; fi 2>/dev/null
    sleep 0.1
done
# Text, then "你好" in code page 936, each chunk ending in CR LF.
printf 'AB\r\n' >&3; sleep 0.3
printf 'Hello, Kestrova\r\n' >&3; sleep 0.3
printf '\xc4\xe3\xba\xc3\r\n' >&3; sleep 1
import -window root -crop 536x440+263+122 +repage "$out"
exec 3>&-
SESSION
echo "saved $out"
