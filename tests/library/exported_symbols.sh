#!/usr/bin/env bash
# The library exports exactly its own API: every defined dynamic symbol lies in
# Vornix::Rendering or a namespace nested in it (vtables and type information of its
# classes included).
set -euo pipefail
library="$1"
symbols=$(nm -DC --defined-only "$library" | cut -d' ' -f3-)
if [ -z "$symbols" ]; then
    echo "no exported symbols in $library" >&2
    exit 1
fi
strays=$(echo "$symbols" | grep -vE '^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?Vornix::Rendering::' || true)
if [ -n "$strays" ]; then
    echo "symbols outside Vornix::Rendering exported by $library:" >&2
    echo "$strays" >&2
    exit 1
fi
echo "$(echo "$symbols" | wc -l) exported symbols, all in Vornix::Rendering"
