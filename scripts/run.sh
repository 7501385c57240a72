#!/bin/sh
# Builds the helper and runs its main job on the simulated desktop: the interactive host starts
# the helper on the embedded default scene (or the scene file given as the argument). Installs
# missing Debian packages first. Works with commands piped in as well as typed.
set -eu
cd "$(dirname "$0")/.."

if [ -x scripts/install-deps.sh ]; then
  scripts/install-deps.sh >&2
elif [ -f scripts/install-deps.sh ]; then
  sh scripts/install-deps.sh >&2
fi

cmake --preset default >&2
cmake --build --preset default --target vennick-helper vennick-sim-host >&2
exec build/default/vennick-sim-host "$@"
