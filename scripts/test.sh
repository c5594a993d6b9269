#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests.
#   scripts/test.sh             the suite in an optimised build with debug information
#   scripts/test.sh --sanitize  also the suite under address and undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DVORNIX_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${1:-}" = "--sanitize" ]; then
    run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE=address,undefined
fi
