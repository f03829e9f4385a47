#!/usr/bin/env bash
# Sets up, builds the IOC shell into build/ (only what the first job needs; test.sh builds
# the rest) and runs it on the simulated-camera IOC. The build's output goes to build/run.log.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh --run

jobs=${KORVANE_BUILD_JOBS:-$(nproc)}
log=build/run.log
mkdir -p build
start=$SECONDS
what="run: building the IOC shell into build/ (log: $log)"

build() { cmake -S . -B build && cmake --build build -j"$jobs" --target korvane-ioc; }
if [ -t 1 ]; then
    # One line, rewritten with the build's own percentage while the build runs.
    (while :; do
        percent=$(tail -n 40 "$log" 2>/dev/null | grep -o '^\[ *[0-9]*%\]' | tail -n 1 | tr -dc 0-9 || true)
        printf '\r%s %s%%' "$what" "${percent:-0}"
        sleep 0.5
    done) &
    watcher=$!
    trap 'kill "$watcher" 2>/dev/null || true' EXIT
    ok=true
    build >"$log" 2>&1 || ok=false
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    trap - EXIT
    printf '\r\033[K%s ...' "$what"
else
    printf '%s ...' "$what"
    ok=true
    build >"$log" 2>&1 || ok=false
fi
if ! $ok; then
    echo " FAILED; its last lines:"
    tail -n 15 "$log"
    echo "run: the build failed; its whole output is in $log" >&2
    exit 1
fi
echo " done in $((SECONDS - start)) s"

exec build/bin/korvane-ioc iocBoot/iocKorvaneSim/st.cmd
