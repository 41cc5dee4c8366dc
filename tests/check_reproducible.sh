#!/bin/bash
# check_reproducible.sh - builds the packages of the checked-out commit twice
# and checks that both builds give the same bytes.
#
#   tests/check_reproducible.sh release windows    # configure presets to package
#
# Each preset is built, without its tests, in two fresh clones of the commit:
# in folders of different names and depths, one after the other, under other
# time zones and umasks, and, when run as root, the second by the user nobody.
# Every package of the two builds (.deb, .tar.gz, .zip) must be byte for
# byte the same, and no file inside one may name the folder it was built in
# or, as both builds run on it, the build machine.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 PRESET... (configure presets whose packages to compare)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
host=$(uname -n)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The second build runs as nobody when this script may switch users.
as_other=()
if [ "$(id -u)" -eq 0 ]; then
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# build_packages FOLDER TZ UMASK PRESET USER_PREFIX...: clones the commit into
# FOLDER/ternvale and builds the preset's packages in FOLDER/ternvale/out.
build_packages() {
  local folder=$1 tz=$2 mask=$3 preset=$4
  shift 4
  mkdir -p "$folder"
  git clone --quiet --no-checkout "$root" "$folder/ternvale"
  git -C "$folder/ternvale" checkout --quiet "$commit"
  [ $# -eq 0 ] || chown -R nobody:nogroup "$folder"
  "$@" env TZ="$tz" bash -c '
    set -e
    umask "$1"
    cd "$2/ternvale"
    cmake --preset "$3" -B out -DBUILD_TESTING=OFF >/dev/null
    cmake --build out >/dev/null
    cd out && cpack >/dev/null
  ' build "$mask" "$folder" "$preset" >"$folder.log" 2>&1 ||
    { cat "$folder.log" >&2; return 1; }
}

# unpack PACKAGE INTO: the files a package holds.
unpack() {
  mkdir -p "$2"
  case $1 in
    *.deb) dpkg-deb -x "$1" "$2" ;;
    *) cmake -E chdir "$2" cmake -E tar xf "$1" ;;
  esac
}

for preset in "$@"; do
  first=$scratch/$preset/a
  second=$scratch/$preset/second-build/of/the/same/commit
  build_packages "$first" UTC 022 "$preset" || { fail "$preset: the first build failed"; continue; }
  sleep 1  # another second on the clock
  build_packages "$second" "<+14>-14" 077 "$preset" "${as_other[@]}" ||
    { fail "$preset: the second build failed"; continue; }
  packages=$(cd "$first/ternvale/out/packages" && ls)
  [ -n "$packages" ] || { fail "$preset: no packages built"; continue; }
  [ "$(cd "$second/ternvale/out/packages" && ls)" = "$packages" ] ||
    fail "$preset: the two builds made different packages"
  for package in $packages; do
    a=$first/ternvale/out/packages/$package
    b=$second/ternvale/out/packages/$package
    if cmp "$a" "$b"; then
      echo "ok: $preset: $package is the same from both builds ($(sha256sum <"$a" | cut -c1-16))"
    else
      fail "$preset: $package differs between the two builds"
    fi
    for built in "$a" "$b"; do
      unpack "$built" "$scratch/unpacked"
      folder=$(dirname "$(dirname "$(dirname "$built")")")
      if grep -rlF "$folder" "$scratch/unpacked" >"$scratch/named"; then
        fail "$preset: $package names its build folder in $(tr '\n' ' ' <"$scratch/named")"
      fi
      # A name too short could turn up in any binary.
      if [ ${#host} -ge 6 ] && grep -rlF "$host" "$scratch/unpacked" >"$scratch/named"; then
        fail "$preset: $package names the build machine, $host, in $(tr '\n' ' ' <"$scratch/named")"
      fi
      rm -rf "$scratch/unpacked"
    done
  done
  rm -rf "${scratch:?}/$preset"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures reproducibility check(s) failed" >&2
  exit 1
fi
echo "all packages are reproducible"
