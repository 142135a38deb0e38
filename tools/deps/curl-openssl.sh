#!/usr/bin/env bash
# Builds static OpenSSL and libcurl (OpenSSL as its TLS back end) for both mingw-w64 architectures
# from Debian's source packages: Debian has no mingw build of either.
#
# Installed once per machine, like a package, into a cache outside any checkout:
#   ${VYRA_DEPS_CACHE:-/var/cache/vyra-deps}/curl-openssl-<hash>/<triple>/{include,lib}
# where <hash> is taken from this script (which pins the source versions), so every clone on the
# machine finds it and a changed script builds a new one. The stamp is checked before any network
# access: with a complete install this script does nothing.
#
#   curl-openssl.sh            build what is missing
#   curl-openssl.sh --prefix T print the install folder for triple T (nothing is built)
set -euo pipefail

openssl_version=3.0.20-1~deb12u2
curl_version=7.88.1-10+deb12u15
triples=(i686-w64-mingw32 x86_64-w64-mingw32)

self="${BASH_SOURCE[0]}"
cache_root=${VYRA_DEPS_CACHE:-/var/cache/vyra-deps}
key=$(sha256sum "$self" | cut -c1-16)
cache="$cache_root/curl-openssl-$key"

if [ "${1:-}" = --prefix ]; then
  echo "$cache/$2"
  exit 0
fi

complete() { [ -f "$cache/stamp" ]; }
complete && exit 0

mkdir -p "$cache_root"
exec 9>"$cache_root/curl-openssl.lock"
flock 9
complete && exit 0

started=$(date +%s)
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "setup: building OpenSSL $openssl_version and curl $curl_version from Debian's sources into $cache"

# A private apt state: the machine's own source lists and indexes stay untouched.
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts"
          -o "Dir::State::Lists=$work/apt/lists" -o Dir::Cache=$work/apt/cache)
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*$/Types: deb-src/' "$f" > "$work/apt/parts/${f##*/}"
done
apt-get -qq "${apt_opts[@]}" update
(cd "$work/src" && apt-get -qq "${apt_opts[@]}" source "openssl=$openssl_version" "curl=$curl_version" >/dev/null)
openssl_src=$(find "$work/src" -maxdepth 1 -type d -name 'openssl-*' | head -1)
curl_src=$(find "$work/src" -maxdepth 1 -type d -name 'curl-*' | head -1)

# Debian's pic.patch adds ELF-only assembler directives that the mingw assembler rejects.
openssl_asm=()
if ! (cd "$openssl_src" && patch -s -R -p1 < debian/patches/pic.patch); then
  openssl_asm=(no-asm)
fi

jobs=$(nproc)
stage="$work/install"
for triple in "${triples[@]}"; do
  prefix="$stage/$triple"
  case $triple in
    i686-*) target=mingw ;;
    *) target=mingw64 ;;
  esac
  build="$work/openssl-$triple"
  cp -a "$openssl_src" "$build"
  (cd "$build" && ./Configure "$target" --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix \
      --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" "${openssl_asm[@]}" \
      no-shared no-tests no-makedepend no-module no-dso no-engine no-autoload-config \
      no-legacy no-dtls no-srp no-psk no-comp no-ct no-cms no-ts no-cmp no-ocsp no-srtp no-ssl3 \
      no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-bf no-cast no-camellia no-seed no-sm2 no-sm3 no-sm4 \
      no-whirlpool no-md4 no-gost no-siphash no-aria no-ui-console >/dev/null &&
    make -s -j"$jobs" build_libs >/dev/null && make -s install_dev >/dev/null)

  cmake -S "$curl_src" -B "$work/curl-$triple" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$triple-gcc-posix" -DCMAKE_RC_COMPILER="$triple-windres" \
    -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$triple" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNIX_SOCKETS=OFF >/dev/null
  cmake --build "$work/curl-$triple" >/dev/null
  cmake --install "$work/curl-$triple" >/dev/null
  rm -rf "$prefix/bin" "$prefix/share" "$prefix/ssl"
done

{
  echo "openssl $openssl_version"
  echo "curl $curl_version"
  echo "built $(date -u +%FT%TZ) in $(( $(date +%s) - started )) s"
} > "$stage/stamp"
rm -rf "$cache"
mv "$stage" "$cache"
echo "setup: OpenSSL and curl ready in $(( $(date +%s) - started )) s"
