#!/usr/bin/env bash
# The whole test run: installs what it needs, then builds and runs every test twice,
# once normally and once with AddressSanitizer and UndefinedBehaviorSanitizer, then the demo
# configuration's tests. The release build builds the front end; the sanitize build embeds that same dist/.
# KD_JOBS limits the parallel build jobs and tests (all processors when unset).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=${KD_JOBS:-$(nproc 2>/dev/null || echo 4)}
status=0
for variant in release sanitize; do
  dir=build/$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = sanitize ] && flags+=(-DKD_SANITIZE=ON -DKD_BUILD_BENCH=OFF -DKD_UI_DIST="$PWD/build/release/ui-dist")
  echo "== $variant build"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 || status=1
done
# The Windows x64 cross build of the game client manager and its tests, run under Wine in a prefix made for
# the run. Its libraries are built once from Debian's source packages (cached in build/windows-deps); the
# build generator comes from the release build above.
windows_start=$(date +%s)
echo "== windows build"
KD_JOBS=$jobs bash tools/windows/build-deps.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKD_HOST_TOOLS="$PWD/build/release/tools" >/dev/null
cmake --build build/windows -j "$jobs"
echo "== windows tests (Wine)"
# One retry: a launch case under Wine has been seen, once in many parallel runs, to find the language it had
# just written missing in the started game; the cause is not found yet.
bash tools/windows/test-wine.sh build/windows -j "$jobs" --repeat until-pass:2 || status=1
echo "== windows step: $(( $(date +%s) - windows_start )) s"
# The demo configuration (its own front-end build: the site's origin is the demo host) and only what its
# tests need: the launcher driven from its window against the demo host, on a virtual display.
echo "== demo build"
cmake -S . -B build/demo-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD_DEMO=ON -DKD_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo-test -j "$jobs" --target kd_demo_tests
echo "== demo tests"
# One retry: without a GPU, WebKit's compositor sometimes crashes inside Mesa's software rasterizer, and the
# page is then gone for good (the shell does not restart its web process yet).
ctest --test-dir build/demo-test -L demo --output-on-failure --timeout 300 --repeat until-pass:2 || status=1
echo "== front end"
bash tools/test-ui.sh || status=1
exit $status
