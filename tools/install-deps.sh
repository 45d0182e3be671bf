#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (Debian 12). Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libssl-dev openssl libcurl4-openssl-dev curl libsodium-dev nlohmann-json3-dev libicu-dev
  libbrotli-dev libgtest-dev libgmock-dev libbenchmark-dev python3 minisign
  libgtk-3-dev libx11-dev xvfb xauth dbus-daemon trayer
)

bash "$(dirname "$0")/install-ui-deps.sh"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
