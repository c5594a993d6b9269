#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the project and runs the demo: sample meshes
# made by our own code, rendered through the library to out/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNIX_BUILD_TESTS=OFF
cmake --build build/demo -j "$(nproc)" --target vornix-demo vornix-render
mkdir -p out
./build/demo/bin/vornix-demo out
echo "pictures in out/"
