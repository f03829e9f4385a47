#!/usr/bin/env bash
# Runs the performance benchmarks once and writes README.md's "Performance"
# section from that run: the Bayer conversion against OpenCV and against the
# copy floor, the border cost, and the end-to-end stream through the driver.
# Every figure in the section comes from this one run; the raw outputs are
# kept next to the build (bench-readme-*.json, bench-readme-*.txt).
#
#   scripts/bench-readme.sh [--no-write] [--from PREFIX]
#
# --from PREFIX writes the section from the outputs of an earlier run
# (PREFIX as in build-rel/bench-readme-20260101T000000Z) instead of running.
#
# Environment:
#   KORVANE_BENCH_BUILD    build directory (default build-rel, Release)
#   KORVANE_BENCH_CORES    cores for the stream run, a taskset list (default 0-3)
#   KORVANE_BENCH_BASELINE a korvane-bench built from an earlier commit; its
#                          one-thread stream is run the same way, as "before"
#   KORVANE_BENCH_BASELINE_NAME  how to name that build (default "baseline")
#   KORVANE_BENCH_LOAD     a sentence on what else ran (default: none given)
#   KORVANE_BUILD_JOBS     build jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."

write=1
from=""
while [ $# -gt 0 ]; do
    case "$1" in
    --no-write) write=0 ;;
    --from)
        [ $# -ge 2 ] || { echo "bench-readme.sh: --from needs a prefix" >&2; exit 2; }
        from=$2
        shift
        ;;
    *) echo "bench-readme.sh: unknown argument '$1' (--no-write, --from PREFIX)" >&2; exit 2 ;;
    esac
    shift
done
if [ -n "$from" ] && [ ! -f "$from-demosaic.json" ]; then
    echo "bench-readme.sh: no $from-demosaic.json" >&2
    exit 2
fi
command -v python3 > /dev/null || { echo "bench-readme.sh: needs python3" >&2; exit 2; }
command -v taskset > /dev/null || { echo "bench-readme.sh: needs taskset (util-linux)" >&2; exit 2; }

build=${KORVANE_BENCH_BUILD:-build-rel}
cores=${KORVANE_BENCH_CORES:-0-3}
jobs=${KORVANE_BUILD_JOBS:-4}
baseline=${KORVANE_BENCH_BASELINE:-}
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "bench-readme.sh: KORVANE_BENCH_BASELINE '$baseline' is not an executable" >&2
    exit 2
fi

if [ -n "$from" ]; then
    out=$from
    load_start=$(cat "$out-load-start" 2> /dev/null || echo "?")
    load_end=$(cat "$out-load-end" 2> /dev/null || echo "?")
    baseline_json=""
    [ -f "$out-baseline-1.json" ] && baseline_json="$out"
else
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target korvane-bench -j"$jobs" > /dev/null
bench="$build/bin/korvane-bench"
stamp=$(date -u +%Y%m%dT%H%M%SZ)
out="$build/bench-readme-$stamp"

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "bench-readme.sh: conversion benchmarks (all cores) ..." >&2
"$bench" --benchmark_filter='^demosaic_' --benchmark_out="$out-demosaic.json" \
    --benchmark_out_format=json > "$out-demosaic.txt" 2>&1
# The stream: this build's windows (raw, one thread, automatic), and, taking
# turns process by process so that load changes fall on both, the frame-path
# stream benchmark of this build (automatic threads, the default) and of the
# baseline build (the same benchmark, as it stood there).
echo "bench-readme.sh: stream benchmarks (cores $cores) ..." >&2
taskset -c "$cores" "$bench" --benchmark_filter='^BM_conversionStream' --benchmark_out="$out-stream.json" \
    --benchmark_out_format=json > "$out-stream.txt" 2>&1
baseline_json=""
if [ -n "$baseline" ]; then
    for round in 1 2 3; do
        for side in baseline ours; do
            exe=$baseline
            [ "$side" = ours ] && exe=$bench
            taskset -c "$cores" "$exe" --benchmark_filter='^BM_simStream_bayer8_5MP_rgb1' \
                --benchmark_repetitions=3 --benchmark_out="$out-$side-$round.json" --benchmark_out_format=json \
                > "$out-$side-$round.txt" 2>&1
        done
    done
    baseline_json="$out"
