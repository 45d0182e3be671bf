#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (Debian 12). Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libssl-dev openssl libcurl4-openssl-dev curl libsodium-dev nlohmann-json3-dev libicu-dev
  libbrotli-dev libgtest-dev libgmock-dev libbenchmark-dev python3 minisign
  libgtk-3-dev libepoxy-dev libx11-dev libwebkit2gtk-4.1-dev xvfb xauth dbus-daemon trayer xdotool
  libayatana-appindicator3-dev libnotify-dev
  libatspi2.0-dev at-spi2-core imagemagick python3-gi gir1.2-atspi-2.0
  # The Windows x64 build (tools/windows/build-deps.sh builds its libraries from Debian's source packages)
  # and its tests under Wine.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev autoconf automake libtool
  googletest nsis wine wine64
  # Authenticode signing of the installer, when the operator supplies a certificate.
  osslsigncode
)

bash "$(dirname "$0")/install-ui-deps.sh"

source "$(dirname "$0")/apt-install.sh"
apt_install "${packages[@]}"
