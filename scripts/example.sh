#!/usr/bin/env bash
# Builds in Release and runs the examples that ship in examples/: a stand-in
# manager drives agent_qj through a short session on examples/agent.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQJ_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

echo
echo "=== agent_qj serving a manager (examples/agent)"
"$build/fake_manager" --agent "$build/agent_qj" examples/agent case \
  "handshake 17.6 2 3 0 0 0; run 1 1 0 0 1.0 2.0; run 1 1 0 0 0.5 3.25; upload model.in; stop"

echo
echo "=== nimbrel1 generating a small field, plintar drawing its anisotropy (examples/fields)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/fields/* "$work"/
bin=$(cd "$build" && pwd)
(
  cd "$work"
  "$bin/nimbrel1" < nimbrel1.answers
  echo
  "$bin/plintar" < plintar.answers
  echo
  echo "--- first lines of field.csv"
  head -4 field.csv
  echo "--- first lines of anisotropy.vtk"
  head -6 anisotropy.vtk
)
