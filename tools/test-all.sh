#!/usr/bin/env bash
# Every test of the project: a normal build, an AddressSanitizer + UBSan build, a
# ThreadSanitizer build (Linux), the engine fuzzed for a short while (clang, tools/fuzz.sh),
# and the Windows x64 DLL cross-built and tested under Wine (leaving the Windows bundle in
# build-win/dist).
# Installs what it needs first. Usage: tools/test-all.sh [normal|asan|tsan|fuzz|windows ...]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh || exit 1

jobs=$(nproc)
builds=("$@")
((${#builds[@]})) || builds=(normal asan tsan fuzz windows)
summary=()
total_passed=0
total_failed=0

run_ctest() {  # name build-dir [ctest args]
  local name=$1 dir=$2; shift 2
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
  local line passed failed
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    summary+=("$name: no test result"); total_failed=$((total_failed + 1)); return
  fi
  failed=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$(( $(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line") - failed ))
  total_passed=$((total_passed + passed)); total_failed=$((total_failed + failed))
  summary+=("$name: $passed passed, $failed failed")
}

build_linux() {  # name dir [cmake args]
  local name=$1 dir=$2; shift 2
  echo "=== $name build"
  if ! cmake -G Ninja -S "$root" -B "$dir" -DPLAYPLUGIN_WERROR=ON "$@" >/dev/null ||
     ! ninja -C "$dir" -j "$jobs"; then
    summary+=("$name: build failed"); total_failed=$((total_failed + 1)); return 1
  fi
}

for b in "${builds[@]}"; do
  case $b in
    normal)
      build_linux normal build && run_ctest normal build ;;
    asan)
      build_linux asan build-asan -DPLAYPLUGIN_SANITIZE=address,undefined &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
          LSAN_OPTIONS="suppressions=$root/tests/engine/lsan.supp" \
          run_ctest asan build-asan ;;
    tsan)
      build_linux tsan build-tsan -DPLAYPLUGIN_SANITIZE=thread &&
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/engine/tsan.supp" run_ctest tsan build-tsan -LE tsan-skip ;;
    fuzz)
      # 30 s a target here; tools/fuzz.sh alone runs longer.
      echo "=== fuzz build"
      if FUZZ_JOBS=$jobs tools/fuzz.sh "${FUZZ_SECONDS:-30}"; then
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 run_ctest fuzz build-fuzz
      else
        summary+=("fuzz: failed (inputs in build-fuzz/crashes)"); total_failed=$((total_failed + 1))
      fi ;;
    windows)
      echo "=== windows build"
      if [ -x tools/build-windows.sh ]; then
        if tools/build-windows.sh --no-test build-win; then
          run_ctest windows build-win
          # The Windows bundle (its test, host.windows_bundle, ran above) as the run's artefact.
          tools/package-windows.sh --no-build build-win/dist build-win ||
            { summary+=("windows: bundle failed"); total_failed=$((total_failed + 1)); }
          # The prefix's server and service processes linger otherwise.
          WINEPREFIX=$root/build-win/wineprefix wineserver -k 2>/dev/null || true
        else
          summary+=("windows: build failed"); total_failed=$((total_failed + 1))
        fi
      else
        summary+=("windows: tools/build-windows.sh missing"); total_failed=$((total_failed + 1))
      fi ;;
    *) echo "unknown build: $b"; exit 2 ;;
  esac
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "all: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
