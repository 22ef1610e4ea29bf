#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR (with -DHALYARD_BUILD_FUZZ=ON) for
# SECONDS, all at once, each on a fresh copy of its seed corpus in
# fuzz/corpus/<target>/, and of the folders of the shared folder beside the
# repository (HALYARD_SHARED_DIR, by default ../shared) that
# fuzz/<target>.seeds lists one a line, when they exist (with
# fuzz/<target>.dict when there is one). Fails
# when any target reports a crash, a sanitizer finding, a leak, a timeout or
# running out of memory; the input that did it is copied to
# BUILD_DIR/fuzz-findings/<target>/.
#   scripts/run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shared=${HALYARD_SHARED_DIR:-$root/../shared}

targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}

pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  mkdir -p "$work/$name/corpus" "$work/$name/findings" "$work/$name/tmp"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -R "$root/fuzz/corpus/$name/." "$work/$name/corpus/"; fi
  if [ -f "$root/fuzz/$name.seeds" ]; then
    while IFS= read -r folder; do
      case "$folder" in ''|'#'*) continue ;; esac
      if [ -d "$shared/$folder" ]; then
        find "$shared/$folder" -maxdepth 1 -type f ! -name '*.md' -exec cp {} "$work/$name/corpus/" \;
      else
        echo "$name: no seed folder $shared/$folder, running on its own seeds" >&2
      fi
    done <"$root/fuzz/$name.seeds"
  fi
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$work/$name/findings/")
  if [ -f "$root/fuzz/$name.dict" ]; then args+=(-dict="$root/fuzz/$name.dict"); fi
  # Files a target writes go in its work folder, removed however it ends.
  TMPDIR="$work/$name/tmp" "$t" "${args[@]}" "$work/$name/corpus" >"$work/$name/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -n 1)
    echo "$name: ${runs:-?} runs in ${seconds}s, no findings"
  else
    failed=1
    echo "$name: FAILED" >&2
    tail -n 60 "$work/$name/log" >&2
    mkdir -p "$build/fuzz-findings/$name"
    cp -R "$work/$name/findings/." "$build/fuzz-findings/$name/" 2>/dev/null || true
    echo "inputs kept in $build/fuzz-findings/$name" >&2
  fi
done
exit $failed
