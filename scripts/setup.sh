#!/usr/bin/env bash
# Installs what a fresh Debian 12 lacks to build and test the project.
# As root: apt-get update + install of the missing packages. Otherwise: names them and stops.
set -euo pipefail

packages=(build-essential cmake libgtest-dev libgmock-dev googletest libbenchmark-dev
          libreadline-dev libtiff-dev libopencv-dev pkg-config
          libaravis-dev aravis-tools aravis-tools-cli libusb-1.0-0-dev zlib1g-dev iproute2 nftables)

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

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
