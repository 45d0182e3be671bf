#!/usr/bin/env bash
# The front-end build of the program's build: installs the pinned packages when needed, then
# generates the pictures, fonts and models and builds the page into the given folder.
#
# usage: tools/ui-build.sh <output folder>    (env KD_SITE_BASE: the web site's origin)
set -euo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../ui"
source ../tools/ui-env.sh
ui_install
npm run build --silent -- --outDir "$out"
