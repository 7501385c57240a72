#!/usr/bin/env bash
# Builds the helper and its whole test suite (the "default" CMake preset) and runs every test,
# then the Node.js client's tests (clients/node) against the simulated helper just built.
# Exits non-zero when a build step or a test fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="${VENNICK_JOBS:-$(nproc)}"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The Node.js client: its pinned development dependencies, its build (npm ci builds it) and its
# tests, against the simulated helper (on a Mac the simulator's build of it is vennick-helper-sim),
# once with each Node.js found: the one on the PATH and Debian's Node.js 18, the oldest declared.
helper="$root/build/default/vennick-helper"
if [ "$(uname -s)" = Darwin ]; then
  helper="$root/build/default/vennick-helper-sim"
fi
(
  cd clients/node
  npm ci --no-audit --no-fund
  npm run build:test
  VENNICK_HELPER="$helper" bash scripts/test-each-node.sh
)
