#!/usr/bin/env bash
# Compiles the binding class and the test with javac and runs them in a JVM that loads the
# built library. Arguments: javac java work-dir library probe-library binding-source test-sources...
# PRELOAD (environment): sanitizer runtimes the instrumented libraries need in an
# uninstrumented JVM.
set -euo pipefail
javac="$1" java="$2" work="$3" library="$4" probe="$5" binding="$6"
shift 6
rm -rf "$work" && mkdir -p "$work"
"$javac" -d "$work" "$binding" "$@"
if [ -n "${PRELOAD:-}" ]; then
  # The JVM handles SIGSEGV itself and its allocations are not ours to check.
  export LD_PRELOAD="$PRELOAD"
  # Ours come last: the later of two settings of one option wins.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0"
fi
exec "$java" -Xshare:off -cp "$work" JniEntryTest "$library" "$probe"
