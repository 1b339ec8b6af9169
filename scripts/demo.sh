#!/usr/bin/env bash
# Builds and runs the demo. Safe to run again: installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -G Ninja -S . -B build
cmake --build build --target vorn_demo
./build/vorn_demo
