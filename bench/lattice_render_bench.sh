#!/usr/bin/env bash
# The whole road from a 3MF beam lattice to a picture: vornix-render on a generated lattice of
# about 1 million beams (bench/lattice_mesh.h) at 1280x960, drawn as beams (the default for
# graphs with thickness) and, for comparison, as lines; wall time and peak memory of the process.
#   bench/lattice_render_bench.sh BUILD_DIR   (a build with -DVORNIX_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bin/vornix-make-lattice" 1000000 "$work/lattice.3mf"
for graphs in beams lines; do
    command="$build/bin/vornix-render $work/lattice.3mf -o $work/picture.png --size 1280x960 --graphs $graphs -q"
    echo "$command"
    /usr/bin/time -f "1 million beams as $graphs: %e s, peak %M KiB" $command
done