fi
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$load_start" > "$out-load-start"
echo "$load_end" > "$out-load-end"
fi

python3 - "$out" "$write" "$load_start" "$load_end" "$cores" "$baseline_json" \
    "${KORVANE_BENCH_BASELINE_NAME:-baseline}" "${KORVANE_BENCH_LOAD:-}" << 'PY'
import json, re, subprocess, sys, platform, os

out, write, load_start, load_end, cores, baseline_json, baseline_name, load_note = sys.argv[1:9]
demo = json.load(open(out + "-demosaic.json"))
stream = json.load(open(out + "-stream.json"))

def benches(doc):
    return {b["name"].split("/iterations")[0].split("/repeats")[0]: b for b in doc["benchmarks"]}

d = benches(demo)
s = benches(stream)
ctx = demo["context"]

def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown CPU"

def gcc_version():
    try:
        return subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except Exception:
        return "unknown compiler"

def opencv_version():
    try:
        return subprocess.run(["pkg-config", "--modversion", "opencv4"], capture_output=True, text=True).stdout.strip()
    except Exception:
        return ""

def get(prefix, key):
    b = d.get(prefix)
    return None if b is None or b.get("error_occurred") else b.get(key)

many = None
for name in d:
    m = re.search(r"_(\d+)threads$", name)
    if m:
        many = int(m.group(1))
        break

missed = []

kinds = {"demosaic_vs_opencv": "ratio", "demosaic_vs_copy": "floor", "demosaic_borders": "borders"}

def ratio_cell(name, goal):
    r = get(name, "ratio")
    if r is None:
        return "n/a"
    if r > goal:
        kind, case = name.split("/", 1)
        missed.append("%s %s" % (kinds.get(kind, kind), case))
    return "%.2f (%.2f-%.2f)%s" % (r, get(name, "ratio_min"), get(name, "ratio_max"), "" if r <= goal else " **missed**")

def ms(name, key):
    v = get(name, key)
    return "n/a" if v is None else "%.3f" % v

lines = []
w = lines.append
w("## Performance")
w("")
w("<!-- Written by scripts/bench-readme.sh from one run; edit the script, not this section. -->")
w("Generated by `scripts/bench-readme.sh` from one run on %s UTC: %s, %d logical CPUs (%s), %s%s." % (
    ctx.get("date", "")[:16].replace("T", " "), cpu_model(), ctx.get("num_cpus", os.cpu_count()),
    "AVX2 kernel" if "avx2" in open("/proc/cpuinfo").read() else "portable kernel", gcc_version(),
    (", OpenCV " + opencv_version()) if opencv_version() else ""))
w("Load average (1, 5, 15 min) %s at the start, %s at the end%s." % (
    load_start, load_end, ("; " + load_note) if load_note else ""))
w("")
w("`PvUtilityColorInterpolate` runs an AVX2 kernel when the CPU has it (checked at run time; a portable")
w("kernel otherwise) and gives exactly the values of the scalar reference kept in the library")
w("(`tests/demosaic` compares them, and compares the interior with OpenCV's bilinear result: within 1,")
w("since we truncate each average where OpenCV rounds). The driver converts through")
w("`PvUtilityColorInterpolateThreads` with the threads `KV_CONVERT_THREADS` asks for; rows go out in")
w("small blocks to a persistent pool as its threads free up, with the same bytes for any thread count.")
w("A row's middle vectors start where their stores are aligned, and 16-bit rows whose samples are all")
w("below 2^14 (cameras of up to 14 bits, checked as the rows are read) use plain sums instead of")
w("averages with corrections; the bytes are the same either way.")
w("")
w("Method: ours (`PvUtilityColorInterpolateThreads`, which the driver calls) and the other side run")
w("alternately, repetition by repetition, on the same buffers (41 pairs, each timing over about 1.5 ms")
w("of frames, the order swapped every pair); a figure is the median of the per-pair ratios, with their")
w("range in parentheses, so load from elsewhere falls on both sides alike. Warm: one frame again and")
w("again; cold: rotating through frames that together exceed twice the last-level cache. OpenCV runs")
w("`cvtColor(COLOR_BayerBG2RGB)` (its bilinear conversion) with `cv::setNumThreads` set to the same count.")
w("")
w("### Bayer conversion against OpenCV (ratio = ours / OpenCV; goal <= 0.80)")
w("")
w("| Case | ours, 1 thread (ms) | OpenCV (ms) | ratio | ours, %d threads (ms) | OpenCV (ms) | ratio |" % (many or 0))
w("|---|---|---|---|---|---|---|")
for size in ["2448x2048", "640x480"]:
    for depth in ["bayer8", "bayer16"]:
        for cold in ["", "_cold"]:
            for layout in ["rgb1", "rgb2", "rgb3"]:
                base = "demosaic_vs_opencv/%s_%s_%s%s_" % (depth, layout, size, cold)
                one, n = base + "1thread", base + "%dthreads" % (many or 0)
                w("| %s %s to %s%s | %s | %s | %s | %s | %s | %s |" % (
                    depth.capitalize(), size.replace("x", " x "), layout.upper(), " cold" if cold else "",
                    ms(one, "ours_ms"), ms(one, "opencv_ms"), ratio_cell(one, 0.8),
                    ms(n, "ours_ms"), ms(n, "opencv_ms"), ratio_cell(n, 0.8)))
