#!/usr/bin/env bash
# Runs a command with the services the tests need, and stops them after:
#   - a PulseAudio server with a null sink "nullsink" at 44100 Hz, on a
#     private socket (PULSE_SERVER), its monitor recordable with parec and
#     kept at a device-like latency, without memfd transport (PulseAudio 16
#     loses track of a client's memfd blocks when clients come and go fast,
#     and has aborted on it); tests that record load a null sink of
#     their own on it (module-null-sink), since ctest runs tests in parallel;
#   - a private D-Bus session bus (DBUS_SESSION_BUS_ADDRESS);
#   - an X server, Xvfb (DISPLAY), when the xvfb package is installed, with
#     one screen of HALYARD_TEST_SCREEN (1280x800x24 unless set); as a
#     desktop's server it keeps running between clients (-noreset: by
#     default it resets, some 30 ms, whenever its last client leaves, and
#     the next one to connect waits for that).
# HTTP servers are started by the tests themselves, on 127.0.0.1.
# Usage: scripts/with-test-services.sh COMMAND [ARG ...]
set -uo pipefail

run=$(mktemp -d /tmp/halyard-services-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -f "$run/dbus.pid" ] && kill "$(cat "$run/dbus.pid")" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT INT TERM

export HALYARD_TEST_RUNTIME="$run"

if command -v pulseaudio >/dev/null 2>&1; then
  mkdir -p "$run/pulse"
  XDG_RUNTIME_DIR="$run/pulse" HOME="$run/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --enable-memfd=no --log-target="file:$run/pulse/log" \
    --load="module-null-sink sink_name=nullsink rate=44100 format=float32le channels=2" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native" \
    --load="module-always-sink" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$run/pulse/native"
  export PULSE_SINK=nullsink
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || echo "with-test-services: PulseAudio did not start" >&2
  # An idle null sink runs with a latency of 2 s and renders that far ahead
  # (it does not rewind for a new stream), so the first stream to join would
  # be heard ~2 s late. A low-latency reader on its monitor keeps the sink
  # at a device-like ~20 ms; wait until the silence rendered ahead before it
  # connected has played out.
  parec -d nullsink.monitor --raw --latency-msec=20 </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do
    lat=$(pactl list sinks 2>/dev/null | sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' | head -n1)
    [ -n "$lat" ] && [ "$lat" -lt 100000 ] && break
    sleep 0.1
  done
fi

if command -v dbus-daemon >/dev/null 2>&1; then
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$run/dbus.addr" 4>"$run/dbus.pid"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$run/dbus.addr")
  export DBUS_SESSION_BUS_ADDRESS
fi

if command -v Xvfb >/dev/null 2>&1; then
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients: two runs at once never take the same number.
  Xvfb -displayfd 5 -screen 0 "${HALYARD_TEST_SCREEN:-1280x800x24}" -nolisten tcp -noreset 5>"$run/xdisplay" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$run/xdisplay" ] && break
    sleep 0.05
  done
  if [ -s "$run/xdisplay" ]; then
    export DISPLAY=":$(head -n1 "$run/xdisplay")"
  else
    echo "with-test-services: Xvfb did not start" >&2
  fi
fi

"$@"
