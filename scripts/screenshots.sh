#!/usr/bin/env bash
# Makes the README's pictures of the playing window, at scales 1, 1.5 and 2:
# docs/halyard.png, docs/halyard@1.5x.png and docs/halyard@2x.png, and
# docs/modes.png (scale 1) with shuffle on and repeat one. Builds
# halyard, makes a few tagged tracks with ffmpeg, and has the window
# photograph itself (halyard --screenshot) on a private X server
# (scripts/with-test-services.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh --test
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DHALYARD_FFMPEG_PREFIX="$(bash scripts/build-ffmpeg.sh --or-system)" -DHALYARD_BUILD_TESTS=OFF -DHALYARD_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "${HALYARD_JOBS:-$(nproc)}" --target halyard

work=$(mktemp -d /tmp/halyard-screenshots-XXXXXX)
trap 'rm -rf "$work"' EXIT
music() {  # music FILE SECONDS TITLE ARTIST ALBUM BASE_HZ [COVER]
  local expr="0.2*sin(2*PI*t*($6+$6/2*floor(mod(t,8)/2)))+0.1*sin(2*PI*t*$6*3)*(0.6+0.4*sin(2*PI*t*2))"
  local cover=()
  [ -n "${7:-}" ] && cover=(-i "$7" -map 0:a -map 1:v -c:v png -disposition:v attached_pic)
  ffmpeg -loglevel error -y -f lavfi -i "aevalsrc=exprs='$expr|$expr':s=44100:d=$2" "${cover[@]}" \
    -c:a libmp3lame -b:a 192k -id3v2_version 3 \
    -metadata title="$3" -metadata artist="$4" -metadata album="$5" "$1"
}
ffmpeg -loglevel error -y -f lavfi -i "gradients=s=600x600:c0=0x1d3557:c1=0x4a90e2:c2=0xf8e71c:n=3:speed=0.00001" \
  -frames:v 1 "$work/cover.png"
music "$work/01.mp3" 214 "Harbour Lights" "The Halyards" "Open Water" 196 "$work/cover.png"
music "$work/02.mp3" 187 "Leeward" "The Halyards" "Open Water" 220
music "$work/03.mp3" 246 "Slack Tide" "Marin Keel" "Fathoms" 165
music "$work/04.mp3" 203 "A Long Way Round the Headland at Dusk" "Marin Keel" "Fathoms" 247

home="$work/home"
mkdir -p "$home"
# Scales 1 and 1.5 on a 1280 x 800 screen (at 1.5 the window is as tall as
# the screen), 2 on a 2560 x 1600 one.
for shot in 1:1280x800x24 1.5:1280x800x24 2:2560x1600x24; do
  scale=${shot%%:*}
  name=halyard.png
  [ "$scale" = 1 ] || name="halyard@${scale}x.png"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
    HALYARD_TEST_SCREEN="${shot#*:}" HALYARD_AUDIO_OUTPUT=null scripts/with-test-services.sh \
    build-run/app/halyard --screenshot "$root/docs/$name" "$work"/0*.mp3
  echo "docs/$name"
done
# Shuffle on and repeat one, as the settings file keeps them.
modes="$work/modes-home"
mkdir -p "$modes/.config/Halyard"
printf '[Playback]\nShuffle=true\nRepeat=one\n' >"$modes/.config/Halyard/Halyard.conf"
HOME="$modes" XDG_CONFIG_HOME="$modes/.config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
  HALYARD_TEST_SCREEN=1280x800x24 HALYARD_AUDIO_OUTPUT=null scripts/with-test-services.sh \
  build-run/app/halyard --screenshot "$root/docs/modes.png" "$work"/0*.mp3
echo docs/modes.png
