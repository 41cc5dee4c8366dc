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

# shellcheck source=docs/example_blocks.sh
source "$(dirname "$0")/example_blocks.sh"

run_example() { (cd "$work" && bash -c "${example[1]}" </dev/null 2>&1) || true; }

check_examples "$readme" console '^\$ (.*)$'
