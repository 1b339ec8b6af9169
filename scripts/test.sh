#!/usr/bin/env bash
# Runs every test: the normal build with all C++ and Python tests, the C++ tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz run if there is
# one. Safe to run again: installs only what is missing, rebuilds incrementally.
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
cmake -G Ninja -S . -B build-asan -DVORN_SANITIZE=ON -DVORN_BUILD_PYTHON=OFF \
    -DVORN_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# Any sanitizer report ends the test with a failure.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 2400

if [ -f fuzz/run.sh ]; then
    echo "== fuzz"
    bash fuzz/run.sh
fi
echo "== all tests passed"
