#!/usr/bin/env bash
# Builds the benchmarks (with what they compare against) and runs them.
#   scripts/bench.sh [benchmark program name] [Google Benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_BENCH=ON
cmake --build build/bench -j "$(nproc)"
program=${1:-vornix-bench-triangle-stream}
shift || true
./build/bench/bin/"$program" "$@"
