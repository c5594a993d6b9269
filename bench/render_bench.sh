#!/usr/bin/env bash
# The whole road from a file to a picture: vornix-render on generated meshes of 1 and 10
# million triangles at 1280x960, wall time and peak memory of the process.
#   bench/render_bench.sh BUILD_DIR   (a build with -DVORNIX_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for triangles in 1000000 10000000; do
    "$build/bin/vornix-make-mesh" "$triangles" "$work/mesh.stl" > /dev/null
    for normals in smooth cached flat; do
        /usr/bin/time -f "$triangles triangles, $normals normals: %e s, peak %M KiB" \
            "$build/bin/vornix-render" "$work/mesh.stl" -o "$work/picture.png" --size 1280x960 --normals "$normals" -q
    done
done
