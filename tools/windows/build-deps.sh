#!/usr/bin/env bash
# Builds the libraries of the Windows x64 build with Debian's mingw-w64 (posix threads), statically, each
# from Debian's source package of the version the Linux build uses:
#   libsodium, curl (Schannel, HTTP only), brotli (decoder), ICU (data trimmed to what the URL parser uses),
#   GoogleTest (Debian's googletest sources), the nlohmann-json header, and OpenSSL for the tests alone
#   (their loopback HTTPS hosts and test certificates; the program itself never links it).
# Each lands in <out>/<name>-<version>/ (include/, lib/) and is built once per version: a second run with
# the same versions does nothing. <out>/deps.cmake names the folders for the CMake build.
#
#   bash tools/windows/build-deps.sh [OUT]      (OUT defaults to build/windows-deps)
#
# Sources come through `apt-get source` from a deb-src entry made from the machine's own Debian source list,
# with a private apt state below <out>/apt, so the machine's package lists stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build/windows-deps}" && cd "${1:-$root/build/windows-deps}" && pwd)
jobs=${KD_JOBS:-$(nproc 2>/dev/null || echo 4)}
host=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64.cmake
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix
export RC=$host-windres WINDRES=$host-windres
export CFLAGS="-O2" CXXFLAGS="-O2"

# The Debian source version behind an installed package of the Linux build.
source_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}

log() { echo "== windows deps: $*"; }

# --- Private apt state with deb-src entries ---------------------------------------------------------------
apt_dir=$out/apt
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
# Sources are fetched inside command substitutions (subshells): the "lists are fresh" mark is a file.
apt_ready=$apt_dir/ready.$$

# The machine's Debian entries (one-line and deb822 forms) as deb-src entries of the release it runs.
write_source_list() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        grep -E "^deb[[:space:]].*[[:space:]]$codename(-[a-z]+)?[[:space:]]" /etc/apt/sources.list \
            | sed 's/^deb[[:space:]]/deb-src /' >>"$apt_dir/sources.list" || true
    fi
    rm -f "$apt_dir/sources.list.d/"*.sources
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas are separated by blank lines; keep the ones for this release, as deb-src.
        awk -v codename="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
            $0 ~ ("Suites:[^\n]*" codename) && $0 ~ /Types:[^\n]*deb/ && $0 !~ /Enabled:[[:space:]]*no/ {
                sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" \
            >"$apt_dir/sources.list.d/$(basename "$file")"
    done
}

prepare_apt() {
    [ -f "$apt_ready" ] && return 0
    log "apt source lists (private, $apt_dir)"
    write_source_list
    apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; return 1; }
    rm -f "$apt_dir"/ready.*
    touch "$apt_ready"
}

# The source version to fetch for an installed version: that one, or when the archive has moved on (a
# security update replaced it), the newest of the same upstream version; with "any", the newest at all.
resolve_version() {
    local package=$1 version=$2 fallback=${3:-} versions v
    versions=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$package" 2>/dev/null \
        | sed -n 's/^Version: //p' | sort -u)
    if grep -qxF "$version" <<<"$versions"; then
        echo "$version"
        return 0
    fi
    v=$(grep -F "${version%-*}-" <<<"$versions" | sort -V | tail -n 1 || true)
    [ -z "$v" ] && [ "$fallback" = any ] && v=$(sort -V <<<"$versions" | tail -n 1)
    [ -n "$v" ] || { echo "no source of $package $version in the archive" >&2; return 1; }
    echo "== windows deps: $package $version is no longer in the archive: using $v" >&2
    echo "$v"
}

