#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent.
#   scripts/setup.sh            build, tests and the demo
#   scripts/setup.sh --bench    also what the benchmarks compare against (Debian's packages, and
#                               three.js from the npm registry into build/peers/node)
#   scripts/setup.sh --fuzz     also clang and libFuzzer for the readers' fuzzing harnesses
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  build-essential cmake ninja-build pkg-config
  libtbb-dev                      # oneTBB: parallel preparation of cached normals
  googletest libgtest-dev libgmock-dev  # tests
  libpng-dev                      # PNG images: the renderer's output and textures
  libjpeg62-turbo-dev             # JPEG textures
  libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri  # headless OpenGL
  libassimp-dev                   # OBJ and PLY reading
  lib3mf-dev libzip-dev           # 3MF: lib3mf writes, libzip reads the package
  libexpat1-dev                   # 3MF reading: the XML of the package
  libisal-dev                     # 3MF reading: inflating the package's parts (ISA-L)
  libcli11-dev                    # command-line parsing of the tools
  libglfw3-dev libimgui-dev       # the viewer's window, its context and its panels
  libmeshoptimizer-dev            # the viewer's simplified stand-in while the camera moves
  xvfb xdotool x11-apps           # the window tests: a virtual display, input, and xwd
  python3-dev pybind11-dev        # the Python module, built for Debian's /usr/bin/python3
  python3-numpy python3-pytest    # its arrays and its tests
  python3-distributed python3-tqdm  # collections on a Dask cluster, with a progress bar
  doxygen                         # the API reference (scripts/docs.sh)
)
bench_packages=(
  libbenchmark-dev                # Google Benchmark
  libopenmesh-dev                 # reference reader in the comparison benchmark
  time                            # wall time and peak memory of whole programs
  gnuplot-nox                     # the chart of the comparison with other libraries
  nodejs                          # three.js, run by the comparison with other libraries
)
# three.js, pinned: STLLoader, mergeVertices and toCreasedNormals for the comparison.
three_version=0.187.0
fuzz_packages=(
  clang-14 libclang-rt-14-dev     # libFuzzer and the sanitizers' runtimes for clang
)

bench=false
for option in "$@"; do
  case "$option" in
    --bench)
      bench=true
      packages+=("${bench_packages[@]}")
      # Debian's npm, unless a Node.js build that carries its own npm is installed.
      command -v npm > /dev/null || packages+=(npm)
      ;;
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    *) echo "setup.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$bench" = true ]; then
  peers=build/peers/node
  cd "$(dirname "$0")/.."
  if [ "$(node -e "try{console.log(require('./$peers/node_modules/three/package.json').version)}catch(e){}")" != "$three_version" ]; then
    mkdir -p "$peers"
    npm install --prefix "$peers" --no-audit --no-fund --loglevel=error "three@$three_version"
  fi
fi
