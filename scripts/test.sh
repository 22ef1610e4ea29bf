#!/usr/bin/env bash
# Builds Halyard and runs every test: the normal build with warnings as
# errors, then AddressSanitizer with UndefinedBehaviorSanitizer, then the
# threading tests under ThreadSanitizer, then each fuzz target for a short
# while on its seed corpus. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${HALYARD_JOBS:-$(nproc)}

bash scripts/install-deps.sh --test

step() { printf '\n=== %s\n' "$*"; }

step "FFmpeg for audio"
ffmpeg_prefix=$(bash scripts/build-ffmpeg.sh --or-system "$jobs")
if [ -n "$ffmpeg_prefix" ]; then echo "$ffmpeg_prefix"; else echo "the system's FFmpeg"; fi

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DHALYARD_WERROR=ON -DHALYARD_FFMPEG_PREFIX="$ffmpeg_prefix" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "build"
build build
step "tests"
scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j "$jobs" -LE bench

step "AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DHALYARD_SANITIZE=address,undefined -DHALYARD_BUILD_BENCH=OFF
# intercept_tls_get_addr=0: the leak checker of GCC 12's runtime takes a
# dynamic TLS block that happens to start 16 bytes into a page for one with
# the header glibc dropped in 2.25, reads a start and a length from before
# it, and its tracer dies on that range at exit ("Tracer caught signal 11",
# "DTLS ... at 0x...556f-0x...6671"), after every test has passed.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp \
  scripts/with-test-services.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE bench

step "ThreadSanitizer (threading tests)"
build build-tsan -DHALYARD_SANITIZE=thread -DHALYARD_BUILD_BENCH=OFF -DHALYARD_BUILD_APP=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  scripts/with-test-services.sh ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

if [ -d fuzz ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  step "fuzz targets (short runs on the seed corpus)"
  CC=clang-14 CXX=clang++-14 build build-fuzz -DHALYARD_BUILD_FUZZ=ON -DHALYARD_BUILD_TESTS=OFF \
    -DHALYARD_BUILD_BENCH=OFF -DHALYARD_BUILD_APP=OFF -DHALYARD_SANITIZE=address,undefined
  bash scripts/run-fuzzers.sh build-fuzz "${HALYARD_FUZZ_SECONDS:-20}"
fi
