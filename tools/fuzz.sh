#!/usr/bin/env bash
# Fuzzes the engine with libFuzzer (clang, ASan + UBSan): bytes pushed as a stream and bytes
# opened as a file, each target for SECONDS (default 600), starting from the seed corpora in
# tests/fuzz/corpus. New inputs collect in build-fuzz/corpus/<target> (not in the tree);
# a crash is written to build-fuzz/crashes/ and fails the run; add it to the seeds, and fix.
# Usage: tools/fuzz.sh [SECONDS [TARGET...]]     targets: stream file
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-600}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(stream file)
dir=$root/build-fuzz
CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$dir" -DPLAYPLUGIN_WERROR=ON -DPLAYPLUGIN_FUZZ=ON \
  -DPLAYPLUGIN_SANITIZE=address,undefined >/dev/null || exit 1
ninja -C "$dir" -j "${FUZZ_JOBS:-6}" stream_fuzz file_fuzz || exit 1
mkdir -p "$dir/crashes"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  echo "=== fuzz $t for ${seconds}s"
  # Leaks are checked at the end of the run: the engine's threads may hold a frame between
  # inputs. A malformed input may take a few seconds (waits for the end); more is a hang.
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=262144 \
    -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" "$dir/corpus/$t" "$root/tests/fuzz/corpus/$t" 2>&1) |
    sed -E '/^\[[A-Za-z0-9_]+ @ 0x[0-9a-f]+\] /d' ||  # FFmpeg's own complaints about the inputs
    status=1
done
exit $status
