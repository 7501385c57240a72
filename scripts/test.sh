#!/usr/bin/env bash
# Builds the helper and its whole test suite (the "default" CMake preset) and runs every test.
# Exits non-zero when a build step or a test fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="${VENNICK_JOBS:-$(nproc)}"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
