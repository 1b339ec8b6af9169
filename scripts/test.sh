#!/usr/bin/env bash
# Runs every test: the normal build with all C++ and Python tests, the C++ tests and
# the Python tests again under AddressSanitizer and UndefinedBehaviorSanitizer (one build
# for both), then the fuzz run if there is one. Safe to run again: installs only what is
# missing, rebuilds incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

jobs=$(nproc)

echo "== build/ and every test"
cmake -G Ninja -S . -B build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 1200

echo "== build-asan/: the C++ tests under the sanitizers"
# One sanitizer build serves both stages: the C++ tests here, the module for the Python
# tests below (the Python tests need the runtime preloaded, so ctest leaves them out).
cmake -G Ninja -S . -B build-asan -DVORN_SANITIZE=ON -DVORN_BUILD_PYTHON=ON \
    -DVORN_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# Any sanitizer report ends the test with a failure.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 2400 \
    --label-exclude python

echo "== build-asan/: the Python tests against the module built with the sanitizers"
# The interpreter is not instrumented: the runtime comes in by preload, with libstdc++
# (libasan alone aborts on every C++ exception), and the interpreter's own allocations
# are not leak-checked. pytest captures fd 2 and loses it when a report aborts the
# process, so the reports go to files of their own, shown here.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-asan/CMakeCache.txt)
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' build-asan/CMakeCache.txt)
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
status=0
VORN_MODULE_DIR="$PWD/build-asan/python" \
LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)" \
ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    "$python" -m pytest -q -p no:cacheprovider tests/python || status=$?
if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/*
    status=1
fi
[ "$status" -eq 0 ]

if [ -f fuzz/run.sh ]; then
    echo "== fuzz"
    bash fuzz/run.sh
fi
echo "== all tests passed"
