#!/usr/bin/env bash
# Builds the demo configuration and runs the launcher against the local demo host, which needs no
# outside server: the host serves on 127.0.0.1 a generated signed game client (its system/L2.exe a small
# demo game), the site in three languages and two signed mods, and no launcher release.
#
#   bash tools/run-demo.sh [launcher switches...]
#
# With a display the launcher opens its window; without one it runs its self-test on a virtual display
# (Xvfb, in a D-Bus session of its own) against the demo host and prints where the report is. The host
# stops when the launcher ends. Settings: KD_DEMO_BUILD (build folder, build/demo), KD_DEMO_PORT (the
# host's port, 47631), KD_DEMO_HEADLESS=1 (the self-test even with a display).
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
cmake --build "$build" --target kestrova-drulk kd-demo-host

launcher=$build/src/main/kestrova-drulk
version=$(sed -n 's/^project(kestrova_drulk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The host reports on its standard output once it accepts connections.
exec 3< <(exec "$build/tools/kd-demo-host" --root "$build/devdata/host" --port "$port" --stop-with-parent 1 2>&1)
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
  echo "== starting $launcher (close it, or Exit in its tray menu, to stop the demo host)"
  "$launcher" "$@" || status=$?
else
  # The self-test report lies in the user's private temporary folder of the launcher.
  base=${TMPDIR:-/tmp}
  [[ $base == /* ]] || base=/tmp
  report="$(realpath -m "$base")/kestrova-drulk-$(id -u)/KestrovaDrulk-$version-test.json"
  rm -f "$report"
  # Offline: the online self-test also requires a verified launcher release, which the demo host does
  # not serve. Pass --online to run it against the host anyway.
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
