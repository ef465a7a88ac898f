#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build one after the other, each for a fixed number of inputs,
# starting from its seeds in fuzz/corpus/<Target>. New inputs go to a scratch folder; a
# finding stops the run and is kept in BUILD_DIR/fuzz-findings.
#   fuzz/run.sh BUILD_DIR [RUNS] [TARGET...]
# RUNS defaults to 1000000; with no TARGET every Fuzz* program of BUILD_DIR runs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [RUNS] [TARGET...]}" && pwd)"
runs="${2:-1000000}"
shift $(($# < 2 ? $# : 2))
targets=("$@")
if ((${#targets[@]} == 0)); then
    for exe in "$build"/fuzz/Fuzz*; do
        [ -f "$exe" ] && [ -x "$exe" ] && targets+=("$(basename "$exe")")
    done
fi
findings="$build/fuzz-findings"
mkdir -p "$findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target"
    start=$(date +%s.%N)
    log="$build/fuzz-$target.log"
    if ! "$build/fuzz/$target" -runs="$runs" -seed=1 -rss_limit_mb=4096 -timeout=60 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$scratch/$target" "$here/corpus/$target" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "$target: FAILED (see $log and $findings)"
        exit 1
    fi
    end=$(date +%s.%N)
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    awk -v t="$target" -v r="${done_runs:-?}" -v s="$start" -v e="$end" \
        'BEGIN { printf "%s: %s runs in %.1f s, no finding\n", t, r, e - s }'
done
