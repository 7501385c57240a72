#!/usr/bin/env bash
# Installs the Debian packages the helper, its tests, benchmarks and fuzz targets need, and only
# those that are missing, so it takes a moment when everything is there already.
set -euo pipefail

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

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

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
