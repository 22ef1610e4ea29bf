#!/usr/bin/env bash
# Makes the README's pictures of the playing window, at scales 1, 1.5 and 2:
# docs/halyard.png, docs/halyard@1.5x.png and docs/halyard@2x.png, and
# docs/modes.png (scale 1) with shuffle on and repeat one; the window has
# them photograph itself (halyard --screenshot). And docs/menu.png (the
# menu open, with the window around it) and docs/find.png (find as you
# type, "harbour"): the window driven with xdotool and taken with
# ImageMagick's import. Builds halyard, makes a few tagged tracks with
# ffmpeg, and runs the window on a private X server
# (scripts/with-test-services.sh).
#   scripts/screenshots.sh [halyard] [modes] [menu] [find]   (all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" = --drive ]; then
  # --drive BINARY menu|find OUT FILES...: on the X server of
  # with-test-services, the window started, driven and taken.
  bin=$2 what=$3 out=$4
  shift 4
  "$bin" "$@" &
  pid=$!
  trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
  win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "screenshots: the window did not show" >&2; exit 1; }
  sleep 4.3  # the first track a few seconds in
  eval "$(xdotool getwindowgeometry --shell "$win")"
  case $what in
    menu)
      xdotool mousemove --window "$win" 24 20 click 1  # the menu button
      sleep 1
      # The window and its open menu (a window of its own, which reaches
      # below it), with a margin of 20 pixels.
      left=$X top=$Y right=$((X + WIDTH)) bottom=$((Y + HEIGHT))
      for w in $(xdotool search --onlyvisible --pid "$pid"); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$X" -lt "$left" ] && left=$X
        [ "$Y" -lt "$top" ] && top=$Y
        [ $((X + WIDTH)) -gt "$right" ] && right=$((X + WIDTH))
        [ $((Y + HEIGHT)) -gt "$bottom" ] && bottom=$((Y + HEIGHT))
      done
      import -window root -crop "$((right - left + 40))x$((bottom - top + 40))+$((left - 20))+$((top - 20))" \
        +repage "$out" ;;
    find)
      xdotool key --window "$win" ctrl+f
      sleep 0.3
      xdotool type --delay 60 harbour
      sleep 1
      import -window "$win" "$out" ;;
  esac
  exit 0
fi

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(halyard modes menu find)
want() { [[ " ${wanted[*]} " == *" $1 "* ]]; }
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
if want menu || want find; then
  music "$work/05.mp3" 228 "Spring Line" "The Halyards" "Open Water" 208
  music "$work/06.mp3" 200 "Harbour Wall" "Marin Keel" "Open Water" 185
fi

home="$work/home"
mkdir -p "$home"
# Scales 1 and 1.5 on a 1280 x 800 screen (at 1.5 the window is as tall as
# the screen), 2 on a 2560 x 1600 one.
for shot in 1:1280x800x24 1.5:1280x800x24 2:2560x1600x24; do
  want halyard || break
  scale=${shot%%:*}
  name=halyard.png
  [ "$scale" = 1 ] || name="halyard@${scale}x.png"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
    HALYARD_TEST_SCREEN="${shot#*:}" HALYARD_AUDIO_OUTPUT=null scripts/with-test-services.sh \
    build-run/app/halyard --screenshot "$root/docs/$name" "$work"/0[1-4].mp3
  echo "docs/$name"
done
# Shuffle on and repeat one, as the settings file keeps them.
if want modes; then
  modes="$work/modes-home"
  mkdir -p "$modes/.config/Halyard"
  printf '[Playback]\nShuffle=true\nRepeat=one\n' >"$modes/.config/Halyard/Halyard.conf"
  HOME="$modes" XDG_CONFIG_HOME="$modes/.config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    HALYARD_TEST_SCREEN=1280x800x24 HALYARD_AUDIO_OUTPUT=null scripts/with-test-services.sh \
    build-run/app/halyard --screenshot "$root/docs/modes.png" "$work"/0[1-4].mp3
  echo docs/modes.png
fi
# The menu open and find as you type, over six tracks, each a new start.
for what in menu find; do
  want "$what" || continue
  fresh="$work/$what-home"
  mkdir -p "$fresh"
  HOME="$fresh" XDG_CONFIG_HOME="$fresh/.config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    HALYARD_TEST_SCREEN=1280x800x24 HALYARD_AUDIO_OUTPUT=null scripts/with-test-services.sh \
    "$root/scripts/screenshots.sh" --drive build-run/app/halyard "$what" "$root/docs/$what.png" "$work"/0*.mp3
  echo "docs/$what.png"
done
