#!/usr/bin/env bash
# The demo game opens one window that names the server, and keeps running with it open until it is
# closed. Run on a virtual display: demo_game_test.sh GAME "SERVER NAME".
set -euo pipefail
game=$1
name=$2

"$game" &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT

window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$name - demo game\$" | head -n 1)
[ -n "$window" ] || { echo "no window of the demo game"; exit 1; }
[ "$(xdotool getwindowname "$window")" = "$name - demo game" ]
# A round trip to the display after the window is up: the game is still there with its window.
xdotool getwindowgeometry "$window" >/dev/null
kill -0 "$pid" || { echo "the demo game ended by itself"; exit 1; }
xdotool search --onlyvisible --name "^$name - demo game\$" >/dev/null

# Closing it is up to the player; here it is told to end, and only that ends it.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 143 ] || { echo "the demo game ended with $status"; exit 1; }
echo "demo game window \"$name - demo game\" stayed until it was closed"
