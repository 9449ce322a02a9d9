#!/usr/bin/env bash
# Runs a test program that is not a gtest program once the tools it needs are on PATH.
#   require_tools.sh TOOL... -- COMMAND [ARGUMENTS...]
# A missing tool must not read as a pass: under CI=true the test fails and names the tool;
# elsewhere it exits 77, which ctest reports as skipped (SKIP_RETURN_CODE).
set -euo pipefail
tools=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  tools+=("$1")
  shift
done
[ $# -gt 0 ] && shift
missing=()
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = true ] || [ "${CI:-}" = 1 ]; then
    echo "tools needed but missing under CI=true: ${missing[*]}" >&2
    exit 1
  fi
  echo "tools missing: ${missing[*]}" >&2
  exit 77
fi
exec "$@"
