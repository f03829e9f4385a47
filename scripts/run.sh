#!/usr/bin/env bash
# Sets up, builds into build/ and runs the IOC shell on the simulated-camera IOC.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"

exec build/bin/korvane-ioc iocBoot/iocKorvaneSim/st.cmd
