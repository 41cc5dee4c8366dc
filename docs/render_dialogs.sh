#!/bin/bash
# render_dialogs.sh - takes the Windows guide's pictures of boxdump.exe: its
# Open dialog, its Save dialog and a warning message box, shown by the real
# program under wine in a virtual X display, over a copy of the sample data.
#
#   docs/render_dialogs.sh [BOXDUMP_EXE]   # default build-windows/bin/boxdump.exe
#
# Needs wine (with wine32), Xvfb, xdotool and ImageMagick's import (Debian's
# wine, wine32:i386, xvfb, xdotool, imagemagick). Works in a wine prefix of
# its own, made afresh, in which wine draws the windows' frames and title
# bars itself, as there is no window manager. Rewrites docs/boxdump-*.png.
set -euo pipefail

docs=$(cd "$(dirname "$0")" && pwd)
exe=$(cd "$(dirname "${1:-$docs/../build-windows/bin/boxdump.exe}")" && pwd)/boxdump.exe
work=$(mktemp -d)
xvfb_pid=""
app_pid=""

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "render_dialogs.sh: $*" >&2
  exit 1
}

# Xvfb on the first free display from 90 on.
start_display() {
  local n tries
  for n in $(seq 90 130); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for tries in $(seq 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=:$n
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  fail "no free X display"
}

# The Windows form of a path of this machine: the Z: drive is the root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Starts boxdump.exe in FOLDER with the arguments that follow.
start_boxdump() {
  local folder=$1
  shift
  (cd "$folder" && exec wine "$exe" "$@" >/dev/null 2>&1) &
  app_pid=$!
}

# The id of the window titled exactly $1, waiting at most 30 s.
wait_window() {
  local pattern wid tries
  pattern="^$(printf '%s' "$1" | sed 's/[].[*^$\\]/\\&/g')\$"
  for tries in $(seq 150); do
    wid=$(xdotool search --name "$pattern" 2>/dev/null | head -n 1 || true)
    if [ -n "$wid" ]; then
      printf '%s' "$wid"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "boxdump ended before '$1' showed"
    sleep 0.2
  done
  fail "no window '$1' within 30 s"
}

# Presses the keys that follow in the window titled $1.
press() {
  local wid
  wid=$(wait_window "$1")
  sleep 1.5  # the dialog lays out and fills its controls
  shift
  timeout 10 xdotool windowfocus --sync "$wid" || fail "could not focus the window"
  timeout 10 xdotool key --delay 100 "$@" || fail "could not press $*"
}

# Takes the picture of the window titled $1 into docs/$2, then presses the
# keys that follow in it.
shoot() {
  local wid
  wid=$(wait_window "$1")
  sleep 1.5
  timeout 20 import -window "$wid" "$docs/$2" || fail "could not take the picture of '$1'"
  echo "$docs/$2"
  press "$1" "${@:3}"
}

# Waits at most 30 s for boxdump to end.
wait_exit() {
  local tries
  for tries in $(seq 150); do
    kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid" || true; app_pid=""; return 0; }
    sleep 0.2
  done
  fail "boxdump still running after 30 s"
}

# The sample data, and beside it a damaged box: the sample cut after its
# first block, while its header still counts two.
mkdir "$work/maps" "$work/damaged"
cp "$docs/../examples/"* "$work/maps/"
head -c 4200 "$docs/../examples/sample.pdb" >"$work/damaged/route.pdb"

start_display
timeout 180 wineboot -i >/dev/null 2>&1 || fail "wineboot did not finish"
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
timeout 60 wineserver -w || fail "wineserver did not settle"

start_boxdump "$work/maps"
shoot "File to UnBox" boxdump-open.png Escape
wait_exit

start_boxdump "$work/maps" sample.pdb
shoot "Save Box As..." boxdump-save.png Escape
wait_exit

start_boxdump "$work/damaged" "$(windows_path "$work/damaged/route.pdb")"
press "Save Box As..." Return
shoot "WARNING" boxdump-warning.png Return
wait_exit
