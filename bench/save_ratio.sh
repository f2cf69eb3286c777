#!/bin/bash
# An unchanged save against bare iniparser (load and free of the same
# file), measured in RUNS separate runs of tarmel_bench, the two benchmarks
# side by side in each; prints each run's times and ratio, then the median
# ratio and its spread (lowest and highest).
#   tests/sandbox/run.sh bench/save_ratio.sh build [RUNS]
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
runs=${2:-5}
ratios=()
for r in $(seq "$runs"); do
    out=$("$build/bench/tarmel_bench" --benchmark_filter='^BM_files_unchanged_save$|^BM_files_bare_iniparser_load_free$' \
        --benchmark_format=csv 2>/dev/null)
    save=$(echo "$out" | awk -F, '$1 ~ /"BM_files_unchanged_save"/ {print $3}')
    bare=$(echo "$out" | awk -F, '$1 ~ /"BM_files_bare_iniparser_load_free"/ {print $3}')
    ratio=$(awk -v a="$save" -v b="$bare" 'BEGIN {printf "%.3f", a / b}')
    printf 'run %d: unchanged save %.1f us, bare iniparser %.1f us, ratio %s\n' "$r" \
        "$(awk -v a="$save" 'BEGIN {print a / 1000}')" "$(awk -v b="$bare" 'BEGIN {print b / 1000}')" "$ratio"
    ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR]=$1} END {
    printf "ratio over %d runs: median %.2f, lowest %.2f, highest %.2f\n", NR, v[int((NR+1)/2)], v[1], v[NR] }'
