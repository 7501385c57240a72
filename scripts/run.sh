#!/usr/bin/env bash
# Builds the helper and runs its main job on the simulated desktop: the interactive host starts
# the helper on the embedded default scene (or on the scene file given as the argument) and shows
# everything it writes. Installs missing Debian packages first. Commands may be typed or piped in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh >&2

jobs="${VENNICK_JOBS:-$(nproc)}"
cmake --preset default >&2
cmake --build --preset default -j "$jobs" --target vennick-helper vennick-sim-host >&2
exec build/default/vennick-sim-host "$@"
