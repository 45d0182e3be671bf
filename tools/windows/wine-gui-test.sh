#!/bin/bash
# Runs one Windows test program under Wine on a virtual display of its own (Xvfb), in a Wine prefix of its
# own under a fresh temporary folder, and ends that prefix's wineserver afterwards. For tests that need
# windows (Wine creates none without a display).
#   tools/windows/wine-gui-test.sh <program.exe> [arguments...]
set -euo pipefail
program=$1
shift
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kd-wine-gui-XXXXXX")
export WINEPREFIX=$run_dir/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
finish() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$run_dir"
}
trap finish EXIT
wine64=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine64=$(command -v wine64)
export KD_WINE64=$wine64 KD_RUN_DIR=$run_dir
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
    "$KD_WINE64" wineboot --init >"$KD_RUN_DIR/wineboot.log" 2>&1 || { cat "$KD_RUN_DIR/wineboot.log" >&2; exit 1; }
    wineserver -w
    "$KD_WINE64" "$@"
' wine-gui-test "$program" "$@"
