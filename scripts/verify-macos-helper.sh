#!/usr/bin/env bash
# Verifies a built macOS helper as it is to ship, inside a host's bundle or on its own:
#   - the code signature is valid (codesign --verify --strict) and has the hardened runtime;
#   - the executable is universal: arm64 and x86_64 (lipo -archs);
#   - it links the system's libraries only, /System/Library/... and /usr/lib/... (otool -L), with
#     ScreenCaptureKit weak, since macOS 11 has none;
#   - every architecture's load commands name the same minimum macOS, the supported one (otool -l);
#   - the embedded Info.plist (otool -P) gives a bundle identifier, name and version, the
#     identifier is the signature's (codesign binds the plist) and, when given, the expected one.
# Every check runs and says "ok" or "FAIL"; the status is 0 when all pass, 1 when one fails, 2 for
# wrong arguments and 3 when a tool is missing (Xcode or its command-line tools bring them).
# Written for the bash 3.2 that macOS ships. A host's build can run it on its own copy:
#   scripts/verify-macos-helper.sh Host.app/Contents/MacOS/vennick-helper com.example.host.helper
set -euo pipefail

usage() {
  echo "usage: $(basename "$0") [--minimum-os VERSION] EXECUTABLE [BUNDLE_IDENTIFIER]" >&2
  echo "  VERSION: the minimum macOS every architecture must name (default 11.0)" >&2
}

minimum="11.0"
executable=""
expected_identifier=""
count=0
take() {
  count=$((count + 1))
  case "$count" in
    1) executable="$1" ;;
    2) expected_identifier="$1" ;;
  esac
}
while [ "$#" -gt 0 ]; do
  case "$1" in
    --minimum-os)
      if [ "$#" -lt 2 ] || [ -z "$2" ]; then
        usage
        exit 2
      fi
      minimum="$2"
      shift 2
      ;;
    --minimum-os=*)
      minimum="${1#*=}"
      shift
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    --)
      shift
      while [ "$#" -gt 0 ]; do
        take "$1"
        shift
      done
      ;;
    -*)
      echo "verify: unknown option $1" >&2
      usage
      exit 2
      ;;
    *)
      take "$1"
      shift
      ;;
  esac
done
if [ "$count" -lt 1 ] || [ "$count" -gt 2 ] || [ -z "$executable" ]; then
  usage
  exit 2
fi
case "$minimum" in
  [0-9]*) ;;
  *)
    echo "verify: not a version: $minimum" >&2
    exit 2
    ;;
esac
if [ ! -f "$executable" ]; then
  echo "verify: no such file: $executable" >&2
  exit 2
fi

for tool in codesign lipo otool plutil; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "verify: $tool is missing; it comes with Xcode or its command-line tools (run this on a Mac)" >&2
    exit 3
  fi
done

failed=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*"
  failed=1
}

# A version without trailing ".0" parts, so that 11, 11.0 and 11.0.0 compare equal.
normalized() {
  local version="$1"
  while :; do
    case "$version" in
      *.0) version="${version%.0}" ;;
      *) break ;;
    esac
  done
  echo "$version"
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# ---- Signature ----------------------------------------------------------------------------------
if codesign --verify --strict --verbose=2 "$executable" >"$scratch/verify" 2>&1; then
  pass "the code signature is valid (codesign --verify --strict)"
else
  fail "the code signature does not verify:"
  sed 's/^/    /' "$scratch/verify"
fi
signed_identifier=""
if codesign --display --verbose=2 "$executable" >"$scratch/display" 2>&1; then
  signed_identifier="$(sed -n 's/^Identifier=//p' "$scratch/display" | head -n 1)"
  if grep -q '^CodeDirectory .*flags=[^ ]*runtime' "$scratch/display"; then
    pass "the signature has the hardened runtime"
  else
    fail "the signature lacks the hardened runtime (sign with --options runtime)"
  fi
  if grep -q '^Info.plist entries=' "$scratch/display"; then
    pass "the signature binds the embedded Info.plist"
  else
    fail "the signature binds no Info.plist"
  fi
else
  fail "codesign cannot display the signature"
fi

