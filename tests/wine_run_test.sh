#!/bin/bash
# wine-run --row against a stand-in for wine: a row that crashes after its
# reported pass runs once more and says so; a crash before the result, or a
# second one, stays a failure with wine's status.
#   wine_run_test.sh WINE-RUN WORK-FOLDER
set -u
wine_run=$1 work=$2
rm -rf "$work" && mkdir -p "$work/bin" "$work/prefix" || exit 1
touch "$work/prefix/system.reg"
# The copy runs in a prefix of its own and logs its reruns in work.
sed -e "s#^WINEPREFIX=.*#WINEPREFIX=$work/prefix#" -e "s#[^\"]*/wine-reruns.log#$work/reruns.log#" \
  "$wine_run" >"$work/wine-run" && chmod +x "$work/wine-run" || exit 1
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
cat >"$work/bin/wine" <<'FAKE'
#!/bin/bash
# A row's run as RUN says: pass, fail, crash_after_pass (every time),
# crash_after_pass_once or crash_before_result.
[ "$1" = cmd.exe ] && exit 0
once=$(dirname "$0")/crashed
case $RUN in
  pass) echo "[  PASSED  ] 1 test." ;;
  fail) echo "[  FAILED  ] 1 test, listed below:"; exit 1 ;;
  crash_after_pass) echo "[  PASSED  ] 1 test."; kill -SEGV $$ ;;
  crash_after_pass_once) echo "[  PASSED  ] 1 test."; [ -f "$once" ] || { touch "$once"; kill -SEGV $$; } ;;
  crash_before_result) echo "[ RUN      ] Row.Case"; kill -SEGV $$ ;;
esac
FAKE
chmod +x "$work/bin/wineserver" "$work/bin/wine"

failures=0
# expect RUN STATUS RUNS: the row's status and how many runs its output shows
expect() {
  rm -f "$work/bin/crashed" "$work/reruns.log"
  local output status runs reruns
  output=$(RUN=$1 PATH="$work/bin:$PATH" "$work/wine-run" --row row.exe --gtest_filter=Row.Case 2>&1)
  status=$?
  runs=$(grep -c '^\[ RUN\|^\[  PASSED\|^\[  FAILED' <<<"$output")
  reruns=$(grep -c 'running the row once more' <<<"$output")
  logged=$(cat "$work/reruns.log" 2>/dev/null | wc -l)
  if [ "$status" != "$2" ] || [ "$runs" != "$3" ] || [ "$reruns" != $(($3 - 1)) ] || [ "$logged" != "$reruns" ]; then
    echo "FAIL $1: status $status (want $2), $runs runs (want $3), $reruns notes, $logged logged"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $1: status $status after $runs run(s)"
  fi
}
expect pass 0 1
expect fail 1 1
expect crash_after_pass_once 0 2
expect crash_after_pass 139 2
expect crash_before_result 139 1
exit $((failures > 0))
