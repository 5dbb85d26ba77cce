#!/usr/bin/env bash
# Builds Tamsel and runs the whole test suite, with the formatting check.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_BUILD_TESTS=ON -DTAMSEL_BUILD_GUI=ON
cmake --build "$build" -j"$(nproc)"
echo "Checking the formatting of src/ and tests/ …"
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' |
    xargs -0 clang-format --dry-run -Werror
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
