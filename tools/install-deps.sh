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
# Another installer may hold the package manager's locks for a while: wait for them rather than fail.
apt=($sudo apt-get -o DPkg::Lock::Timeout=600)

# The option covers dpkg's lock, not the lock of the package lists that another update holds: that one is
# waited for here, up to the same ten minutes. Any other failure ends the script at once.
update_lists() {
  local log status
  log=$(mktemp)
  for _ in $(seq 120); do
    status=0
    "${apt[@]}" update -q 2>"$log" || status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$log"; then
      rm -f "$log"
      return "$status"
    fi
    sleep 5
  done
  rm -f "$log"
  return 1
}

update_lists
"${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
