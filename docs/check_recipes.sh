#!/bin/bash
# check_recipes.sh - runs every recipe of a Markdown page (the README) as a
# user pastes it, twice, and checks what it leaves.
#
#   docs/check_recipes.sh README.md build/bin examples
#
# A recipe is a ```sh block that runs one of the programs (palcount, palshift,
# xybake, boxdump); the one for several machines (--sshlogin) needs ssh hosts
# and is run by tests/ssh_recipe_test.sh instead. Each recipe runs with bash,
# stopping at its first failed command, in a scratch folder of its own that
# starts as a copy of the examples folder with three collections added:
# maps/ (the example maps, in subfolders, names with spaces), places/ (the
# coordinate lists) and boxes/ (the sample box). Each run must succeed, the
# first must make at least one file and leave no temporary file, and the
# second must leave the very same files, byte for byte: nothing it made the
# first time is taken for an input.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 MARKDOWN_FILE BIN_DIR EXAMPLES_DIR" >&2
  exit 2
fi
readme=$1
bin=$(cd "$2" && pwd)
examples=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"  # for what parallel keeps of its own between runs
export PATH="$bin:$PATH" LC_ALL=C

# A fresh scratch folder: the examples and the collections.
make_scratch() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cd "$work/run"
  cp -R "$examples/." .
  mkdir -p "maps/south coast/old maps" places/town boxes/old
  cp map.bmp coast4.bmp maps/
  cp map.bmp "maps/south coast/bay of seals.bmp"
  cp coast4.bmp "maps/south coast/old maps/coast 1904.bmp"
  cp places.txt worked.txt places/
  cp worked.txt "places/town/market day.txt"
  cp sample.pdb boxes/
  cp sample.pdb boxes/old/trip.pdb
}

# Every file of the scratch folder with a digest of its bytes.
listing() {
  find . -type f -print0 | LC_ALL=C sort -z | xargs -0 cksum
}

recipes=0
failures=0

# Runs the recipe that starts at line $1 and checks what it leaves.
check_recipe() {
  local line=$1 recipe=$2 before after_first after_second out status
  recipes=$((recipes + 1))
  make_scratch
  before=$(listing)
  local problems=()
  for run in first second; do
    status=0
    out=$(HOME=$work/home bash -eo pipefail -c "$recipe" </dev/null 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
      problems+=("the $run run ended with status $status:" "$out")
      break
    fi
    if [ "$run" = first ]; then
      after_first=$(listing)
      [ "$after_first" != "$before" ] || problems+=("the first run made no file")
      local stray
      stray=$(find . -name '*.part' -o -name '*.tmp-*')
      [ -z "$stray" ] || problems+=("temporary files left: $stray")
    else
      after_second=$(listing)
      [ "$after_second" = "$after_first" ] ||
        problems+=("the second run left other files:" "$(diff <(echo "$after_first") <(echo "$after_second") || true)")
    fi
  done
  cd "$work"
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: the recipe of line $line"
  else
    failures=$((failures + 1))
    echo "FAIL: the recipe of line $line"
    printf '%s\n' "$recipe" "${problems[@]}" | sed 's/^/  /'
  fi
}

program='(^|[^[:alnum:]_./-])(palcount|palshift|xybake|boxdump)($|[^[:alnum:]_./-])'
number=0
in_block=0
block=""
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  if [ "$in_block" -eq 0 ]; then
    if [ "$line" = '```sh' ]; then
      in_block=1
      start=$((number + 1))
      block=""
    fi
  elif [ "$line" = '```' ]; then
    in_block=0
    if [[ $block =~ $program ]] && [[ $block != *--sshlogin* ]]; then
      check_recipe "$start" "$block"
    fi
  else
    block+="$line"$'\n'
  fi
done <"$readme"

if [ "$recipes" -eq 0 ]; then
  echo "no recipes found in $readme" >&2
  exit 1
fi
echo "$recipes recipes, $failures failed"
[ "$failures" -eq 0 ]
