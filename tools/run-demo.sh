#!/usr/bin/env bash
# Builds the demo configuration and runs the launcher against the local demo host, which needs no
# outside server: the host serves on 127.0.0.1 a generated signed game client (its system/L2.exe a small
# demo game, its system/Option.ini the settings the options page edits), the site in three languages with
# its Discord and Telegram links, four signed mods (one requiring another, one conflicting with another)
# and a newer signed launcher release.
#
#   bash tools/run-demo.sh [launcher switches...]
#
# The demo runs a copy of the launcher, <build>/player/kestrova-drulk (made afresh at every start), so
# that applying the launcher release replaces that copy and never the built program; the game is
# installed beside it, in <build>/player/Client. With a display the launcher opens its window; without
# one it runs its self-test on a virtual display (Xvfb, in a D-Bus session of its own) against the demo
# host and prints where the report is. The host stops when the launcher ends. Settings: KD_DEMO_BUILD
# (build folder, build/demo), KD_DEMO_PORT (the host's port, 47631), KD_DEMO_HEADLESS=1 (the self-test
# even with a display), KD_JOBS (parallel build jobs; all processors when unset).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KD_DEMO_BUILD:-build/demo}
port=${KD_DEMO_PORT:-47631}

launcher_flags=(-DKD_DEMO=ON "-DKD_DEMO_PORT=$port" -DKD_BUILD_TESTS=OFF -DKD_BUILD_BENCH=OFF)
if command -v ccache >/dev/null; then
  launcher_flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
echo "== building the demo configuration in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher_flags[@]}" >/dev/null
jobs=()
[ -n "${KD_JOBS:-}" ] && jobs=(-j "$KD_JOBS")
cmake --build "$build" "${jobs[@]}" --target kestrova-drulk kd-demo-host kd_demo_release

# The player's copy, replaced in one rename so that a copy still running from an earlier demo keeps its file.
player=$build/player
launcher=$player/kestrova-drulk
mkdir -p "$player"
cp "$build/src/main/kestrova-drulk" "$launcher.new"
mv -f "$launcher.new" "$launcher"
version=$(sed -n 's/^project(kestrova_drulk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The host reports on its standard output once it accepts connections.
exec 3< <(exec "$build/tools/kd-demo-host" --root "$build/devdata/host" --root "$build/demo-release" \
  --port "$port" --stop-with-parent 1 2>&1)
host_pid=$!
stop_host() {
  kill -TERM "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
}
trap stop_host EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! read -r -t 30 ready <&3 || [[ $ready != *serving* ]]; then
  echo "the demo host did not start: ${ready:-no answer}" >&2
  exit 1
fi
echo "$ready"

status=0
if [ -z "${KD_DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== starting $launcher (the game goes to $player/Client; close it, or Exit in its tray menu, to stop the demo host)"
  "$launcher" "$@" || status=$?
  # Applying the launcher release ends this process and goes on in the new build, started from the same
  # file: the host stays while any launcher runs from the player's copy.
  copy=$(realpath "$launcher")
  running_copies() {
    local proc
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/exe" 2>/dev/null)" = "$copy" ] && return 0
    done
    return 1
  }
  while running_copies; do sleep 1; done
else
  # The self-test report lies in the user's private temporary folder of the launcher.
  base=${TMPDIR:-/tmp}
  [[ $base == /* ]] || base=/tmp
  report="$(realpath -m "$base")/kestrova-drulk-$(id -u)/KestrovaDrulk-$version-test.json"
  rm -f "$report"
  # Offline by default; pass --online to run it against the demo host (its release check downloads and
  # verifies the demo host's launcher release).
  echo "== no display: the self-test of $launcher on a virtual display"
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$launcher" --self-test "$@" || status=$?
  if [ -f "$report" ]; then
    echo "self-test report: $report"
  else
    echo "self-test report: none written (expected at $report)"
  fi
fi
echo "the launcher exited with $status"
exit "$status"
