#!/usr/bin/env bash
# Runs scripts/bench-readme.sh N times (default 3) with --no-write while a
# full build of the project runs beside it, again and again, in a scratch
# directory, and prints each run's raw-output prefix and the goals it
# missed. Write the README from one of them afterwards with
# `scripts/bench-readme.sh --from PREFIX`.
#
#   scripts/bench-beside-build.sh [N]
#
# Environment: KORVANE_BESIDE_JOBS, the build's jobs (default: every CPU),
# and those of bench-readme.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
case "$runs" in
'' | *[!0-9]* | 0)
    echo "bench-beside-build.sh: N must be a whole number from 1 (got '$runs')" >&2
    exit 2
    ;;
esac
jobs=${KORVANE_BESIDE_JOBS:-$(nproc)}
scratch=$(mktemp -d)

# The build loop leads its own process group, so that stopping it stops the
# compilers it started too.
setsid -w bash -c '
    while :; do
        rm -rf "$1/build"
        cmake -S . -B "$1/build" > /dev/null 2>&1 || true
        cmake --build "$1/build" -j"$2" > /dev/null 2>&1 || true
    done' beside-build "$scratch" "$jobs" &
builder=$!
cleanup() {
    kill -TERM -- "-$builder" 2> /dev/null || true
    wait "$builder" 2> /dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
sleep 15  # let the build get going before the first run

export KORVANE_BENCH_LOAD="${KORVANE_BENCH_LOAD:-a full build of the project (-j$jobs) running beside it, started again whenever it finished}"
for r in $(seq 1 "$runs"); do
    scripts/bench-readme.sh --no-write > "$scratch/run.md"
    prefix=$(sed -n 's/.*Raw outputs, kept in the build directory: `\(.*\)-\*`.*/\1/p' "$scratch/run.md")
    missed=$(sed -n 's/^Goals missed in this run: //p' "$scratch/run.md")
    echo "run $r of $runs: $prefix"
    echo "  load: $(cat "$prefix-load-start" 2> /dev/null) at the start, $(cat "$prefix-load-end" 2> /dev/null) at the end"
    echo "  missed: ${missed:-none}"
done
