#!/usr/bin/env bash
# Installs the Debian packages the helper, its tests, benchmarks and fuzz targets need, and only
# those that are missing, so it takes a moment when everything is there already. On a Mac it
# installs the Homebrew formulae instead (as the user, never as root); the compiler there is the
# one of Apple's command-line tools.
set -euo pipefail

if [ "$(uname -s)" = Darwin ]; then
  formulae=(cmake ninja icu4c libpng nlohmann-json googletest google-benchmark node)
  if ! command -v brew >/dev/null 2>&1; then
    echo "Homebrew is needed to install: ${formulae[*]}" >&2
    exit 1
  fi
  if ! xcrun --find clang++ >/dev/null 2>&1; then
    echo "Apple's command-line tools are needed: xcode-select --install" >&2
    exit 1
  fi
  missing=()
  for formula in "${formulae[@]}"; do
    case "$formula" in
      # Tools count as there when they are on the PATH, from Homebrew or not (a second copy
      # would not link over the first).
      cmake | ninja) command -v "$formula" >/dev/null 2>&1 && continue ;;
      # Node.js (with npm) for the client in clients/node, from Homebrew or elsewhere.
      node) command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 && continue ;;
      *) brew list --versions "$formula" >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$formula")
  done
  if [ "${#missing[@]}" -ne 0 ]; then
    echo "Installing missing formulae: ${missing[*]}" >&2
    brew install "${missing[@]}"
  fi
  # ICU is keg-only: CMake finds it through ICU_ROOT.
  if [ -z "${ICU_ROOT:-}" ]; then
    echo "Before configuring: export ICU_ROOT=\"\$(brew --prefix icu4c)\"" >&2
  fi
  exit 0
fi

packages=(
  g++ cmake ninja-build clang libclang-rt-14-dev pkg-config
  libicu-dev libpng-dev zlib1g-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    missing+=("$package")
  fi
done
# Node.js 18 or later and npm, for the client in clients/node. They count as there when they are
# on the PATH, from Debian or not: a Node.js installed another way often brings its own npm, which
# Debian's npm package would not install over.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ "${#missing[@]}" -ne 0 ]; then
  echo "Installing missing packages: ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "Run this as root (apt-get needs it): $0" >&2
      exit 1
    fi
  else
    sudo=""
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The client's tests also run on the oldest Node.js it declares: Debian's Node.js 18, provided
# beside the node on the PATH when that is a newer one (nothing to do when it is Debian's 18).
bash "$(dirname "${BASH_SOURCE[0]}")/../clients/node/scripts/node-floor.sh" install
