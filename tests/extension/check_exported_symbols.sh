#!/usr/bin/env bash
# The library's dynamic symbol table holds exactly its interface: the two extension markers and
# the JNI entry, unmangled; the flat C interface's FG functions, exactly those of the golden list,
# which is also exactly what the C header declares; and members of the classes that callers use
# directly (see extension/exports.map). Nothing else.
# Arguments: nm library golden-list c-header
set -euo pipefail
nm="$1" library="$2" golden="$3" header="$4"
symbols="$("$nm" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sort)"
demangled_symbols="$("$nm" -DC --defined-only "$library")"
status=0
expected="$(LC_ALL=C sort "$golden")"
exported="$(grep -E '^FG' <<<"$symbols" | LC_ALL=C sort || true)"
declared="$(grep -oE '^FG_API [^(]*[ *](FG[A-Za-z0-9_]*)\(' "$header" | sed -E 's/.*[ *](FG[A-Za-z0-9_]*)\($/\1/' | LC_ALL=C sort)"
if [ "$exported" != "$expected" ]; then
  echo "the library's FG functions differ from $golden (< exported, > golden):"
  diff <(echo "$exported") <(echo "$expected") | grep '^[<>]' || true
  status=1
fi
if [ "$declared" != "$expected" ]; then
  echo "the functions declared in $header differ from $golden (< declared, > golden):"
  diff <(echo "$declared") <(echo "$expected") | grep '^[<>]' || true
  status=1
fi
for required in tw_extension_load tw_extension_anchor_UnknownTonweaveExtension \
                Java_com_tonweave_extensions_fulgor_FulgorExtension_load; do
  if ! grep -qx "$required" <<<"$symbols"; then
    echo "missing export: $required"
    status=1
  fi
done
# The delay node is built through its own constructor by hosts, so its class must be reachable.
if ! grep -q "typeinfo for tonweave::extensions::fulgor::DelayNode\$" <<<"$demangled_symbols"; then
  echo "missing export: class tonweave::extensions::fulgor::DelayNode"
  status=1
fi
# The resampler wrapper is promised to C++ callers: its three process forms must be reachable.
for form in 'short*, float*, unsigned int, unsigned int, unsigned int' \
            'short*, float*, unsigned int, unsigned int, unsigned int, unsigned int' \
            'float*, float*, unsigned int, unsigned int, unsigned int, unsigned int'; do
  if ! grep -qF "tonweave::extensions::fulgor::FulgorResampler::process($form)" <<<"$demangled_symbols"; then
    echo "missing export: FulgorResampler::process($form)"
    status=1
  fi
done
classes='(tonweave::extensions::fulgor::(DelayNode|AnalyzerNode|FulgorResampler)|Fulgor::RSAPublicKey|Fulgor::RSAPrivateKey)'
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
[ $status -eq 0 ] && echo "exports: $(wc -l <<<"$symbols") symbols, all of the interface ($(wc -l <<<"$expected") FG functions)"
exit $status
