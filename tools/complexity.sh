#!/usr/bin/env bash
# Lists the engine's functions over 60 lines or a modified cyclomatic complexity of 20
# (pmccabe's columns 5 and 1) and exits 1 when there is one. Usage: tools/complexity.sh [DIR...]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v pmccabe >/dev/null || { echo "complexity: pmccabe missing (tools/setup.sh)" >&2; exit 2; }
dirs=("$@")
((${#dirs[@]})) || dirs=(engine/src)
over=$(find "${dirs[@]}" -name '*.cpp' -o -name '*.h' | sort | xargs pmccabe 2>/dev/null |
  awk -F'\t' '$5 > 60 || $1 > 20 { printf "%s\tcomplexity %s\tlines %s\n", $6, $1, $5 }')
[ -z "$over" ] && { echo "complexity: every function within 60 lines and complexity 20"; exit 0; }
echo "$over"
exit 1
