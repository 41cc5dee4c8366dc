# example_blocks.sh - the loop that the example checks of the Markdown pages
# share (check_readme.sh, check_cmd_examples.sh): sourced, not run.
#
#   check_examples PAGE FENCE PROMPT
#
# reads every block of PAGE that opens with ```FENCE. A line that matches
# the regular expression PROMPT opens an example: its match and groups are
# kept in the array `example`. The lines after it, up to the next such line
# or the end of the block, are the output shown. The caller's `run_example`
# runs the example and prints what it printed (standard error included);
# check_examples reports each example by its prompt line and ends with the
# checks' result.

examples=0
failures=0
example=()
expected=""

# Runs the pending example, if any, and compares its output.
check_pending() {
  [ ${#example[@]} -gt 0 ] || return 0
  examples=$((examples + 1))
  local actual
  actual=$(run_example)
  if [ "$actual" != "${expected%$'\n'}" ]; then
    failures=$((failures + 1))
    echo "FAIL: ${example[0]}"
    diff <(printf '%s\n' "${expected%$'\n'}") <(printf '%s\n' "$actual") | sed 's/^/  /' || true
  else
    echo "ok: ${example[0]}"
  fi
  example=()
  expected=""
}

check_examples() {
  local page=$1 fence=$2 prompt=$3 in_block=0 line
  while IFS= read -r line || [ -n "$line" ]; do
    if [ "$in_block" -eq 0 ]; then
      [ "$line" = '```'"$fence" ] && in_block=1
      continue
    fi
    if [ "$line" = '```' ]; then
      check_pending
      in_block=0
    elif [[ $line =~ $prompt ]]; then
      check_pending
      example=("${BASH_REMATCH[@]}")
    elif [ ${#example[@]} -gt 0 ]; then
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
}
