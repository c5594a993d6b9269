#!/usr/bin/env bash
# Builds the API reference from the public headers with Doxygen: build/docs/html/index.html.
# The headers' own comments are the text (docs/api/comments_filter.pl says how they are read).
# Fails on every warning, about the library's headers (include/vornix/rendering) and the
# components' (platform/*/include) alike: an undocumented public name is an error.
#   scripts/docs.sh [output folder, default build/docs]
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-build/docs}
command -v doxygen > /dev/null || { echo "docs.sh: doxygen is missing (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$output"
warnings="$output/warnings.txt"
version=$(sed -n 's/^project(Vornix.Rendering.KStlBase VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
{
    cat docs/api/Doxyfile
    echo "PROJECT_NUMBER = $version"
    echo "OUTPUT_DIRECTORY = $output"
    echo "WARN_LOGFILE = $warnings"
    echo "INPUT_FILTER = \"perl $(pwd)/docs/api/comments_filter.pl\""
} | doxygen - > "$output/doxygen.log"
# Doxygen cannot place a specialisation of std::hash in its scope; nothing is lost by it.
grep -v 'Internal inconsistency: scope for class std::hash<' "$warnings" > "$output/errors.txt" || true
if [ -s "$output/errors.txt" ]; then
    echo "docs.sh: $(wc -l < "$output/errors.txt") Doxygen warnings ($output/errors.txt):" >&2
    head -n 40 "$output/errors.txt" >&2
    exit 1
fi
echo "API reference in $output/html/index.html"
