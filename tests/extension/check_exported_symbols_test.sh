#!/usr/bin/env bash
# The symbol check refuses a library that lacks a listed symbol and one that exports an unlisted
# symbol. The built library is checked against its list with one promised symbol added (the
# library then lacks it) and with one listed symbol taken away (the library then exports a symbol
# the list does not hold); each run must fail and name that symbol.
# Arguments: check-script nm library expected-list c-header work-dir
set -euo pipefail
check="$1" nm="$2" library="$3" expected_list="$4" header="$5" work="$6"
mkdir -p "$work"
absent='Fulgor::LiveAnalyzer::reset()'
removed='Fulgor::netAccept(int, int*, unsigned char*)'
grep -qxF "$removed" "$expected_list" || { echo "the list does not hold $removed"; exit 1; }

expect_refusal() {  # list-file kind symbol
  local output status=0
  output="$("$check" "$nm" "$library" "$1" "$header" 2>&1)" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "the check passed a library with $2 export '$3':"
    echo "$output"
    exit 1
  fi
  grep -q "^$2 exports" <<<"$output" && grep -qxF "$3" <<<"$output" || {
    echo "the check failed without naming the $2 export '$3':"
    echo "$output"
    exit 1
  }
}

{ cat "$expected_list"; echo "$absent"; } >"$work/with-absent.list"
expect_refusal "$work/with-absent.list" missing "$absent"
grep -vxF "$removed" "$expected_list" >"$work/without-one.list"
expect_refusal "$work/without-one.list" unexpected "$removed"
echo "the check refuses a missing and an unexpected export"
