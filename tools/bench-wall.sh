#!/usr/bin/env bash
# The wall benchmark in one command: builds (build/, as the sample run does) and runs
# `playhost wall` with 16 clips of 704x576 at 25 fps, headless and in a window under a private
# Xvfb. Usage: tools/bench-wall.sh [ports] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build wall_bench
exec build/bench/wall_bench "$@"
