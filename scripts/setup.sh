#!/usr/bin/env bash
# Installs what a fresh Debian 12 lacks to build the project.
#   scripts/setup.sh --run     what the first job needs (run.sh): the IOC shell, its libraries, plug-ins
#   scripts/setup.sh [--test]  that and what the tests and benchmarks need (test.sh)
# As root: apt-get update + install of the missing packages, output in build/setup.log.
# Otherwise: names them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

# The IOC shell with its GigE Vision backend (aravis), the TIFF plug-in and the live view.
run_packages=(build-essential cmake pkg-config libreadline-dev libtiff-dev
              libaravis-dev aravis-tools aravis-tools-cli libusb-1.0-0-dev zlib1g-dev iproute2
              libcpp-httplib-dev libturbojpeg0-dev)
# The tests (nftables for the lossy-link ones), korvane-bench and its OpenCV comparisons.
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev libopencv-dev nftables)

case "${1:---test}" in
    --run) packages=("${run_packages[@]}") ;;
    --test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: scripts/setup.sh [--run | --test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing: ${missing[*]}" >&2
    echo "setup: install them as root: apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

mkdir -p build
log=build/setup.log
echo "setup: installing ${missing[*]} (log: $log)"
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "setup: FAILED; the whole output is in $log" >&2
    exit 1
fi
