#!/bin/bash
# check_completion.sh - loads the bash completion of the four programs into
# bash and checks, case by case, what it offers for a command line.
#
#   docs/check_completion.sh docs/completion.bash
#
# Each case is a command line, the cursor at its end, and the offers that
# must come, sorted and joined by spaces. They are completed in a scratch
# folder that holds one file of each kind and a folder.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 COMPLETION_FILE" >&2
  exit 2
fi
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
touch map.bmp COAST.BMP palette.map notes.txt places.txt sample.pdb places.xy readme
mkdir maps
# shellcheck source=completion.bash
. "$completion"

failures=0
# offers LINE EXPECTED: completes LINE as bash would and compares the offers.
offers() {
  local line=$1 expected=$2 program got
  COMP_LINE=$line
  COMP_POINT=${#line}
  program=${line%% *}
  COMPREPLY=()
  "$(complete -p "$program" | sed 's/.* -F \([^ ]*\) .*/\1/')" "$program" "" ""
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }
  if [ "$got" = "$expected" ]; then
    echo "ok: '$line' offers: $got"
  else
    echo "FAIL: '$line' offers '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

offers "palcount " "COAST.BMP map.bmp maps"
offers "palcount m" "map.bmp maps"
offers "palshift -" "--map=auto --mapfile= --outfile= --pallette=gray --pallette=reverse -c -g -p"
offers "palshift -g --pal" "--pallette=gray --pallette=reverse"
offers "palshift -g --pallette=" "gray reverse"
offers "palshift -g --pallette=r" "reverse"
offers "palshift -g --map=" "auto"
offers "palshift -c --mapfile=" "maps notes.txt palette.map places.txt"
offers "palshift -c --mapfile=p" "palette.map places.txt"
offers "palshift -c --outfile=" "COAST.BMP map.bmp maps"
offers "palshift -c --mapfile=palette.map " "COAST.BMP map.bmp maps"
offers "xybake " "maps notes.txt places.txt"
offers "xybake -" "--size= -o"
offers "xybake --size=640x480 p" "places.txt"
offers "xybake --size=" ""
offers "xybake places.txt -o " "maps places.xy"
offers "boxdump " "maps sample.pdb"
offers "boxdump s" "sample.pdb"

for program in palcount palshift xybake boxdump; do
  if complete -p "$program" | grep -q -- '-o filenames'; then
    echo "ok: $program completes names as file names"
  else
    echo "FAIL: $program is not completed with -o filenames"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "every case offers what it should"
