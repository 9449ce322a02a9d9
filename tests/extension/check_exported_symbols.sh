#!/usr/bin/env bash
# The library's dynamic symbol table holds exactly its interface: every symbol of the expected
# list (demangled, as nm -DC shows them; # starts a comment) and no other. The flat C interface's
# FG functions of the list are also exactly those that the C header declares.
# Arguments: nm library expected-list c-header
set -euo pipefail
nm="$1" library="$2" expected_list="$3" header="$4"
status=0
exported="$("$nm" -DC --defined-only "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort -u)"
expected="$(grep -v -e '^#' -e '^[[:space:]]*$' "$expected_list" | LC_ALL=C sort -u)"
missing="$(LC_ALL=C comm -13 <(echo "$exported") <(echo "$expected"))"
unexpected="$(LC_ALL=C comm -23 <(echo "$exported") <(echo "$expected"))"
if [ -n "$missing" ]; then
  echo "missing exports (listed in $expected_list, not exported by $library):"
  echo "$missing"
  status=1
fi
if [ -n "$unexpected" ]; then
  echo "unexpected exports (exported by $library, not listed in $expected_list):"
  echo "$unexpected"
  status=1
fi
declared="$(grep -oE '^FG_API [^(]*[ *](FG[A-Za-z0-9_]*)\(' "$header" | sed -E 's/.*[ *](FG[A-Za-z0-9_]*)\($/\1/' | LC_ALL=C sort)"
listed="$(grep -E '^FG' <<<"$expected" || true)"
if [ "$declared" != "$listed" ]; then
  echo "the functions declared in $header differ from the FG functions of $expected_list (< declared, > listed):"
  diff <(echo "$declared") <(echo "$listed") | grep '^[<>]' || true
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(wc -l <<<"$exported") symbols, exactly the expected list ($(wc -l <<<"$listed") FG functions)"
exit $status
