#!/usr/bin/env bash
# Configures and builds the OpenQASM fuzz target (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, CMake option VORN_BUILD_FUZZ) and runs it for a bounded
# time. Exits non-zero on any crash, leak, timeout, memory blow-up or sanitizer
# report; the input that caused it is kept under the build directory.
#
# Settings (environment): VORN_FUZZ_SECONDS (default 60), VORN_FUZZ_RUNS (default
# unlimited within the time), VORN_FUZZ_BUILD (default build-fuzz/ in the
# repository), CXX_FUZZ (default clang++).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${VORN_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${VORN_FUZZ_SECONDS:-60}"
runs="${VORN_FUZZ_RUNS:--1}"
cxx="${CXX_FUZZ:-clang++}"
jobs="$(nproc 2>/dev/null || echo 4)"

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz/run.sh: $cxx not found (install clang and libclang-rt-14-dev)" >&2
    exit 1
fi

mkdir -p "$out/corpus" "$out/artifacts"
echo "fuzz/run.sh: building parse_qasm_fuzz with $cxx in $out"
if ! cmake -G Ninja -S "$root" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DVORN_BUILD_FUZZ=ON \
        -DVORN_BUILD_PYTHON=OFF -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF \
        >"$out/configure.log" 2>&1; then
    cat "$out/configure.log" >&2
    exit 1
fi
cmake --build "$out" -j "$jobs" --target parse_qasm_fuzz

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

echo "fuzz/run.sh: fuzzing parse_qasm for ${seconds}s (log: $out/fuzz.log)"
status=0
"$out/fuzz/parse_qasm_fuzz" \
    -dict="$root/fuzz/qasm.dict" \
    -max_total_time="$seconds" -runs="$runs" \
    -timeout=30 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
    "$out/corpus" "$root/fuzz/corpus" >"$out/fuzz.log" 2>&1 || status=$?

if [[ $status != 0 ]] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$out/fuzz.log"; then
    echo "fuzz/run.sh: FAILED (exit $status); last lines of the log:" >&2
    # Stop reports (a legitimate outcome) are left out.
    grep -vE "^(thread '.*' panicked at |lowering: |c_if_last: |note: run with |$)" "$out/fuzz.log" |
        tail -n 60 >&2 || true
    ls -l "$out/artifacts" >&2 || true
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/fuzz.log" || true
echo "fuzz/run.sh: ok"
