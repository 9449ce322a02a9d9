#!/usr/bin/env bash
# The extension layer builds on the nodes, never the other way round: no file under nodes/
# includes a header of extension/. Argument: the source root.
set -euo pipefail
root="$1"
found="$(grep -rln '#include "extension/' "$root/nodes" || true)"
if [ -n "$found" ]; then
  echo "nodes/ includes the extension layer:"
  echo "$found"
  exit 1
fi
echo "layering: nodes/ includes nothing of extension/"
