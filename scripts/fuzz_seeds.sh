#!/usr/bin/env bash
# Sorts test files into seed folders, one per fuzzing harness, named by content hash.
#   scripts/fuzz_seeds.sh <folder of test files> <seeds folder>
# An OBJ seed is the OBJ with its material library named m.mtl, then the harness's marker
# line, then the first .mtl beside it. Files over 64 KB are left out: they slow the fuzzer
# more than they add.
set -euo pipefail
from=$1
to=$2
marker='#--- m.mtl ---'
for h in stl_binary stl_ascii obj ply threemf png jpeg; do mkdir -p "$to/$h"; done

add() {  # add <harness> <file>
    local sum
    [ "$(stat -c %s "$2")" -le 65536 ] || return 0
    sum=$(md5sum <"$2" | cut -c1-16)
    cp "$2" "$to/$1/$sum"
}

while IFS= read -r -d '' f; do
    magic=$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')
    case "$f" in
        *.stl | *.STL)
            if head -c 64 "$f" | tr -d ' \t\r\n' | grep -qi '^solid'; then add stl_ascii "$f"; else add stl_binary "$f"; fi ;;
        *.obj)
            tmp=$(mktemp)
            sed 's/^[[:space:]]*mtllib .*/mtllib m.mtl/' "$f" >"$tmp"
            mtl=$(find "$(dirname "$f")" -maxdepth 1 -name '*.mtl' | sort | head -n 1)
            if [ -n "$mtl" ]; then printf '\n%s\n' "$marker" >>"$tmp" && cat "$mtl" >>"$tmp"; fi
            add obj "$tmp"
            rm -f "$tmp" ;;
        *.ply) add ply "$f" ;;
        *.3mf) add threemf "$f" ;;
        *)
            case "$magic" in
                89504e47*) add png "$f" ;;
                ffd8ff*) add jpeg "$f" ;;
            esac ;;
    esac
done < <(find "$from" -type f -print0)
# The images the tests compare with are PNG seeds too.
for f in tests/tools/data/*.png tests/renderer_opengl/data/*.png; do [ -f "$f" ] && add png "$f"; done
for h in stl_binary stl_ascii obj ply threemf png jpeg; do
    echo "seeds for $h: $(find "$to/$h" -type f | wc -l)"
done
