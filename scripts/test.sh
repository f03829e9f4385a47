#!/usr/bin/env bash
# Sets up (with the test tools: GoogleTest, Google Benchmark, OpenCV), builds everything and
# runs every test: plain (build/), ASAN+UBSAN (build-asan/), and the
# tests labelled tsan under ThreadSanitizer (build-tsan/). Non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh --test
# Only the live view's browser test needs a browser; without one it is skipped.
if ! command -v chromium >/dev/null && [ "$(id -u)" -eq 0 ]; then
    (export DEBIAN_FRONTEND=noninteractive; apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends chromium fonts-dejavu-core) ||
        echo "test: chromium could not be installed; the browser test will be skipped" >&2
fi

build_jobs=${KORVANE_BUILD_JOBS:-$(nproc)}
# Most tests spend their time waiting on simulated cameras, so run more than there are cores.
test_jobs=${KORVANE_TEST_JOBS:-8}
# Only so that a hung test fails instead of stalling CI; no test should come near it.
test_timeout=${KORVANE_TEST_TIMEOUT:-600}
failed=()
start=$SECONDS
# What ThreadSanitizer cannot see into (a system library built without it).
tsan_suppressions="$PWD/tests/tsan.supp"

stage() { echo; echo "=== $* ($((SECONDS - start)) s)"; }

stage "build"
cmake -S . -B build -DKORVANE_REQUIRE_TEST_TOOLS=ON
cmake --build build -j"$build_jobs"
stage "tests"
(cd build && ctest -j"$test_jobs" --timeout "$test_timeout" --output-on-failure) || failed+=("tests")

stage "ASAN+UBSAN build"
cmake -S . -B build-asan -DKORVANE_SANITIZE=address -DKORVANE_REQUIRE_TEST_TOOLS=ON
cmake --build build-asan -j"$build_jobs"
stage "ASAN+UBSAN tests"
(cd build-asan &&
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j"$test_jobs" --timeout "$test_timeout" --output-on-failure) || failed+=("ASAN+UBSAN tests")

stage "TSAN build"
cmake -S . -B build-tsan -DKORVANE_SANITIZE=thread -DKORVANE_REQUIRE_TEST_TOOLS=ON
cmake --build build-tsan -j"$build_jobs" --target tsan-tests
stage "TSAN tests (label tsan)"
(cd build-tsan &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$tsan_suppressions" \
    ctest -L tsan -j"$test_jobs" --timeout "$test_timeout" --output-on-failure) || failed+=("TSAN tests")

stage "done"
if [ ${#failed[@]} -ne 0 ]; then
    echo "test: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "test: all passed"
