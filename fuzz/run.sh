#!/usr/bin/env bash
# Builds the OpenQASM fuzz target (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) straight from the sources and runs it for a bounded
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

rm -rf "$out/obj" "$out/src"
mkdir -p "$out/obj" "$out/src" "$out/corpus" "$out/artifacts"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
       "-I$root/src" "-ffile-prefix-map=$root/=")

probe() {  # compiles stdin as C++20; true when the compiler accepts it
    "$cxx" -std=c++20 -x c++ -fsyntax-only - >/dev/null 2>&1
}

# Older clang with libstdc++ has no std::source_location; supply the few members
# the project uses.
if ! probe <<'EOF'
#include <source_location>
unsigned f(std::source_location l = std::source_location::current()) { return l.line(); }
EOF
then
    flags+=(-include "$root/fuzz/source_location_compat.hpp")
fi

# Clang before 17 cannot deduce the arguments of an aggregate class template
# (C++20); sources that rely on it for an overload set are compiled from a copy
# that spells the deduction guide out.
ctad_ok=1
if ! probe <<'EOF'
template <class... F> struct O : F... { using F::operator()...; };
auto o = O{[] {}, [](int) {}};
EOF
then
    ctad_ok=0
fi

sources=()
for f in "$root"/src/core/*.cpp "$root"/src/simulator/*.cpp "$root"/src/qasm/*.cpp \
         "$root"/fuzz/parse_qasm_fuzz.cpp; do
    rel="${f#"$root"/}"
    if [[ $ctad_ok == 0 ]] && grep -q 'struct Overload : F\.\.\.' "$f" &&
       ! grep -q 'Overload(F\.\.\.) ->' "$f"; then
        copy="$out/src/$rel"
        mkdir -p "$(dirname "$copy")"
        awk '{ print }
             /struct Overload : F\.\.\./ { open = 1 }
             open && /^};/ { print "template <class... F> Overload(F...) -> Overload<F...>;"; open = 0 }' \
            "$f" >"$copy"
        sources+=("$copy")
    else
        sources+=("$f")
    fi
done

echo "fuzz/run.sh: building ${#sources[@]} sources with $cxx"
# One response file carries the flags to the parallel compiles.
printf '"%s"\n' "${flags[@]}" >"$out/flags.rsp"
for src in "${sources[@]}"; do
    rel="${src#"$out"/src/}"
    rel="${rel#"$root"/}"
    printf '%s\0%s\0' "$src" "$out/obj/$(echo "$rel" | tr '/' '_').o"
done | xargs -0 -n 2 -P "$jobs" sh -c '"$0" "@$1" -c "$2" -o "$3"' "$cxx" "$out/flags.rsp"

"$cxx" -fsanitize=fuzzer,address,undefined "$out"/obj/*.o -ltbb -lpthread -o "$out/parse_qasm_fuzz"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

echo "fuzz/run.sh: fuzzing parse_qasm for ${seconds}s (log: $out/fuzz.log)"
status=0
"$out/parse_qasm_fuzz" \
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
