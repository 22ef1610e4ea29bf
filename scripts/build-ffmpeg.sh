#!/usr/bin/env bash
# Builds the FFmpeg that the player's FFmpeg module links: Debian's own
# source of FFmpeg (with Debian's patches), configured for what a music
# player decodes and nothing else, as static position-independent libraries.
#
# Debian's FFmpeg is built for every purpose: its libraries bring about a
# hundred others (video codecs and encoders, SVG, module players, network
# services, ...) whose pages a playing process keeps resident, some 25 MB of
# them. This one links only GnuTLS (https streams) and zlib.
#
# The source comes from Debian's archive through apt, which checks it against
# the archive's signed index; nothing of the system's apt set-up is changed
# (scripts/debian-source.sh). The result is kept in .cache/ffmpeg/, one folder
# per source version and configuration, and built only once.
#
# Prints the installation prefix, and nothing else, on standard output (pass
# it to CMake as HALYARD_FFMPEG_PREFIX). Fails, saying why, when the source
# cannot be had or does not build; with --or-system it then prints an empty
# prefix instead, and the build uses the system's FFmpeg.
#   scripts/build-ffmpeg.sh [--or-system] [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/debian-source.sh"
if [ "${1:-}" = "--or-system" ]; then
  shift
  debian_or_system build-ffmpeg FFmpeg "$here/build-ffmpeg.sh" "$@"
  exit 0
fi
cd "$here/.."
jobs=${1:-$(nproc)}
cache=$(pwd)/.cache/ffmpeg

# Formats the player lists (MPEG audio, MP4/M4A, Ogg, AIFF, WAV, FLAC, ALAC,
# Monkey's Audio, Opus, WavPack, Musepack), what those containers carry, and what
# internet radio sends (MP3, AAC, Ogg, MPEG-TS, FLV, Matroska/WebM, ASF).
decoders=(
  aac aac_fixed aac_latm ac3 ac3_fixed eac3 alac als ape dca mlp truehd
  mp1 mp1float mp2 mp2float mp3 mp3float mp3adu mp3adufloat mp3on4 mp3on4float
  opus vorbis speex flac wavpack tta tak shorten mpc7 mpc8
  wmav1 wmav2 wmapro wmalossless
  'pcm_*' 'adpcm_*' 'dsd_*' gsm gsm_ms mace3 mace6 qdm2 qdmc
  atrac3 atrac3p cook ra_144 ra_288 sipr amrnb amrwb
)
demuxers=(
  aac ac3 eac3 aiff ape asf caf dts dtshd flac flv loas matroska mov mp3
  mpegps mpegts ogg tak tta w64 wav wv dsf truehd mlp au shorten rm amr mpc mpc8
)
parsers=(aac aac_latm ac3 dca flac mlp mpegaudio opus vorbis tak cook gsm sipr amr)
protocols=(http https tcp tls httpproxy)
join() { local IFS=,; echo "$*"; }
config=(
  --disable-everything --disable-programs --disable-doc --disable-debug
  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
  --disable-autodetect --enable-gnutls --enable-zlib
  --enable-static --disable-shared --enable-pic
  --enable-decoder="$(join "${decoders[@]}")"
  --enable-demuxer="$(join "${demuxers[@]}")"
  --enable-parser="$(join "${parsers[@]}")"
  --enable-protocol="$(join "${protocols[@]}")"
)

build_ffmpeg() {  # SRC PREFIX WORK
  (cd "$1" && ./configure --prefix="$2" "${config[@]}" >"$3/configure.log" 2>&1) ||
    { tail -n 20 "$3/configure.log" >&2; echo "build-ffmpeg: configure failed" >&2; return 1; }
  make -C "$1" -j "$jobs" >"$3/make.log" 2>&1 ||
    { tail -n 40 "$3/make.log" >&2; echo "build-ffmpeg: the build failed" >&2; return 1; }
  make -C "$1" install >>"$3/make.log" 2>&1
}
debian_source_build build-ffmpeg ffmpeg "$cache" build_ffmpeg
