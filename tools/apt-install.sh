#!/usr/bin/env bash
# Sourced by the install scripts: apt_install PACKAGE... installs the Debian packages that are not
# installed yet. Another installer may hold the package manager's locks for a while: they are waited for,
# up to ten minutes each, rather than failed on.

apt_sudo=""
[ "$(id -u)" -eq 0 ] || apt_sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get=($apt_sudo apt-get -o DPkg::Lock::Timeout=600)

# The option covers dpkg's lock, not the lock of the package lists that another update holds: that one is
# waited for here. Any other failure ends at once.
apt_update_lists() {
  local log status
  log=$(mktemp)
  for _ in $(seq 120); do
    status=0
    "${apt_get[@]}" update -q 2>"$log" || status=$?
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

apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt_update_lists
  "${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
}
