#!/bin/bash
# Every dynamic symbol that libtarmel.so defines must be declared in the
# public header (functions and data marked TARMEL_API).
lib="$1"; header="$2"
bad=0
while read -r sym; do
    if ! grep -Eq "(^|[^A-Za-z0-9_])${sym}([^A-Za-z0-9_]|$)" "$header"; then
        echo "exported but not in the public header: $sym"
        bad=1
    fi
done < <(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sort -u)
exit $bad
