#!/usr/bin/env bash
# Builds the library and runs the demo program on its built-in data.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zeb_demo
build/examples/zeb_demo "$@"
