#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds with warnings as errors and runs
# every test. Peers that tests need (databases, buses, mail servers) are started by the
# tests' own fixtures under scripts/peers/.
#
# Afterwards the tests that run threads against each other (ctest label "threads") are built
# with ThreadSanitizer in build-tsan/ and run again; VELUMO_SKIP_TSAN=1 skips that run.
# Last, the fuzz targets (ctest label "fuzz") are built with clang, libFuzzer and the address
# and undefined-behaviour sanitizers in build-fuzz/, and each runs a fixed number of inputs
# (VELUMO_FUZZ_RUNS) or for its own longest time (VELUMO_FUZZ_SECONDS), whichever ends first
# (both cached in build-fuzz/); VELUMO_SKIP_FUZZ=1 skips that run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh -DVELUMO_WERROR=ON
jobs=${VELUMO_JOBS:-$(nproc)}
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300 "$@")

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

if [ "${VELUMO_SKIP_TSAN:-0}" = 1 ]; then
  echo "ThreadSanitizer run skipped (VELUMO_SKIP_TSAN=1)"
else
  cmake -S . -B build-tsan -G Ninja -DVELUMO_WERROR=ON -DVELUMO_SANITIZE=thread \
        -DVELUMO_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build build-tsan -j "$jobs" --target velumo_thread_tests velumo-odbcinst
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp"
  # The label is a folder's: executables of that folder built without THREADS are left out.
  (cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 300 -L threads -E '_NOT_BUILT$')
fi

if [ "${VELUMO_SKIP_FUZZ:-0}" = 1 ]; then
  echo "Fuzz run skipped (VELUMO_SKIP_FUZZ=1)"
else
  fuzz_runs=()
  [ -n "${VELUMO_FUZZ_RUNS:-}" ] && fuzz_runs+=(-DVELUMO_FUZZ_RUNS="$VELUMO_FUZZ_RUNS")
  [ -n "${VELUMO_FUZZ_SECONDS:-}" ] && fuzz_runs+=(-DVELUMO_FUZZ_SECONDS="$VELUMO_FUZZ_SECONDS")
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELUMO_WERROR=ON -DVELUMO_FUZZ=ON \
        -DVELUMO_BENCH=OFF "${fuzz_runs[@]}" "${launcher[@]}" >/dev/null
  cmake --build build-fuzz -j "$jobs" --target velumo_fuzz_targets
  (cd build-fuzz && ctest --output-on-failure -j "$jobs" --timeout 300 -L fuzz -E '_NOT_BUILT$')
fi
