#!/usr/bin/env bash
# Debian's Node.js 18, the oldest Node.js the client declares, for the client's tests on a Debian
# machine whose `node` is a newer one. That newer one often comes as a package that is also named
# nodejs (and brings npm), so Debian's nodejs cannot be installed beside it without replacing it:
# instead Debian's nodejs and libnode packages are fetched by name with apt-get and unpacked,
# unchanged, into a folder of their own, and what they load at start (the system libraries, and
# the JavaScript modules Debian keeps in /usr/share/nodejs) is installed as Debian packages.
#   node-floor.sh install   provide it when it is missing (apt-get needs root: as root, or sudo)
#   node-floor.sh path      print the command that runs it, when it is there
set -euo pipefail

major=18
folder="${VENNICK_NODE_FLOOR_DIR:-/opt/vennick-helper/nodejs-$major}"
runner="$folder/node"

is_floor() {
  local version
  version="$("$1" --version 2>/dev/null)" || return 1
  [[ "$version" == v$major.* ]]
}

case "${1:-}" in
  path)
    if is_floor "$runner"; then echo "$runner"; fi
    exit 0
    ;;
  install) ;;
  *)
    echo "usage: $0 install|path" >&2
    exit 2
    ;;
esac

if command -v node >/dev/null 2>&1 && is_floor node; then exit 0; fi
if is_floor "$runner"; then exit 0; fi
if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "No apt-get here: the client's tests run with the Node.js on the PATH only." >&2
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Run this as root to provide Node.js $major for the client's tests: $0 install" >&2
    exit 0
  fi
  sudo="sudo"
fi

# The newest Debian version of nodejs $major.
newest() {
  apt-cache madison nodejs 2>/dev/null | awk -v major="$major" '$3 ~ "^" major "\\." { print $3 }' | sort -V | tail -n 1
}
version="$(newest)"
if [ -z "$version" ]; then
  $sudo apt-get update >/dev/null
  version="$(newest)"
fi
if [ -z "$version" ]; then
  echo "Debian offers no Node.js $major here: the client's tests run with the Node.js on the PATH only." >&2
  exit 0
fi

# The packages a Depends line names (alternatives and version bounds left out).
depends() {
  apt-cache show "$1" | sed -n 's/^Depends: //p' | head -n 1 | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | sed '/^$/d'
}
libnode="$(depends "nodejs=$version" | grep '^libnode' | head -n 1)"
needed=()
for package in $(depends "$libnode=$version") $(depends "nodejs=$version"); do
  case "$package" in libnode* | libc6) continue ;; esac
  dpkg -s "$package" >/dev/null 2>&1 || needed+=("$package")
done
export DEBIAN_FRONTEND=noninteractive
if [ "${#needed[@]}" -ne 0 ]; then
  echo "Installing for Node.js $major: ${needed[*]}" >&2
  $sudo apt-get install -y --no-install-recommends "${needed[@]}"
fi

echo "Unpacking Debian's nodejs $version into $folder" >&2
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
(cd "$scratch" && apt-get download "nodejs=$version" "$libnode=$version" >/dev/null)
$sudo rm -rf "$folder"
$sudo mkdir -p "$folder"
for deb in "$scratch"/*.deb; do $sudo dpkg-deb -x "$deb" "$folder"; done
library="$(dirname "$(find "$folder/usr/lib" -name 'libnode.so.*' | head -n 1)")"
printf '#!/bin/sh\n# Debian'"'"'s Node.js %s, unpacked here; its library lies beside it.\nLD_LIBRARY_PATH="%s${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec "%s" "$@"\n' \
  "$version" "$library" "$folder/usr/bin/node" | $sudo tee "$runner" >/dev/null
$sudo chmod 755 "$runner"
if ! is_floor "$runner"; then
  echo "Node.js $major from Debian does not start here: the client's tests run with the Node.js on the PATH only." >&2
  exit 0
fi
echo "Node.js $("$runner" --version) for the client's tests: $runner" >&2
