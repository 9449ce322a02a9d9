#!/usr/bin/env bash
# The library's dynamic symbol table holds exactly its interface: the two extension markers and
# the JNI entry, unmangled; the flat C interface's FG functions; and members of the classes that
# callers use directly (see extension/exports.map). Nothing else.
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
# The delay node is built through its own constructor by hosts, so its class must be reachable.
if ! "$nm" -DC --defined-only "$library" | grep -q "typeinfo for tonweave::extensions::fulgor::DelayNode\$"; then
  echo "missing export: class tonweave::extensions::fulgor::DelayNode"
  status=1
fi
classes='(tonweave::extensions::fulgor::(DelayNode|AnalyzerNode)|FulgorResampler|Fulgor::RSAPublicKey|Fulgor::RSAPrivateKey)'
unexpected=""
while IFS= read -r symbol; do
  [ -z "$symbol" ] && continue
  case "$symbol" in
    tw_extension_load|tw_extension_anchor_UnknownTonweaveExtension|Java_com_tonweave_extensions_fulgor_FulgorExtension_load|FG*) continue ;;
  esac
  demangled="$(c++filt <<<"$symbol")"
  if grep -Eq "^((typeinfo|typeinfo name|vtable) for )?${classes}(::|\$)" <<<"$demangled"; then
    continue
  fi
  unexpected+="$symbol ($demangled)"$'\n'
done <<<"$symbols"
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  printf '%s' "$unexpected"
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(wc -l <<<"$symbols") symbols, all of the interface"
exit $status
