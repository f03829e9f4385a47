#!/usr/bin/env bash
# Usage: scripts/fake-gige-features.sh [COMMAND ...]
# Runs build/bin/korvane-ioc on port GIGE1 against the aravis fake GigE Vision camera given
# tests/gige/featureFakeExtras.xml (features the driver has no name for), then the IOC shell
# COMMANDs given (each one argument; by default `featureList GIGE1`), and prints the session.
# As root: everything runs in a private network namespace made here (unshare -n) holding
# only lo, with the camera at 127.0.0.2; nothing leaves it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KORVANE_FAKE_GIGE_NAMESPACE:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "$0: needs root, for its private network namespace (unshare -n)" >&2; exit 1; }
    for tool in unshare ip python3 arv-fake-gv-camera-0.8; do
        command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
    done
    [ -x build/bin/korvane-ioc ] || { echo "$0: build/bin/korvane-ioc not built (cmake --build build)" >&2; exit 1; }
    exec env KORVANE_FAKE_GIGE_NAMESPACE=1 unshare -n "$0" "$@"
fi

# A namespace of our own holds lo alone: anything else, and nothing is sent.
links=$(ip -o link show | awk -F': ' '{print $2}')
if [ "$links" != lo ]; then
    echo "$0: not in a private network namespace (links: $(echo $links)); nothing done" >&2
    exit 1
fi
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

work=$(mktemp -d /tmp/korvane-fake-gige-XXXXXX)
fake=
finish() {
    if [ -n "$fake" ]; then
        kill "$fake" 2>/dev/null || true
        wait "$fake" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT

# The driver's description with the extra features, put together as the GigE tests do
# (gigenet::writeFeatureFakeXml): the extras' nodes before the end, their category in Root.
python3 - tests/gige/korvaneFakeCamera.xml tests/gige/featureFakeExtras.xml "$work/camera.xml" <<'EOF'
import sys
base = open(sys.argv[1]).read()
extras = open(sys.argv[2]).read()
nodes = extras[extras.index("<FeatureExtras>") + len("<FeatureExtras>"):extras.rindex("</FeatureExtras>")]
root_end = base.index("</Category>", base.index('<Category Name="Root"'))
base = base[:root_end] + "<pFeature>ExtraFeatures</pFeature>\n" + base[root_end:]
end = base.rindex("</RegisterDescription>")
open(sys.argv[3], "w").write(base[:end] + nodes + base[end:])
EOF

arv-fake-gv-camera-0.8 -i 127.0.0.2 -s 61 -g "$work/camera.xml" >/dev/null 2>&1 &
fake=$!
sleep 1
kill -0 "$fake" 2>/dev/null || { echo "$0: the fake camera did not start" >&2; fake=; exit 1; }

[ $# -gt 0 ] || set -- "featureList GIGE1"
{
    echo "pvapiBackend gige 127.0.0.2"
    echo "korvaneConfig GIGE1 61 0 0 0 0 4"
    for line in "$@"; do echo "$line"; done
    echo "exit"
} | build/bin/korvane-ioc
