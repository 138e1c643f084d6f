#!/usr/bin/env bash
# Checks that no include runs up a layer (scripts/check_layers.py), builds
# everything with -Werror, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. BUILD_DIR names the build folder (build-test), JOBS the
# parallel jobs (every core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-test}
jobs=${JOBS:-$(nproc)}
python3 scripts/check_layers.py
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQJ_WERROR=ON -DQJ_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# Every test has a name a person can pick with ctest -R: a parameterised test
# without a name generator shows up as a bare index.
if ctest --test-dir "$build" -N | grep -E '^ *Test +#[0-9]+: .*(/[0-9]+$|-byte object|GetParam)'; then
  echo "The tests above need a name generator." >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs"
