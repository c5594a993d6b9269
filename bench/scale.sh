#!/usr/bin/env bash
# The largest mesh, step by step: a binary STL torus of 30 million triangles (1.5 GB) is
# generated, read, read and streamed with smooth normals, and rendered to PNG by vornix-render;
# each step is a process of its own, and its wall time and peak memory are printed.
#   bench/scale.sh [BUILD_DIR [TRIANGLES]]   (a build with -DVORNIX_BUILD_BENCH=ON; default
#                                             build/bench and 30000000)
# Needs about 6 GB of memory and 1.5 GB of disk in $TMPDIR; the picture is left in
# BUILD_DIR/scale-torus.png.
set -euo pipefail
build=${1:-build/bench}
triangles=${2:-30000000}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a step under /usr/bin/time -v; prints its name, wall time and peak resident memory, and
# what the step printed itself.
step() {
    local name=$1
    shift
    if ! /usr/bin/time -v -o "$work/time" "$@" > "$work/out" 2> "$work/err"; then
        cat "$work/err" >&2
        echo "$name: failed" >&2
        exit 1
    fi
    awk -v name="$name" '
        /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i] }
        /Maximum resident set size/ { kib = $NF }
        END { printf "%-28s %8.1f s  peak %7.0f MiB\n", name, s, kib / 1024 }' "$work/time"
    sed 's/^/    /' "$work/out" "$work/err"
}

step "generate (vornix-make-mesh)" "$bin/vornix-make-mesh" "$triangles" "$work/mesh.stl" torus
ls -l "$work/mesh.stl" | awk '{ printf "    %.2f GB\n", $5 / 1e9 }'
step "read (state 0)" "$bin/vornix-bench-peers" --run vornix read "$work/mesh.stl"
step "read + smooth normals" "$bin/vornix-bench-peers" --run vornix read,normals "$work/mesh.stl"
step "render (vornix-render)" "$bin/vornix-render" "$work/mesh.stl" -o "$build/scale-torus.png" --size 1280x960 \
    --normals smooth -q --report-memory
echo "picture: $build/scale-torus.png"
