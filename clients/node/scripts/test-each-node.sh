#!/usr/bin/env bash
# Runs the client's built tests (npm run build && npm run build:test first) once with each
# distinct Node.js version found: the `node` on the PATH, Debian's own /usr/bin/node, and Debian's
# Node.js 18 that node-floor.sh provides beside a newer one. Says so when only one was found.
# Exits non-zero when a run fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

candidates=()
if command -v node >/dev/null 2>&1; then candidates+=("$(command -v node)"); fi
if [ -x /usr/bin/node ]; then candidates+=(/usr/bin/node); fi
floor="$(bash scripts/node-floor.sh path)"
if [ -n "$floor" ]; then candidates+=("$floor"); fi

declare -A seen=()
ran=()
failed=0
for node in "${candidates[@]}"; do
  version="$("$node" --version 2>/dev/null)" || continue
  [ -n "${seen[$version]:-}" ] && continue
  seen[$version]=1
  major="${version#v}"
  major="${major%%.*}"
  if [ "$major" -lt 18 ]; then
    echo "Skipping $node ($version): the client needs Node.js 18 or later." >&2
    continue
  fi
  echo "== the Node.js client's tests with $node ($version)"
  if ! "$node" --test test-dist/*.test.js; then failed=1; fi
  ran+=("$node ($version)")
done
if [ "${#ran[@]}" -eq 0 ]; then
  echo "No Node.js 18 or later was found: the client's tests did not run." >&2
  exit 1
fi
if [ "${#ran[@]}" -eq 1 ]; then
  echo "Only one Node.js was found, ${ran[0]}: the client's tests ran with it alone."
else
  echo "The client's tests ran with ${#ran[@]} Node.js versions: ${ran[*]}."
fi
exit "$failed"
