#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests.
#   scripts/test.sh          the suite in an optimised build with debug information, then again
#                            under the address and undefined-behaviour sanitizers, and the
#                            parallel parts under the thread sanitizer
#   scripts/test.sh --quick  the first of these only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DVORNIX_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
}

build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build/test && ctest --output-on-failure -j "$jobs")

if [ "${1:-}" != "--quick" ]; then
    build build/asan -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE=address,undefined
    (cd build/asan && ctest --output-on-failure -j "$jobs")
    # The OpenGL driver is not built for the thread sanitizer; the parallel work is the
    # preparation of cached normals.
    build build/tsan -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE=thread -DVORNIX_BUILD_OPENGL=OFF
    (cd build/tsan && ctest --output-on-failure -j "$jobs" -R 'Normal|Cache')
fi
