#!/usr/bin/env bash
# Builds the TagLib that the player links: Debian's own source of TagLib
# (with Debian's patches), as a static position-independent library.
#
# Linked as a shared library, TagLib is some two thousand symbols that the
# dynamic loader binds as every process of ours starts, before main: about
# 1 ms of a window's start that shows no tag yet, and a fifth of the
# command-line front's. Linked in, its code is paged in when tags are read.
#
# The source comes from Debian's archive through apt, which checks it against
# the archive's signed index; nothing of the system's apt set-up is changed
# (scripts/debian-source.sh). The result is kept in .cache/taglib/, one
# folder per source version and configuration, and built only once.
#
# Prints the installation prefix, and nothing else, on standard output (pass
# it to CMake as HALYARD_TAGLIB_PREFIX). Fails, saying why, when the source
# cannot be had or does not build; with --or-system it then prints an empty
# prefix instead, and the build uses the system's TagLib.
#   scripts/build-taglib.sh [--or-system] [JOBS]
set -euo pipefail
if [ "${1:-}" = "--or-system" ]; then
  shift
  if prefix=$(bash "$0" "$@"); then
    echo "$prefix"
  else
    echo "build-taglib: building with the system's TagLib instead" >&2
    echo ""
  fi
  exit 0
fi
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
cache=$(pwd)/.cache/taglib

config=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_BINDINGS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DWITH_ZLIB=ON
  -DCMAKE_INSTALL_LIBDIR=lib
)

source scripts/debian-source.sh
debian_source_setup || exit 1
version=$(debian_source_version taglib || true)
[ -n "$version" ] || { echo "build-taglib: no TagLib source in Debian's index" >&2; exit 1; }

key=$(printf '%s\n' "$version" "${config[@]}" | sha256sum | cut -c1-12)
prefix=$cache/${version//[:~]/_}-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/src-$key
rm -rf "$work" "$prefix"
src=$(debian_source_fetch taglib "$version" "$work") || exit 1

echo "build-taglib: building TagLib $version" >&2
cmake -S "$src" -B "$work/build" -DCMAKE_INSTALL_PREFIX="$prefix" "${config[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 20 "$work/configure.log" >&2; echo "build-taglib: configure failed" >&2; exit 1; }
cmake --build "$work/build" -j "$jobs" >"$work/make.log" 2>&1 ||
  { tail -n 40 "$work/make.log" >&2; echo "build-taglib: the build failed" >&2; exit 1; }
cmake --install "$work/build" >>"$work/make.log" 2>&1
[ -f "$prefix/lib/libtag.a" ] && [ -f "$prefix/lib/pkgconfig/taglib.pc" ] ||
  { echo "build-taglib: the build installed no static library" >&2; exit 1; }
touch "$prefix/.complete"
rm -rf "$work"
# Builds of other versions or configurations are no longer used.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -path "$prefix" -exec rm -rf {} +
echo "$prefix"