w("")
w("### Against the copy floor (goal: conversion time <= 1.30 x the copy)")
w("")
w("The floor is memcpy-class code moving the same bytes in the same run: read the W x H mosaic once and")
w("write it three times over the output (3 x W x H elements), in 64-byte blocks, one thread and %d" % (many or 0))
w("threads (each its share of the blocks). Bytes per second count what is read plus what is written.")
w("")
w("| Case | 1 thread: conversion / copy | conversion, copy GB/s | %d threads: conversion / copy | conversion, copy GB/s |" % (many or 0))
w("|---|---|---|---|---|")
for depth in ["bayer8", "bayer16"]:
    for cold in ["", "_cold"]:
        for layout in ["rgb1", "rgb2", "rgb3"]:
            base = "demosaic_vs_copy/%s_%s_2448x2048%s_" % (depth, layout, cold)
            one, n = base + "1thread", base + "%dthreads" % (many or 0)
            def gbs(name):
                c, p = get(name, "conversion_GBps"), get(name, "copy_GBps")
                return "n/a" if c is None else "%.1f, %.1f" % (c, p)
            w("| %s to %s%s | %s | %s | %s | %s |" % (depth.capitalize(), layout.upper(), " cold" if cold else "",
                                                   ratio_cell(one, 1.3), gbs(one), ratio_cell(n, 1.3), gbs(n)))
w("")
w("### Borders (goal: a border pixel costs no more than an interior one)")
w("")
w("Paired: the whole conversion against the interior alone (border rows and columns left out); the")
w("difference per border pixel over the interior's time per pixel, one thread, warm. The narrow frame")
w("makes the border columns 3 % of the pixels. The border rows go through vector code like the")
w("interior; the two border pixels of an interior row copy six samples found through offsets worked")
w("out once per frame, all six read before any is stored. That is about a dozen cycles a row, one")
w("to two and a half nanoseconds per border pixel: still several interior pixels' worth, since an")
w("interior pixel is a fraction of a nanosecond and a row has only two border pixels to share its")
w("fixed cost. On the large frames the difference is within the noise of the whole.")
w("")
w("| Case | border / interior per pixel | border ns/pixel | interior ns/pixel |")
w("|---|---|---|---|")
for size in ["2448x2048", "640x480", "66x2048"]:
    for depth in ["bayer8", "bayer16"]:
        for layout in ["rgb1", "rgb3"]:
            name = "demosaic_borders/%s_%s_%s_1thread" % (depth, layout, size)
            bn, inn = get(name, "border_ns"), get(name, "interior_ns")
            w("| %s %s to %s | %s | %s | %s |" % (depth.capitalize(), size.replace("x", " x "), layout.upper(),
                                            ratio_cell(name, 1.0), "n/a" if bn is None else "%.3f" % bn,
                                            "n/a" if inn is None else "%.3f" % inn))
