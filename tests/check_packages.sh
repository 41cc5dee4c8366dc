#!/bin/bash
# check_packages.sh - builds the packages of a build folder and checks that
# what they install works.
#
#   tests/check_packages.sh build-release    # Linux: .deb and .tar.gz
#   tests/check_packages.sh build-windows    # Windows: .zip
#
# Linux: the .deb is unpacked into a scratch root with dpkg -x, it must hold
# the four programs and nothing else, each installed program runs once, the
# manual pages must render without warnings, and the .tar.gz must hold the
# same programs and pages. Windows: the .zip must hold the four .exe files,
# no other, and their pages as text; when the build has its wine launcher,
# each .exe runs once under wine.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
  echo "usage: $0 BUILD_DIR (a configured and built build folder)" >&2
  exit 2
fi
command -v man >/dev/null || { echo "$0: man not found, needed to check the pages (apt-get install man-db)" >&2; exit 2; }
build=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
programs=(palcount palshift xybake boxdump)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS STDERR_START COMMAND...: runs the command with no input and
# checks its exit status and the start of its standard error.
expect() {
  local status=$1 err_start=$2 got=0
  shift 2
  "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || got=$?
  if [ "$got" -ne "$status" ]; then
    fail "$* exited with $got, expected $status"
  elif [ "$(head -c "${#err_start}" "$scratch/err")" != "$err_start" ]; then
    fail "$*: standard error does not start with '$err_start'"
  else
    echo "ok: $*"
  fi
}

check_linux() {
  local root=$scratch/root bin man deb tgz
  (cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
  deb=$(ls "$build"/packages/ternvale_*.deb)
  tgz=$(ls "$build"/packages/ternvale-*-Linux.tar.gz)
  dpkg -x "$deb" "$root"
  bin=$root/usr/bin
  man=$root/usr/share/man/man1

  [ "$(ls "$bin")" = "$(printf '%s\n' "${programs[@]}" | sort)" ] ||
    fail "the .deb's /usr/bin holds $(ls "$bin" | tr '\n' ' ')instead of the four programs"

  expect 1 "palcount - Calculate color distribution" "$bin/palcount"
  expect 1 "palshift - Map and rearrange pixels" "$bin/palshift"
  expect 1 "xybake - Compile Ternvale coordinate list" "$bin/xybake"
  expect 0 "File to UnBox" "$bin/boxdump"
  # One real job: the worked example compiles to its 48 documented bytes.
  expect 0 "" "$bin/xybake" --size=640x480 "$examples/worked.txt" -o "$scratch/worked.xy"
  cmp -s "$scratch/worked.xy" "$examples/worked.xy" || fail "installed xybake: worked.xy differs"

  for program in "${programs[@]}"; do
    local page=$man/$program.1.gz
    [ -f "$page" ] || page=$man/$program.1
    if [ ! -f "$page" ]; then
      fail "no manual page for $program"
    elif [ -n "$(man --warnings -l "$page" 2>&1 >/dev/null)" ]; then
      fail "man --warnings -l $page warns"
    else
      echo "ok: man -l $page"
    fi
  done

  diff <(cd "$root/usr" && find bin share/man -type f | sort) \
       <(tar tzf "$tgz" | sed -n 's|^[^/]*/\(bin/.\)|\1|p; s|^[^/]*/\(share/man/.*[^/]\)$|\1|p' | sort) \
    >/dev/null || fail "the .tar.gz and the .deb hold different programs or pages"
}

check_windows() {
  local zip listing
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(ls "$build"/packages/ternvale-*-win32.zip)
  listing=$(cmake -E tar tf "$zip")
  for program in "${programs[@]}"; do
    grep -q "/$program\.exe$" <<<"$listing" || fail "$zip lacks $program.exe"
    grep -q "/man/$program\.txt$" <<<"$listing" || fail "$zip lacks man/$program.txt"
  done
  [ "$(grep -c '\.exe$' <<<"$listing")" -eq "${#programs[@]}" ] ||
    fail "$zip holds other .exe files than the four programs"
  [ "$failures" -eq 0 ] && echo "ok: $zip holds the four programs and their pages"
  if [ -x "$build/wine-run" ]; then
    (cd "$scratch" && cmake -E tar xf "$zip")
    local top
    top=$(echo "$scratch"/ternvale-*-win32)
    expect 1 "palcount - Calculate color distribution" "$build/wine-run" "$top/palcount.exe"
    expect 1 "palshift - Map and rearrange pixels" "$build/wine-run" "$top/palshift.exe"
    expect 1 "xybake - Compile Ternvale coordinate list" "$build/wine-run" "$top/xybake.exe"
  fi
}

if grep -q '^CMAKE_SYSTEM_NAME:.*=Windows' "$build/CMakeCache.txt" ||
   grep -q 'CPACK_GENERATOR "ZIP"' "$build/CPackConfig.cmake"; then
  check_windows
else
  check_linux
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