# Fetches and unpacks the source package into a fresh folder and prints the unpacked tree's path.
fetch_source() {
    local package=$1 version=$2 work=$3 fallback=${4:-}
    prepare_apt >&2
    version=$(resolve_version "$package" "$version" "$fallback")
    rm -rf "$work" && mkdir -p "$work"
    echo "$version" >"$work/source-version"
    (cd "$work" && apt-get "${apt_opts[@]}" -q source --only-source "$package=$version" >fetch.log 2>&1) \
        || { cat "$work/fetch.log" >&2; return 1; }
    find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# done_mark PREFIX: whether that version was built completely already.
built() { [ -f "$1/.built" ]; }
mark_built() { touch "$1/.built"; }

# --- libsodium ---------------------------------------------------------------------------------------
build_sodium() {
    local version prefix src
    version=$(source_version libsodium-dev)
    prefix=$out/libsodium-$version
    echo "set(KD_DEP_SODIUM \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    log "libsodium $version"
    src=$(fetch_source libsodium "$version" "$out/work/libsodium")
    (cd "$src" && { [ -x configure ] || ./autogen.sh -s >../autogen.log 2>&1 || ./autogen.sh >../autogen.log 2>&1; } \
        && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-ssp \
                       --disable-dependency-tracking >../configure.log 2>&1 \
        && make -j "$jobs" >../make.log 2>&1 && make install >../install.log 2>&1) \
        || { tail -n 40 "$out/work/libsodium/"*.log >&2; return 1; }
    mark_built "$prefix"
}

# --- curl (Schannel, HTTP only) --------------------------------------------------------------------------
build_curl() {
    local version prefix src
    version=$(source_version libcurl4-openssl-dev)
    prefix=$out/curl-$version
    echo "set(KD_DEP_CURL \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    log "curl $version"
    src=$(fetch_source curl "$version" "$out/work/curl")
    cmake -S "$src" -B "$src/build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
        -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON \
        >"$out/work/curl/configure.log" 2>&1 \
        && cmake --build "$src/build-windows" -j "$jobs" >"$out/work/curl/make.log" 2>&1 \
        && cmake --install "$src/build-windows" >"$out/work/curl/install.log" 2>&1 \
        || { tail -n 40 "$out/work/curl/"*.log >&2; return 1; }
    mark_built "$prefix"
}

# --- brotli (decoder) ------------------------------------------------------------------------------------
build_brotli() {
    local version prefix src
    version=$(source_version libbrotli-dev)
    prefix=$out/brotli-$version
    echo "set(KD_DEP_BROTLI \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    log "brotli $version"
    src=$(fetch_source brotli "$version" "$out/work/brotli")
    cmake -S "$src" -B "$src/build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON >"$out/work/brotli/configure.log" 2>&1 \
        && cmake --build "$src/build-windows" -j "$jobs" --target brotlidec-static brotlicommon-static \
           >"$out/work/brotli/make.log" 2>&1 \
        || { tail -n 40 "$out/work/brotli/"*.log >&2; return 1; }
    rm -rf "$prefix" && mkdir -p "$prefix/include" "$prefix/lib"
    cp -r "$src/c/include/brotli" "$prefix/include/"
    cp "$src/build-windows/libbrotlidec-static.a" "$prefix/lib/libbrotlidec.a"
    cp "$src/build-windows/libbrotlicommon-static.a" "$prefix/lib/libbrotlicommon.a"
    mark_built "$prefix"
}

# --- ICU (UTS #46 and case folding; data trimmed) --------------------------------------------------------
build_icu() {
    local version prefix src work
    version=$(source_version libicu-dev)
    prefix=$out/icu-$version
    echo "set(KD_DEP_ICU \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    log "icu $version"
    work=$out/work/icu
    src=$(fetch_source icu "$version" "$work")
    local common=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)
    # The cross build runs the data tools of a native build.
    mkdir -p "$work/native" "$work/windows"
    (cd "$work/native" && CC=gcc CXX=g++ AR=ar RANLIB=ranlib "$src/source/configure" "${common[@]}" \
            --disable-shared --enable-static >../native-configure.log 2>&1 \
        && make -j "$jobs" >../native-make.log 2>&1) \
        || { tail -n 40 "$work/"native-*.log >&2; return 1; }
    (cd "$work/windows" && "$src/source/configure" "${common[@]}" --host=$host --with-cross-build="$work/native" \
            --disable-shared --enable-static --disable-tools --with-data-packaging=static \
            --prefix="$prefix" >../windows-configure.log 2>&1 \
        && make -j "$jobs" >../windows-make.log 2>&1) \
        || { tail -n 40 "$work/"windows-*.log >&2; return 1; }
    # The data library holds only what the URL parser asks ICU for: the UTS #46 mapping (uts46.nrm).
    # Case folding, NFC and the bidi and joining properties are compiled into the common library.
    local name
    name=$(basename "$src"/source/data/in/icudt*l.dat .dat)
    mkdir -p "$work/trim/$name" "$work/trim/tmp" "$work/trim/lib"
    echo uts46.nrm >"$work/trim/trim.lst"
    # pkgdata takes the cross build's compiler settings from its icupkg.inc, and the list by a name
    # relative to the folder it runs in.
    (cd "$work/trim" && "$work/native/bin/icupkg" -x uts46.nrm -d "$work/trim/$name" \
            "$src/source/data/in/$name.dat" \
        && "$work/native/bin/pkgdata" -O "$work/windows/data/icupkg.inc" -q -c -s "$work/trim/$name" \
            -d "$work/trim/lib" -e "${name%l}" -T "$work/trim/tmp" -p "$name" -m static -r "${version%%.*}" \
            -L icudt trim.lst \
        ) >"$work/trim.log" 2>&1 || { tail -n 40 "$work/trim.log" >&2; return 1; }
    rm -rf "$prefix" && mkdir -p "$prefix/include/unicode" "$prefix/lib"
    cp "$src"/source/common/unicode/*.h "$src"/source/i18n/unicode/*.h "$prefix/include/unicode/"
    cp "$work/windows/lib/libsicuuc.a" "$work/windows/lib/libsicuin.a" "$prefix/lib/"
    cp "$work/trim/lib/sicudt.a" "$prefix/lib/libsicudt.a"
    mark_built "$prefix"
}

# --- OpenSSL (tests only: loopback HTTPS hosts, test certificates, signing) -------------------------------
build_openssl() {
    local version prefix src
    version=$(source_version libssl-dev)
    prefix=$out/openssl-$version
    echo "set(KD_DEP_OPENSSL \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    log "openssl $version (tests only)"
    src=$(fetch_source openssl "$version" "$out/work/openssl" any)
    (cd "$src" && ./Configure mingw64 no-shared no-module no-tests no-legacy no-engine no-dso \
            --prefix="$prefix" --libdir=lib >../configure.log 2>&1 \
        && make -j "$jobs" build_libs >../make.log 2>&1 && make install_dev >../install.log 2>&1) \
        || { tail -n 40 "$out/work/openssl/"*.log >&2; return 1; }
    mark_built "$prefix"
}

# --- GoogleTest (Debian's googletest sources) ---------------------------------------------------------------
build_gtest() {
    local version prefix
    version=$(dpkg-query -W -f='${Version}' googletest)
    prefix=$out/googletest-$version
    echo "set(KD_DEP_GTEST \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    log "googletest $version"
    local build=$out/work/googletest
    rm -rf "$build"
    cmake -S /usr/src/googletest -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
        >"$out/work/googletest.configure.log" 2>&1 \
        && cmake --build "$build" -j "$jobs" >"$out/work/googletest.make.log" 2>&1 \
        && cmake --install "$build" >"$out/work/googletest.install.log" 2>&1 \
        || { tail -n 40 "$out/work/googletest."*.log >&2; return 1; }
    mark_built "$prefix"
}

# --- nlohmann-json (header only) ----------------------------------------------------------------------------
copy_json() {
    local version prefix
    version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
    prefix=$out/nlohmann-json-$version
    echo "set(KD_DEP_JSON \"$prefix\")" >>"$out/deps.cmake.new"
    built "$prefix" && return 0
    # Its own folder: the cross build must never see the rest of the machine's /usr/include.
    rm -rf "$prefix" && mkdir -p "$prefix/include"
    cp -r /usr/include/nlohmann "$prefix/include/"
    mark_built "$prefix"
}

mkdir -p "$out/work"
: >"$out/deps.cmake.new"
start=$(date +%s)
# Each step with the time it took (0 s when its version was built already).
for step in copy_json build_gtest build_sodium build_brotli build_curl build_openssl build_icu; do
    step_start=$(date +%s)
    "$step"
    log "${step#*_}: $(( $(date +%s) - step_start )) s"
done
mv "$out/deps.cmake.new" "$out/deps.cmake"
log "ready in $(( $(date +%s) - start )) s: $out/deps.cmake"