w("")
w("### Stream through the driver")
w("")
st = s.get("BM_conversionStream_bayer8_5MP_rgb1")
def stream_fps(side):
    vals = []
    for r in (1, 2, 3):
        try:
            doc = json.load(open("%s-%s-%d.json" % (baseline_json, side, r)))
        except (OSError, ValueError):
            continue
        vals += [b["fps"] for b in doc["benchmarks"] if b.get("run_type") == "iteration" and "fps" in b]
    vals.sort()
    return (vals[len(vals) // 2], vals[0], vals[-1], len(vals)) if vals else None

base_fps = ours_fps = None
if baseline_json:
    base_fps, ours_fps = stream_fps("baseline"), stream_fps("ours")
w("A simulated 2448 x 2048 Bayer8 camera with `fast=1` (a frame as soon as a buffer is queued), four")
w("frame buffers, through `korvaneConfig` and the frame callback to a plug-in that counts frames; the")
w("process restricted to cores %s (`taskset`). The settings take turns in windows of 0.25 s (7 rounds);" % cores)
w("figures are the medians over the windows (short windows: on a loaded machine the three can swap")
w("places; the comparison with the earlier build below is the one the goal is judged by).")
w("")
if st and not st.get("error_occurred"):
    raw, one, auto, threads = st["raw_fps"], st["one_thread_fps"], st["auto_fps"], int(st["auto_threads"])
    w("| Setting | frames/s | of the raw rate |")
    w("|---|---|---|")
    w("| raw mosaic (`KV_BAYER_CONVERT` 0): the camera's own rate | %.0f | 1.00 |" % raw)
    w("| RGB1, `KV_CONVERT_THREADS` 1 | %.0f | %.2f |" % (one, one / raw))
    w("| RGB1, `KV_CONVERT_THREADS` 0 (automatic: %d threads) | %.0f | %.2f |" % (threads, auto, auto / raw))
    if base_fps and ours_fps:
        w("")
        w("Against %s: the frame-path benchmark `BM_simStream_bayer8_5MP_rgb1` (the same camera, each" % baseline_name)
        w("frame waited for by the plug-in), that build's and this one's taking turns, 3 processes each, 3")
        w("repetitions per process; median (range) of the 9:")
        w("")
        w("| Build | frames/s | of the raw rate above |")
        w("|---|---|---|")
        w("| %s (conversion on the frame thread) | %.0f (%.0f-%.0f) | %.2f |" % (
            baseline_name, base_fps[0], base_fps[1], base_fps[2], base_fps[0] / raw))
        w("| this build (`KV_CONVERT_THREADS` 0, automatic) | %.0f (%.0f-%.0f) | %.2f |" % (
            ours_fps[0], ours_fps[1], ours_fps[2], ours_fps[0] / raw))
        gain = ours_fps[0] / base_fps[0]
        w("")
        w("This build delivers %.2f x the frames/s of %s (goal: at least 2 x)%s." % (
            gain, baseline_name, "" if gain >= 2 else " **missed**"))
        if gain < 2:
            missed.append("stream: %.2f x %s" % (gain, baseline_name))
else:
    w("(the stream benchmark did not run)")
w("")
w("Images that need no conversion reach the plug-ins in the very buffer the camera filled")
w("(`tests/driver-frame` asserts it); a converted frame costs one conversion pass into a pool array.")
w("")
w("Reproduce: `scripts/bench-readme.sh` (builds `build-rel/` in Release and rewrites this section;")
w("`--no-write` only prints it). Raw outputs, kept in the build directory: `build-rel/%s-*`." % os.path.basename(out))
w("`scripts/bench-beside-build.sh [N]` repeats the run N times beside a full build of the project and")
w("lists what each missed.")
if missed:
    w("")
    w("Goals missed in this run: %s." % "; ".join(missed))
section = "\n".join(lines) + "\n"

print(section)
if write == "1":
    readme = open("README.md").read()
    start = readme.index("## Performance")
    nxt = readme.find("\n## ", start + 1)
    end = len(readme) if nxt < 0 else nxt + 1
    open("README.md", "w").write(readme[:start] + section + ("\n" if nxt >= 0 else "") + readme[end:])
    print("bench-readme.sh: README.md's Performance section rewritten", file=sys.stderr)
PY
