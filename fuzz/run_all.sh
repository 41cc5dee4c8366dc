#!/bin/bash
# run_all.sh - runs every fuzz target of the fuzz preset's build for a bounded
# time and fails on any finding (a crash, a sanitizer report, a broken
# invariant, a leak, a timeout or an input that uses too much memory).
#
#   cmake --workflow --preset fuzz && fuzz/run_all.sh [seconds per target, default 60]
#
# Each target starts from its seeds (fuzz/targets.cmake) and its crashers and
# keeps what it finds in build-fuzz/corpus/<target>. A finding is saved as
# build-fuzz/findings/<target>/crash-* (or leak-, timeout-, oom-); add it to fuzz/crashers/<name> once
# it is mended, so that the replay tests keep it. Figures go to
# build-fuzz/fuzz-summary.txt.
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
: >"$summary"
failed=0
for target in $targets; do
  program="$build/fuzz/$target"
  if [ ! -x "$program" ]; then
    echo "missing $program: run cmake --workflow --preset fuzz first" >&2
    exit 2
  fi
  short="${target#fuzz_}"
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  rm -f "$findings"/*  # only this run's findings count
  inputs=("$corpus" "$root/fuzz/crashers/$short")
  for dir in $(seeds_of "$target"); do
    [ -d "$root/$dir" ] && inputs+=("$root/$dir")
  done

  echo "== $target: ${seconds}s"
  status=0
  (cd "$findings" && "$program" -max_total_time="$seconds" -close_fd_mask=1 -timeout=10 \
      -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "${inputs[@]}") >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  size="$(find "$corpus" -type f | wc -l)"
  found="$(find "$findings" -type f | wc -l)"
  echo "$target: ${runs:-0} executions, corpus $size files, findings $found, exit $status" | tee -a "$summary"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    tail -n 40 "$log" >&2
  fi
done
exit "$failed"
