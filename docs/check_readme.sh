#!/bin/bash
# check_readme.sh - runs every example of a Markdown page (the README,
# docs/formats.md) and compares its output with the output shown next to it.
#
#   docs/check_readme.sh README.md build/bin examples
#
# An example is a line "$ command" inside a ```console block; the lines after
# it, up to the next "$ " line or the end of the block, are its output
# (standard output and standard error together, as a terminal shows them).
# The commands run one after another with bash, in one scratch folder that
# starts as a copy of the examples folder, with the programs' folder first on
# the PATH and nothing on standard input unless the command pipes something in.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 MARKDOWN_FILE BIN_DIR EXAMPLES_DIR" >&2
  exit 2
fi
readme=$1
bin=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$3/." "$work/"
export PATH="$bin:$PATH" LC_ALL=C

examples=0
failures=0
command=""
expected=""

# Runs the pending command, if any, and compares its output.
check_pending() {
  [ -n "$command" ] || return 0
  examples=$((examples + 1))
  local actual
  actual=$(cd "$work" && bash -c "$command" </dev/null 2>&1) || true
  if [ "$actual" != "${expected%$'\n'}" ]; then
    failures=$((failures + 1))
    echo "FAIL: \$ $command"
    diff <(printf '%s\n' "${expected%$'\n'}") <(printf '%s\n' "$actual") | sed 's/^/  /' || true
  else
    echo "ok: \$ $command"
  fi
  command=""
  expected=""
}

in_block=0
while IFS= read -r line || [ -n "$line" ]; do
  if [ "$in_block" -eq 0 ]; then
    [ "$line" = '```console' ] && in_block=1
    continue
  fi
  if [ "$line" = '```' ]; then
    check_pending
    in_block=0
  elif [ "${line:0:2}" = '$ ' ]; then
    check_pending
    command=${line:2}
  elif [ -n "$command" ]; then
    expected+="$line"$'\n'
  fi
done <"$readme"
check_pending

if [ "$examples" -eq 0 ]; then
  echo "no examples found in $readme" >&2
  exit 1
fi
echo "$examples examples, $failures failed"
[ "$failures" -eq 0 ]
