#!/usr/bin/env bash
# The whole test run: installs what it needs, then builds and runs every test twice,
# once normally and once with AddressSanitizer and UndefinedBehaviorSanitizer. The release build
# builds the front end; the sanitize build embeds that same dist/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 4)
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
echo "== front end"
bash tools/test-ui.sh || status=1
exit $status