# ---- Architectures ------------------------------------------------------------------------------
archs=""
if archs="$(lipo -archs "$executable" 2>"$scratch/lipo")"; then
  missing=""
  for arch in arm64 x86_64; do
    case " $archs " in
      *" $arch "*) ;;
      *) missing="$missing $arch" ;;
    esac
  done
  if [ -z "$missing" ]; then
    pass "universal: $archs"
  else
    fail "architectures $archs; missing:$missing"
  fi
else
  fail "lipo cannot read the architectures: $(cat "$scratch/lipo")"
  archs=""
fi

# ---- Libraries ----------------------------------------------------------------------------------
if otool -L "$executable" >"$scratch/libraries" 2>&1; then
  # Lines of dependencies start with a tab: "\t/path (compatibility version ..., weak)".
  outside="$(grep "$(printf '^\t')" "$scratch/libraries" | sed 's/^[[:space:]]*//; s/ (compatibility.*$//' |
    grep -v -e '^/System/Library/' -e '^/usr/lib/' | sort -u || true)"
  if [ -z "$outside" ]; then
    pass "links the system's libraries only"
  else
    fail "links libraries outside the system's:"
    printf '%s\n' "$outside" | sed 's/^/    /'
  fi
  strong="$(grep "$(printf '^\t')" "$scratch/libraries" | grep '/ScreenCaptureKit ' | grep -v 'weak)' || true)"
  if [ -z "$strong" ]; then
    pass "ScreenCaptureKit, if linked, is weak"
  else
    fail "ScreenCaptureKit is linked strongly; macOS 11 would not start the helper"
  fi
else
  fail "otool cannot list the libraries: $(cat "$scratch/libraries")"
fi

# ---- Minimum macOS and the embedded Info.plist, per architecture ---------------------------------
for arch in $archs; do
  if otool -arch "$arch" -l "$executable" >"$scratch/load-$arch" 2>&1; then
    minos="$(awk '
      $1 == "cmd" { kind = $2 }
      kind == "LC_BUILD_VERSION" && $1 == "minos" { print $2; exit }
      kind == "LC_VERSION_MIN_MACOSX" && $1 == "version" { print $2; exit }
    ' "$scratch/load-$arch")"
    if [ -z "$minos" ]; then
      fail "$arch: no minimum macOS in the load commands"
    elif [ "$(normalized "$minos")" = "$(normalized "$minimum")" ]; then
      pass "$arch: minimum macOS $minos"
    else
      fail "$arch: minimum macOS $minos, not $minimum"
    fi
  else
    fail "$arch: otool cannot read the load commands"
  fi

  plist="$scratch/Info-$arch.plist"
  if otool -arch "$arch" -P "$executable" >"$scratch/plist-$arch" 2>&1; then
    awk '/<\?xml|<plist/ { inside = 1 } inside { print } /<\/plist>/ { exit }' "$scratch/plist-$arch" >"$plist"
  fi
  if [ ! -s "$plist" ] || ! plutil -lint "$plist" >/dev/null 2>&1; then
    fail "$arch: no embedded Info.plist (__TEXT,__info_plist)"
    continue
  fi
  values=""
  complete=1
  for key in CFBundleIdentifier CFBundleName CFBundleShortVersionString CFBundleVersion; do
    value="$(plutil -extract "$key" raw -o - "$plist" 2>/dev/null || true)"
    if [ -z "$value" ]; then
      fail "$arch: the embedded Info.plist has no $key"
      complete=0
    fi
    values="$values $key=$value"
    if [ "$key" = CFBundleIdentifier ]; then
      if [ -n "$expected_identifier" ] && [ "$value" != "$expected_identifier" ]; then
        fail "$arch: bundle identifier $value, not $expected_identifier"
        complete=0
      fi
      if [ -n "$signed_identifier" ] && [ "$value" != "$signed_identifier" ]; then
        fail "$arch: bundle identifier $value, but the signature's identifier is $signed_identifier"
        complete=0
      fi
    fi
  done
  if [ "$complete" -eq 1 ]; then pass "$arch: embedded Info.plist:$values"; fi
done

if [ "$failed" -ne 0 ]; then
  echo "verify: $executable is not ready to ship" >&2
  exit 1
fi
echo "verify: $executable is ready to ship"
