#!/usr/bin/env bash
# The front end: install its pinned packages, build dist/ (generated pictures and fonts included),
# then run the unit, DOM and browser tests.
set -euo pipefail
cd "$(dirname "$0")/../ui"
source ../tools/ui-env.sh
ui_install
npm run build
npx vitest run
