#!/bin/bash
# dialog_test.sh - drives the real dialogs and message boxes of boxdump.exe
# under wine in a virtual X display, as a person would with the keyboard.
#
#   bash dialog_test.sh BOXDUMP_EXE FIXTURE_DIR WORK_DIR
#
# WORK_DIR receives a wine prefix of this test's own (made on the first run
# and kept), a scratch folder for each run and, when a step fails, a
# screenshot of the display. Every wait has a deadline; on failure the test
# ends what it started and exits 1.
set -u

exe=$1
fixtures=$2
root=$3

export WINEPREFIX=$root/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
app_pid=""
step="setup"

log() { printf '%s\n' "$*" >&2; }

cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; fi
  timeout 20 wineserver -k >/dev/null 2>&1
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT

fail() {
  log "FAILED in step '$step': $*"
  if [ -n "$xvfb_pid" ]; then
    timeout 10 import -window root "$root/failure-$step.png" 2>/dev/null &&
      log "screenshot: $root/failure-$step.png"
  fi
  exit 1
}

# Starts Xvfb on the first free display from 90 on.
start_display() {
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    local waited=0
    while [ $waited -lt 50 ]; do
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
      waited=$((waited + 1))
    done
    kill "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  fail "no free X display"
}

make_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  log "creating the wine prefix $WINEPREFIX"
  timeout 180 wineboot -i >/dev/null 2>&1 || fail "wineboot did not finish"
  timeout 60 wineserver -w || fail "wineserver did not settle"
}

# The Windows form of a path on this machine: the Z: drive is the root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Starts boxdump.exe with the given arguments in the scratch folder.
start_boxdump() {
  (cd "$work" && exec wine "$exe" "$@" >"$root/stdout" 2>"$root/stderr") &
  app_pid=$!
}

# Prints the id of the window with exactly this title, waiting at most 30 s.
wait_window() {
  local title=$1 pattern wid tries=0
  pattern="^$(printf '%s' "$title" | sed 's/[].[*^$\\]/\\&/g')\$"
  while [ $tries -lt 150 ]; do
    wid=$(xdotool search --name "$pattern" 2>/dev/null | head -n 1)
    if [ -n "$wid" ]; then
      printf '%s' "$wid"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "boxdump ended before '$title' showed"
    sleep 0.2
    tries=$((tries + 1))
  done
  fail "no window '$title' within 30 s"
}

# Focuses the window titled $1 and presses the keys that follow.
press() {
  local wid
  wid=$(wait_window "$1") || exit 1
  shift
  sleep 0.5  # let the dialog finish laying out its controls
  timeout 10 xdotool windowfocus --sync "$wid" || fail "could not focus '$1'"
  timeout 10 xdotool key --delay 50 "$@" || fail "could not press $*"
}

# Types text into the focused field of the window titled $1, replacing what
# is there.
type_into() {
  local wid
  wid=$(wait_window "$1") || exit 1
  sleep 0.5
  timeout 10 xdotool windowfocus --sync "$wid" || fail "could not focus '$1'"
  timeout 10 xdotool key ctrl+a || fail "could not select the name"
  timeout 20 xdotool type --delay 20 "$2" || fail "could not type"
}

# Waits at most 30 s for boxdump to end, and checks that it ended with 0.
wait_exit() {
  local tries=0 status
  while kill -0 "$app_pid" 2>/dev/null; do
    [ $tries -lt 150 ] || fail "boxdump still running after 30 s"
    sleep 0.2
    tries=$((tries + 1))
  done
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ ! -s "$root/stdout" ] || fail "boxdump wrote on standard output"
}

# A fresh scratch folder holding the fixtures.
new_work() {
  step=$1
  log "--- $step"
  work=$root/work-$step
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  cp "$fixtures/trip.pdb" "$fixtures/damaged.pdb" "$fixtures/notabox.txt" "$work/" || fail "no fixtures"
}

expect_file() {
  cmp -s "$1" "$2" || fail "$1 differs from $2"
}

mkdir -p "$root" || exit 1
rm -f "$root"/failure-*.png
start_display
make_prefix

new_work suggested_name
start_boxdump "$(windows_path "$work/trip.pdb")"
press "Save Box As..." Return
wait_exit
expect_file "$work/TripLog" "$fixtures/trip.out"

# A folder whose Windows path, with its backslash and the database name
# TripLog, makes a suggestion of 256 bytes: the dialog is handed the first
# 255, and saving it writes TripLo.
new_work long_suggestion
prefix=$(windows_path "$work/")
[ ${#prefix} -le 240 ] || fail "the scratch folder's path is too long to pad to 256 bytes"
pad=$(printf '%*s' $((249 - ${#prefix} - 1)) '' | tr ' ' p)
mkdir "$work/$pad" && cp "$work/trip.pdb" "$work/$pad/t.pdb" || fail "cannot make the long folder"
start_boxdump "$(windows_path "$work/$pad/t.pdb")"
press "Save Box As..." Return
wait_exit
expect_file "$work/$pad/TripLo" "$fixtures/trip.out"

new_work not_a_box
start_boxdump "$(windows_path "$work/notabox.txt")"
press "Not a Box" Return
wait_exit
[ "$(find "$work" -type f | wc -l)" -eq 3 ] || fail "a file was written"

new_work damaged_box
start_boxdump "$(windows_path "$work/damaged.pdb")"
press "Save Box As..." Return
press "WARNING" Return
wait_exit
expect_file "$work/Damaged" "$fixtures/trip.out"

new_work open_cancelled
start_boxdump
press "File to UnBox" Escape
wait_exit

new_work dialog_mode
start_boxdump
type_into "File to UnBox" "$(windows_path "$work/trip.pdb")"
press "File to UnBox" Return
type_into "Save Box As..." "$(windows_path "$work/chosen.bin")"
press "Save Box As..." Return
press "File to UnBox" Escape
wait_exit
expect_file "$work/chosen.bin" "$fixtures/trip.out"

log "all dialog steps passed"
