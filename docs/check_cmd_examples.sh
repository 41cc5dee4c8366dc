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

examples=0
failures=0
folder=""
command=""
expected=""

# Runs the pending command, if any, and compares its output.
check_pending() {
  [ -n "$command" ] || return 0
  examples=$((examples + 1))
  local actual
  printf '@echo off\r\n%s\r\n' "$command" >"$root/example.bat"
  if [ -d "$root/$folder" ]; then
    (cd "$root/$folder" && "$launcher" cmd /c "$(windows_path "$root/example.bat")" \
      </dev/null >"$root/output" 2>&1) || true
    actual=$(tr -d '\r' <"$root/output")
  else
    actual="(no folder C:\\$folder)"
  fi
  if [ "$actual" != "${expected%$'\n'}" ]; then
    failures=$((failures + 1))
    echo "FAIL: C:\\$folder>$command"
    diff <(printf '%s\n' "${expected%$'\n'}") <(printf '%s\n' "$actual") | sed 's/^/  /' || true
  else
    echo "ok: C:\\$folder>$command"
  fi
  command=""
  expected=""
}

prompt='^C:\\([A-Za-z0-9_-]+)>(.*)$'
in_block=0
while IFS= read -r line || [ -n "$line" ]; do
  if [ "$in_block" -eq 0 ]; then
    [ "$line" = '```doscon' ] && in_block=1
    continue
  fi
  if [ "$line" = '```' ]; then
    check_pending
    in_block=0
  elif [[ $line =~ $prompt ]]; then
    check_pending
    folder=${BASH_REMATCH[1]}
    command=${BASH_REMATCH[2]}
  elif [ -n "$command" ]; then
    expected+="$line"$'\n'
  fi
done <"$page"
check_pending

if [ "$examples" -eq 0 ]; then
  echo "no examples found in $page" >&2
  exit 1
fi
echo "$examples examples, $failures failed"
[ "$failures" -eq 0 ]
