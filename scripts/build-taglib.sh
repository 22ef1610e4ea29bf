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
here=$(cd "$(dirname "$0")" && pwd)
source "$here/debian-source.sh"
if [ "${1:-}" = "--or-system" ]; then
  shift
  debian_or_system build-taglib TagLib "$here/build-taglib.sh" "$@"
  exit 0
fi
cd "$here/.."
jobs=${1:-$(nproc)}
cache=$(pwd)/.cache/taglib

config=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_BINDINGS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DWITH_ZLIB=ON
  -DCMAKE_INSTALL_LIBDIR=lib
)

build_taglib() {  # SRC PREFIX WORK
  cmake -S "$1" -B "$3/build" -DCMAKE_INSTALL_PREFIX="$2" "${config[@]}" >"$3/configure.log" 2>&1 ||
    { tail -n 20 "$3/configure.log" >&2; echo "build-taglib: configure failed" >&2; return 1; }
  cmake --build "$3/build" -j "$jobs" >"$3/make.log" 2>&1 ||
    { tail -n 40 "$3/make.log" >&2; echo "build-taglib: the build failed" >&2; return 1; }
  cmake --install "$3/build" >>"$3/make.log" 2>&1
  [ -f "$2/lib/libtag.a" ] && [ -f "$2/lib/pkgconfig/taglib.pc" ] ||
    { echo "build-taglib: the build installed no static library" >&2; return 1; }
}
debian_source_build build-taglib taglib "$cache" build_taglib
