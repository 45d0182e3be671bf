#!/usr/bin/env bash
# Runs the tests of the Windows build under Wine through ctest, in a Wine prefix of its own made for this
# run below a fresh temporary folder; its wineserver is ended and the folder removed at the end.
#   bash tools/windows/test-wine.sh [BUILD] [ctest arguments...]     (BUILD defaults to build/windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/windows}
shift || true

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kd-wine-XXXXXX")
export WINEPREFIX=$run_dir/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine shows no window here; nothing the tests run needs a display.
unset DISPLAY WAYLAND_DISPLAY
finish() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$run_dir"
}
trap finish EXIT

start=$(date +%s)
wine64=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine64=$(command -v wine64)
"$wine64" wineboot --init >"$run_dir/wineboot.log" 2>&1 || { cat "$run_dir/wineboot.log" >&2; exit 1; }
wineserver -w
echo "== wine prefix ready in $(( $(date +%s) - start )) s ($WINEPREFIX)"

# The prefix's server stays up for the whole run (until wineserver -k), so each test starts without a new one;
# the first program starts Wine's own services, which would otherwise hold that test's output pipe open.
wineserver -p
"$wine64" cmd /c exit </dev/null >/dev/null 2>&1
status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" || status=$?
exit $status
