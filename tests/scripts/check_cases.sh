# Shared by the tests of the source checks (scripts/check-*), sourced after `check` is set
# to the check's path and make_good_tree is defined: a scratch tree, expect (runs the check
# on the tree and compares its exit and output) and run_cases.
tree=$(mktemp -d "${TMPDIR:-/tmp}/check_XXXXXX")
trap 'rm -rf "$tree"' EXIT
failures=0

# expect pass NAME, or expect TEXT NAME: the check fails (exit 1) with TEXT in its output.
expect() {
  local want=$1 name=$2 output rc
  output=$("$check" "$tree" 2>&1)
  rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL $name: the check failed: $output"
    failures=$((failures + 1))
  elif [ "$want" != pass ] && { [ $rc -ne 1 ] || [[ $output != *"$want"* ]]; }; then
    echo "FAIL $name: expected exit 1 naming '$want', got $rc: $output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Reads lines "file|line|message" from standard input: each line, added alone to a good
# tree after a line of its own, must fail the check with the message.
run_cases() {
  local file line message
  while IFS='|' read -r file line message; do
    make_good_tree
    mkdir -p "$(dirname "$tree/$file")"
    printf '// a line before\n%s\n' "$line" >>"$tree/$file"
    expect "$message" "$line in $file"
  done
}
