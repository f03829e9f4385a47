#!/usr/bin/env bash
# Sets up, builds into build/ and runs the IOC shell on the simulated-camera IOC.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"

script=iocBoot/iocKorvaneSim/st.cmd
if [ -f "$script" ]; then
    exec build/bin/korvane-ioc "$script"
fi
echo "run: $script is not there yet; starting the shell without a script"
exec build/bin/korvane-ioc
