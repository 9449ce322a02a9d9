#!/usr/bin/env bash
# Runs the ctypes suite in python3 against the built library.
# Arguments: test-script library tonweave-host scratch-dir
# PRELOAD (environment): sanitizer runtimes the instrumented library needs in an uninstrumented
# python.
set -euo pipefail
script="$1"
export FULGOR_LIBRARY="$2" TONWEAVE_HOST="$3" CAPI_SCRATCH="$4"
if [ -n "${PRELOAD:-}" ]; then
  export LD_PRELOAD="$PRELOAD"
  # Python's own allocations live until exit and are not ours to check; ours come last (the
  # later of two settings of one option wins).
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
fi
exec python3 "$script"
