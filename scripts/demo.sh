#!/usr/bin/env bash
# Builds the Python module and runs the demo with the interpreter it was built for.
# Safe to run again: installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -G Ninja -S . -B build
cmake --build build --target vorn_python
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' build/CMakeCache.txt)
"$python" demo/demo.py build/python
