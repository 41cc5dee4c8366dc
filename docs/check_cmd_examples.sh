#!/bin/bash
# check_cmd_examples.sh - runs every Command Prompt example of a Markdown page
# (the Windows guide) under wine's cmd and compares its output with the output
# shown next to it.
#
#   docs/check_cmd_examples.sh docs/windows.md build-windows/wine-run build-windows/bin examples
#
# An example is a line "C:\FOLDER>command" inside a ```doscon block; the lines
# after it, up to the next such line or the end of the block, are its output
# (standard output and standard error together, without their CRs). The
# commands run one after another, each by "cmd /c" from a batch file, in a
# scratch folder that stands for C:\: ternvale\ holds the .exe files and a copy
# of the examples, as the unpacked zip does, and ternvale\ is on the PATH. A
# command runs in the FOLDER of its prompt, which an earlier example may make.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 MARKDOWN_FILE WINE_LAUNCHER BIN_DIR EXAMPLES_DIR" >&2
  exit 2
fi
page=$1
launcher=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/ternvale"
cp "$3"/*.exe "$root/ternvale/"
cp -R "$4" "$root/ternvale/examples"

# The Windows form of a path of this machine: the Z: drive is the root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH
WINEPATH=$(windows_path "$root/ternvale")

# shellcheck source=docs/example_blocks.sh
source "$(dirname "$0")/example_blocks.sh"

# Runs C:\FOLDER>COMMAND (example[1], example[2]) from a batch file.
run_example() {
  local folder=${example[1]}
  if [ ! -d "$root/$folder" ]; then
    echo "(no folder C:\\$folder)"
    return
  fi
  printf '@echo off\r\n%s\r\n' "${example[2]}" >"$root/example.bat"
  (cd "$root/$folder" && "$launcher" cmd /c "$(windows_path "$root/example.bat")" \
    </dev/null >"$root/output" 2>&1) || true
  tr -d '\r' <"$root/output"
}

check_examples "$page" doscon '^C:\\([A-Za-z0-9_-]+)>(.*)$'
