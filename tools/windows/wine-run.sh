#!/usr/bin/env bash
# Runs one program of the Windows build under Wine (the build's CMAKE_CROSSCOMPILING_EMULATOR, so ctest
# runs the Windows tests through it). It uses the prefix of the run that started it and never the user's
# own: tools/windows/test-wine.sh makes that prefix, sets WINEPREFIX and ends its wineserver afterwards.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-run.sh: no prepared WINEPREFIX; run the Windows tests through tools/windows/test-wine.sh" >&2
    exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine64=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine64=$(command -v wine64)
exec "$wine64" "$@"
