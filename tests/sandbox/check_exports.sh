#!/bin/bash
# Every dynamic symbol that a library defines must be declared in its public
# header (functions and data marked TARMEL_API / TARMELSVC_API) and carry the
# library's version node.
# Usage: check_exports.sh LIBRARY HEADER NODE
lib="$1"; header="$2"; node="$3"
bad=0
count=0
while read -r sym; do
    name="${sym%%@*}"
    case "$sym" in
        *@@"$node") ;;
        *) echo "exported without version node $node: $sym"; bad=1 ;;
    esac
    if ! grep -Eq "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)" "$header"; then
        echo "exported but not in the public header: $name"
        bad=1
    fi
    count=$((count + 1))
done < <(nm -D --defined-only --with-symbol-versions "$lib" | awk '$2 != "A" {print $3}' | grep -v '^_' | sort -u)
if [ "$count" -eq 0 ]; then
    echo "no exported names found in $lib"
    bad=1
fi
exit $bad
