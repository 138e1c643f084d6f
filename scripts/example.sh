#!/usr/bin/env bash
# Builds in Release and runs the example that ships in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQJ_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/. "$work"/
cd "$work"
"$OLDPWD/$build/agent_qj" case /h localhost:4004 || true
