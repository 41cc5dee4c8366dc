#!/bin/bash
# run_all.sh - runs every fuzz target of the fuzz preset's build for a bounded
# time, all side by side, and fails on any finding (a crash, a sanitizer
# report, a broken invariant, a leak, a timeout or an input that uses too much
# memory).
#
#   cmake --workflow --preset fuzz && fuzz/run_all.sh [seconds, default 60]
#
# Each target starts from its seeds (fuzz/targets.cmake) and its crashers and
# keeps what it finds in build-fuzz/corpus/<target>. A finding is saved as
# build-fuzz/findings/<target>/crash-* (or leak-, timeout-, oom-); add it to fuzz/crashers/<name> once
# it is mended, so that the replay tests keep it. Figures go to
# build-fuzz/fuzz-summary.txt, the whole output of each target to
# build-fuzz/logs/<target>.log.
#
# The targets write each input to a temporary file before reading it, so
# their temporary folder is on /dev/shm where there is one: on a tmpfs they
# get through several times as many inputs as on a disk.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
summary="$build/fuzz-summary.txt"

# The seed folders of a target, as fuzz/targets.cmake lists them.
seeds_of() {
  sed -n "s/^set(${1}_seeds \(.*\))$/\1/p" "$root/fuzz/targets.cmake"
}

targets="$(sed -n 's/^set(fuzz_targets \(.*\))$/\1/p' "$root/fuzz/targets.cmake")"
for target in $targets; do
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "missing $build/fuzz/$target: run cmake --workflow --preset fuzz first" >&2
    exit 2
  fi
done

shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
scratch="$(mktemp -d "$shm/ternvale-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# Runs one target for the given time; its exit status goes to logs/<target>.status.
fuzz_one() {
  local target=$1 short="${1#fuzz_}"
  local corpus="$build/corpus/$target" findings="$build/findings/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$scratch/$target"
  rm -f "$findings"/*  # only this run's findings count
  local inputs=("$corpus" "$root/fuzz/crashers/$short") dir
  for dir in $(seeds_of "$target"); do
    [ -d "$root/$dir" ] && inputs+=("$root/$dir")
  done
  local status=0
  (cd "$findings" && TMPDIR="$scratch/$target" "$build/fuzz/$target" -max_total_time="$seconds" \
      -close_fd_mask=1 -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
      "${inputs[@]}") >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

mkdir -p "$build/logs"
rm -f "$build/logs/"*.status
echo "== ${seconds}s each, side by side, temporary files in $shm: $targets"
for target in $targets; do
  fuzz_one "$target" &
done
wait

: >"$summary"
failed=0
for target in $targets; do
  log="$build/logs/$target.log"
  status="$(cat "$build/logs/$target.status")"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  size="$(find "$build/corpus/$target" -type f | wc -l)"
  found="$(find "$build/findings/$target" -type f | wc -l)"
  echo "$target: ${runs:-0} executions, corpus $size files, findings $found, exit $status" | tee -a "$summary"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    tail -n 40 "$log" >&2
  fi
done
exit "$failed"
