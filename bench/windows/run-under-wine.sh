#!/usr/bin/env bash
# Runs the check and transfer benchmarks twice in one go: the Linux build (with its peers: curl, openssl,
# sha256sum) and then the Windows build of the same benchmark under Wine (the launcher's side only), and
# prints the two tables side by side. Wine's own cost is part of the Windows figures.
#
#     bench/windows/run-under-wine.sh [--quick] [LINUX_BUILD [WINDOWS_BUILD]]
#
# The Wine run uses a private WINEPREFIX under a fresh temporary folder and ends its wineserver at the
# end. Both hosts are loopback only.
set -euo pipefail
args=()
if [ "${1:-}" = "--quick" ]; then
    args+=(--quick)
    shift
fi
here=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(realpath "${1:-$here/build/release}")
windows_build=$(realpath "${2:-$here/build/windows}")
for program in "$linux_build/bench/check/kd_check_bench" "$linux_build/bench/transfer/kd_bench_transfer" \
               "$windows_build/bench/check/kd_check_bench.exe" "$windows_build/bench/transfer/kd_bench_transfer.exe"; do
    [ -x "$program" ] || [ -f "$program" ] || { echo "run-under-wine.sh: $program is not built" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kd-bench-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/linux" "$scratch/windows"

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)
"$wine" wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log" >&2; exit 1; }
wineserver -w
wineserver -p # one wineserver for the whole run

run_pair() { # name linux-program windows-program
    local name=$1
    echo "== $name: Linux [load $(cut -d' ' -f1-3 /proc/loadavg)]"
    "$2" "${args[@]}" --dir "$scratch/linux" > "$scratch/$name.linux.txt" 2>&1 || echo "(the Linux run failed: $?)" >> "$scratch/$name.linux.txt"
    echo "== $name: Windows under Wine [load $(cut -d' ' -f1-3 /proc/loadavg)]"
    # Run from the Unix side's / (Wine's Z:) so that the Unix paths built into the Windows build resolve.
    (cd / && "$wine" "$3" "${args[@]}" --dir "Z:$scratch/windows") > "$scratch/$name.windows.txt" 2>&1 \
        || echo "(the Wine run failed: $?)" >> "$scratch/$name.windows.txt"
    tr -d '\r' < "$scratch/$name.windows.txt" > "$scratch/$name.windows.plain"
    paste -d'|' <(sed 's/$//' "$scratch/$name.linux.txt") "$scratch/$name.windows.plain" \
        | awk -F'|' -v w=110 'BEGIN { printf "%-*s | %s\n", w, "Linux", "Windows build under Wine (peer rows left out)" }
                               { printf "%-*s | %s\n", w, $1, $2 }'
    echo
}
run_pair check "$linux_build/bench/check/kd_check_bench" "$windows_build/bench/check/kd_check_bench.exe"
run_pair transfer "$linux_build/bench/transfer/kd_bench_transfer" "$windows_build/bench/transfer/kd_bench_transfer.exe"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
