#!/usr/bin/env bash
# Installs what Halyard needs to build, run and test on Debian 12.
# Safe to run again: packages already present are not fetched twice.
#   scripts/install-deps.sh          build and run dependencies
#   scripts/install-deps.sh --test   also the programs the test suite drives
#   scripts/install-deps.sh --bench  also the players app_bench compares the
#                                    window with (run by hand, not by the tests)
set -euo pipefail

build_pkgs=(
  build-essential cmake pkg-config
  nasm libgnutls28-dev xz-utils debian-archive-keyring
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libtag1-dev libutfcpp-dev zlib1g-dev rapidjson-dev libexpat1-dev
  libpulse-dev libasound2-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev fonts-roboto
  qt6-image-formats-plugins
)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  ffmpeg pulseaudio pulseaudio-utils libasound2-plugins dbus xvfb
  clang-14 libclang-rt-14-dev python3
  xdotool imagemagick x11-utils mpv icecast2 curl openssl playerctl
  desktop-file-utils appstream libxcb1-dev python3-fusepy
)
bench_pkgs=(qmmp audacious strawberry)

want=("${build_pkgs[@]}")
case "${1:-}" in
  --test) want+=("${test_pkgs[@]}") ;;
  --bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
