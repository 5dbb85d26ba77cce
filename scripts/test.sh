#!/usr/bin/env bash
# Builds Tamsel with GCC, warnings as errors, and runs the whole test suite, with the formatting
# check, and makes the Debian packages of that build (scripts/package.sh); then builds the whole
# tree again with clang (the window included, warnings as errors) under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each fuzz target briefly
# (FUZZ_SECONDS, 10) with the inputs that once failed. ./scripts/sanitize.sh runs the whole suite
# under the sanitizers too and fuzzes longer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build}
# Lightly optimized and without debug information, which builds faster than -O2 -g; most of the
# tests' time is in the image library. GCC's guesses about uninitialized values are unreliable at
# -O1; clang's own checks stay on below.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG -Wno-maybe-uninitialized" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DTAMSEL_BUILD_TESTS=ON -DTAMSEL_BUILD_GUI=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build" -j"$(nproc)"
echo "Checking the formatting of src/ and tests/ …"
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' |
    xargs -0 clang-format --dry-run -Werror
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
# The Debian packages, made from the build just tested (no second compile) and checked with
# lintian, the desktop and metainfo validators and man.
./scripts/package.sh "$build"

echo "== clang: the whole tree, warnings as errors; the fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer, ${FUZZ_SECONDS:-10} s each"
fuzz=${FUZZ_BUILD_DIR:-build-fuzz}
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-suppressions.txt:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
    -DCMAKE_C_FLAGS_RELEASE=-O1 -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_GUI=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DSANITIZE=address,undefined \
    -DTAMSEL_FUZZ=ON -DTAMSEL_FUZZ_SECONDS="${FUZZ_SECONDS:-10}"
cmake --build "$fuzz" -j"$(nproc)"
# The targets run side by side, one per core: each still fuzzes for its whole time, and the phase
# lasts its share of it.
ctest --test-dir "$fuzz" --output-on-failure -R '^fuzz\.' --timeout 600 -j"$(nproc)"
