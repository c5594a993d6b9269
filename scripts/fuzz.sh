#!/usr/bin/env bash
# Builds the file readers' libFuzzer harnesses (clang 14, address and undefined-behaviour
# sanitizers) and runs each in turn, from seeds made of the files the reader tests write.
#   scripts/fuzz.sh [seconds per harness] [harness...]
# Harnesses: stl_binary stl_ascii obj ply threemf png jpeg (all by default); 60 seconds each by
# default. Findings (crash-*, leak-*, timeout-*, oom-*) land in build/fuzz/findings/<harness>/,
# the log of each run in build/fuzz/logs/<harness>.log; a finding, once fixed, belongs in
# tests/fuzz/regressions/<harness>/, which the test suite replays.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then harnesses=(stl_binary stl_ascii obj ply threemf png jpeg); fi

bash scripts/setup.sh --fuzz
jobs=$(nproc)

# Seeds: every file the reader tests write, kept by the normal build's test program.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs" --target vornix-test-mesh-io
files=build/fuzz/test-files
seeds=build/fuzz/seeds
rm -rf "$files" "$seeds"
mkdir -p "$files"
VORNIX_KEEP_TEST_FILES="$PWD/$files" build/test/bin/vornix-test-mesh-io >/dev/null
bash scripts/fuzz_seeds.sh "$files" "$seeds"

cmake -S . -B build/fuzz -G Ninja -DVORNIX_FUZZ=ON -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_OPENGL=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/fuzz -j "$jobs" --target "${harnesses[@]/#/vornix-fuzz-}" vornix-fuzz-image-seeds
build/fuzz/bin/vornix-fuzz-image-seeds "$seeds"

mkdir -p build/fuzz/logs
status=0
for h in "${harnesses[@]}"; do
    corpus=build/fuzz/corpus/$h
    findings=build/fuzz/findings/$h
    mkdir -p "$corpus" "$findings"
    echo "fuzzing $h for $seconds s (log: build/fuzz/logs/$h.log)"
    # A hang is an input that takes 10 s; a single allocation of more than 1 GB, or 2 GB in
    # all, is more than any input of a few kilobytes may ask for.
    if ! build/fuzz/bin/vornix-fuzz-"$h" "$corpus" "$seeds/$h" tests/fuzz/regressions/"$h" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -artifact_prefix="$findings/" -print_final_stats=1 >build/fuzz/logs/"$h".log 2>&1; then
        echo "  $h: finding, see build/fuzz/logs/$h.log and $findings/"
        status=1
    fi
    grep -E '^#[0-9]+ *DONE|stat::number_of_executed_units|stat::average_exec_per_sec' build/fuzz/logs/"$h".log |
        sed 's/^/  /' || true
done
exit $status
