#!/usr/bin/env bash
# The library's dynamic symbol table holds exactly what it promises: the two extension markers
# and the JNI entry, unmangled, plus the flat C interface's FG functions; nothing else.
# Arguments: nm library
set -euo pipefail
nm="$1" library="$2"
symbols="$("$nm" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sort)"
status=0
for required in tw_extension_load tw_extension_anchor_UnknownTonweaveExtension \
                Java_com_tonweave_extensions_fulgor_FulgorExtension_load; do
  if ! grep -qx "$required" <<<"$symbols"; then
    echo "missing export: $required"
    status=1
  fi
done
unexpected="$(grep -vx -e tw_extension_load -e tw_extension_anchor_UnknownTonweaveExtension \
                       -e Java_com_tonweave_extensions_fulgor_FulgorExtension_load -e 'FG[A-Za-z0-9_]*' \
                       <<<"$symbols" || true)"
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  echo "$unexpected"
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(wc -l <<<"$symbols") symbols, all promised"
exit $status
