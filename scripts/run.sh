#!/usr/bin/env bash
# Builds Halyard and starts its window. Arguments are passed to it: audio
# files, folders, playlist files and stream addresses to play.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DHALYARD_FFMPEG_PREFIX="$(bash scripts/build-ffmpeg.sh --or-system)" -DHALYARD_BUILD_TESTS=OFF -DHALYARD_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "${HALYARD_JOBS:-$(nproc)}" --target halyard halyard-cli
exec build-run/app/halyard "$@"
