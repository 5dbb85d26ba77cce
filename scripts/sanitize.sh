#!/usr/bin/env bash
# Builds the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (GCC) and runs
# it, then builds the libFuzzer targets in fuzz/ (clang) and runs each for FUZZ_SECONDS (30), with
# the inputs that once failed. Takes about half an hour on two cores: not part of test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
# clang with its sanitizer and libFuzzer runtimes.
missing=()
for p in clang libclang-rt-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}. Run this script as root to install them." >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

asan=${ASAN_BUILD_DIR:-build-asan}
fuzz=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
# The HEVC encoder keeps some of its state until the process ends; any other leak fails the run.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-suppressions.txt:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== The test suite under AddressSanitizer and UndefinedBehaviorSanitizer ($asan)"
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_BUILD_TESTS=ON \
    -DTAMSEL_BUILD_GUI=OFF -DSANITIZE=address,undefined
cmake --build "$asan" -j"$jobs"
ctest --test-dir "$asan" --output-on-failure -j"$jobs" --timeout 900

echo "== The fuzz targets, $seconds s each ($fuzz)"
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_GUI=OFF -DSANITIZE=address,undefined -DTAMSEL_FUZZ=ON \
    -DTAMSEL_FUZZ_SECONDS="$seconds"
cmake --build "$fuzz" -j"$jobs"
ctest --test-dir "$fuzz" --output-on-failure -R '^fuzz\.' --timeout 900
