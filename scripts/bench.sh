#!/usr/bin/env bash
# Builds the benchmarks (with what they compare against) and runs them.
#   scripts/bench.sh [benchmark program name] [Google Benchmark options...]
#   scripts/bench.sh peers [--sizes 1000000,10000000] [--edit-budget SECONDS]
#       ours beside OpenMesh, assimp and three.js: prints the table and writes it, with its
#       chart, to docs/benchmarks/ (peers.md, peers.png)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_BENCH=ON
cmake --build build/bench -j "$(nproc)"
program=${1:-vornix-bench-triangle-stream}
shift || true
if [ "$program" = peers ]; then
  exec ./build/bench/bin/vornix-bench-peers --out docs/benchmarks --node-modules build/peers/node/node_modules "$@"
fi
./build/bench/bin/"$program" "$@"
