#!/usr/bin/env bash
# Compile-checks the macOS backend (platform/macos/*.mm) on a machine without macOS, against the
# project's own declarations of the Apple API (platform/macos/declarations/), which give every
# enumeration its SDK kind and every pointer Apple's nullability. Four passes, every warning an
# error (nullable-to-nonnull conversions and nil to a nonnull parameter included):
#   1. Darwin target (x86_64-apple-macos11): Objective-C++ with ARC and blocks, types and argument
#      counts checked (an integer where the SDK has an enumeration fails, as in C++ against the
#      SDK), and availability enforced: an API newer than macOS 11.0 used outside @available
#      fails. The C and C++ standard headers are the host's (libstdc++ over glibc, which parse
#      for a Darwin target once glibc's __nonnull is left to glibc; on a Mac, the SDK's libc++
#      and C headers, never its frameworks). The same run writes each source's syntax tree.
#   2. The source rules (scripts/check_macos_rules.py) over those trees: blocks and callbacks
#      open with @autoreleasepool, AppKit only on the main thread, Copy/Create out-values owned
#      at once and released only by their owners, no possibly-nil element in a collection
#      literal, dlsym'd pointers typed by their declaration, every crossing constant asserted.
#   3. The host's own target (Linux; on a Mac, the Mac's), the same sources once more, as the
#      plain Objective-C++ syntax check.
#   4. clang's static analyzer (Darwin target, so its macOS checkers run): a CF object from a
#      Create or Copy call that is not released on some path fails.
# The scene recorder's sources (tools/record_scene/*.cpp, tools/vennick-record-scene.cpp), plain
# C++ over the platform headers, go through passes 1 and 3 too.
# Usage: scripts/check-macos.sh            check the sources in this tree
#        scripts/check-macos.sh --self-test plant known faults in a copy and expect each to fail
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang="${VENNICK_CLANGXX:-clang++}"

host="$(uname -s)"

# clang (with Objective-C), libstdc++ and python3 come from Debian packages. On a Mac, clang and
# python3 are Apple's command-line tools' and the JSON headers Homebrew's (scripts/install-deps.sh
# installs them there; it is not run from here).
if [ "$host" != Darwin ]; then
  bash "$root/scripts/install-deps.sh"
fi

# The host compiler's own search list (libstdc++, clang's resource headers, glibc; on a Mac the
# SDK's libc++, clang's resource headers and the SDK's C headers), reused for the Darwin target,
# which would otherwise look for an SDK. Framework directories are left out: the frameworks are
# the project's declarations.
host_includes() {
  local probe=("$clang" -x c++ -std=c++20 -E -v -)
  if [ "$host" = Darwin ] && command -v xcrun >/dev/null 2>&1; then
    probe+=(-isysroot "$(xcrun --show-sdk-path)")
  fi
  echo | "${probe[@]}" 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' |
    grep -v '(framework directory)$' | sed -n 's/^ \(\/.*\)$/\1/p'
  # Homebrew's headers (the JSON library the recorder uses) are outside the compiler's list.
  if [ "$host" = Darwin ] && command -v brew >/dev/null 2>&1; then
    echo "$(brew --prefix)/include"
  fi
}

# The scene recorder's sources in the tree given, when there are any (none before it is written).
recorder_sources() {
  shopt -s nullglob
  local file
  for file in "$1"/tools/record_scene/*.cpp "$1"/tools/vennick-record-scene.cpp; do
    if [ -f "$file" ]; then echo "$file"; fi
  done
}

# Checks the sources under the tree given (default: this repository). Prints the diagnostics and
# fails on the first pass that fails. With a second argument (a file of the tree, relative), only
# the sources that file can break are checked: a backend source with the constants' asserts
# (which hold every platform constant the rules compare), a recorder source on its own, a header
# through the constants' asserts; the self-test plants one fault at a time and checks that much.
check_tree() {
  local tree="$1" only="${2:-}"
  local declarations="$tree/platform/macos/declarations"
  local sources=("$tree"/platform/macos/*.mm)
  local recorder=()
  local file
  while IFS= read -r file; do recorder+=("$file"); done < <(recorder_sources "$tree")
  if [ -n "$only" ]; then
    sources=("$tree/platform/macos/constants.mm")
    case "$only" in
      platform/macos/constants.mm) ;;
      platform/macos/*.mm) sources+=("$tree/$only") ;;
    esac
    recorder=()
    case "$only" in tools/*.cpp) recorder=("$tree/$only") ;; esac
  fi
  local includes=(-I "$declarations" -I "$tree")
  local common=(-std=c++20 -x objective-c++ -fobjc-arc -fblocks -Wall -Wextra -Werror
    -Wnullable-to-nonnull-conversion -Wnonnull "${includes[@]}")
  local cxx=(-std=c++20 -x c++ -Wall -Wextra -Werror "${includes[@]}")
  local darwin=(-target x86_64-apple-macos11 -nostdinc -nostdinc++
    -Werror=unguarded-availability -Werror=unguarded-availability-new)
  if [ "$host" != Darwin ]; then darwin+=(-U__nonnull -D_GNU_SOURCE); fi
  local dir
  while IFS= read -r dir; do darwin+=(-isystem "$dir"); done < <(host_includes)

  local source status=0
  local trees
  trees="$(mktemp -d)"
  # The trees hold the declarations of the platform namespace (the backend's and the platform
  # headers'); the declarations of the Apple API get a tree of their own.
  for source in "${sources[@]}"; do
    "$clang" "${common[@]}" "${darwin[@]}" -fsyntax-only -Xclang -ast-dump=json \
      -Xclang -ast-dump-filter=platform "$source" >"$trees/$(basename "$source").json" || status=1
  done
  if [ "${#recorder[@]}" -gt 0 ]; then
    for source in "${recorder[@]}"; do
      "$clang" "${cxx[@]}" "${darwin[@]}" -fsyntax-only "$source" || status=1
    done
  fi
  if [ "$status" -eq 0 ]; then
    local framework
    for framework in AppKit ApplicationServices CoreGraphics ImageIO ScreenCaptureKit; do
      echo "#import <$framework/$framework.h>"
    done >"$trees/declarations.mm"
    echo "#import <dispatch/dispatch.h>" >>"$trees/declarations.mm"
    "$clang" "${common[@]}" "${darwin[@]}" -fsyntax-only -Xclang -ast-dump=json \
      "$trees/declarations.mm" >"$trees/declarations.json" &&
      python3 "$root/scripts/check_macos_rules.py" "$trees/declarations.json" \
        "$trees"/*.mm.json || status=1
  fi
  rm -rf "$trees"
  [ "$status" -eq 0 ] || return 1
  for source in "${sources[@]}"; do
    "$clang" "${common[@]}" -fobjc-runtime=macosx-11.0 -fsyntax-only "$source" || status=1
  done
  [ "$status" -eq 0 ] || return 1
  for source in "${sources[@]}"; do
    "$clang" "${common[@]}" "${darwin[@]}" --analyze -Xclang -analyzer-werror \
      -o /dev/null "$source" || status=1
  done
  if [ "${#recorder[@]}" -gt 0 ]; then
    for source in "${recorder[@]}"; do
      "$clang" "${cxx[@]}" "${darwin[@]}" --analyze -Xclang -analyzer-werror \
        -o /dev/null "$source" || status=1
    done
  fi
  return "$status"
}

# Copies the tree's sources into a scratch folder, applies one planted fault (a Python
# replacement in one file) and expects the check to fail with a diagnostic matching the pattern.
plant() {
  local name="$1" file="$2" old="$3" new="$4" expected="$5"
  local scratch
  scratch="$(mktemp -d)"
  mkdir -p "$scratch/platform" "$scratch/tools"
  cp -r "$root/platform/." "$scratch/platform/"
  cp -r "$root/tools/." "$scratch/tools/"
  python3 - "$scratch/$file" "$old" "$new" <<'PY'
import sys
path, old, new = sys.argv[1:4]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"planted fault: expected exactly one match of {old!r} in {path}")
open(path, "w").write(text.replace(old, new))
PY
  local output
  if output="$(check_tree "$scratch" "$file" 2>&1)"; then
    echo "SELF-TEST FAILED: '$name' passed the check" >&2
    rm -rf "$scratch"
    return 1
  fi
  rm -rf "$scratch"
  if ! grep -E -q "$expected" <<<"$output"; then
    echo "SELF-TEST FAILED: '$name' failed, but not with /$expected/:" >&2
    echo "$output" >&2
    return 1
  fi
  echo "self-test: '$name' fails as it should:"
  grep -E -m1 "$expected" <<<"$output" | sed "s|$scratch/||; s/^/    /"
}

if [ "${1:-}" = "--self-test" ]; then
  check_tree "$root"
  plant "an integer for an SDK enumeration" platform/macos/events.mm \
    'static_cast<CGEventTapLocation>(tap)' 'tap' \
    "cannot initialize a parameter of type 'CGEventTapLocation'"
  plant "nil to a nonnull parameter" platform/macos/url.mm \
    '[NSURL fileURLWithPath:string]' '[NSURL fileURLWithPath:nil]' \
    'null passed to a callee that requires a non-null argument'
  plant "a nullable value to a nonnull parameter" platform/macos/url.mm \
    '[NSURL fileURLWithPath:string]' \
    '[NSURL fileURLWithPath:[NSUserDefaults.standardUserDefaults stringForKey:string]]' \
    'implicit conversion from nullable pointer'
  plant "a dispatch block without @autoreleasepool" platform/macos/runtime.mm \
    'dispatch_async(q, ^{
    @autoreleasepool {
      runGuarded(task);
    }
  });' \
    'dispatch_async(q, ^{
    runGuarded(task);
  });' \
    'block literal does not open with @autoreleasepool'
  plant "a thread body without @autoreleasepool" platform/macos/runtime.mm \
    'initWithBlock:^{
      @autoreleasepool {
        runGuarded(task);
      }
    }];' \
    'initWithBlock:^{
      runGuarded(task);
    }];' \
    'block literal does not open with @autoreleasepool'
  plant "an AppKit call off the main thread" platform/macos/desktop.mm \
    'VENNICK_MAIN_THREAD void pasteboardClearContents() {' \
    'void pasteboardClearContents() {' \
    'AppKit call \[NSPasteboard'
  plant "AppKit in a block on a background queue" platform/macos/runtime.mm \
    'VENNICK_MAIN_THREAD void NSApplicationSetActivationPolicy(int policy) {' \
    'VENNICK_MAIN_THREAD void NSApplicationSetActivationPolicy(int policy) {
  dispatch_async(dispatch_queue_create("background", DISPATCH_QUEUE_SERIAL), ^{
    @autoreleasepool {
      [NSApplication.sharedApplication run];
    }
  });' \
    'AppKit call \[NSApplication'
  plant "an out-value not handed to an owner" platform/macos/accessibility.mm \
    'const ::AXError code = ::AXUIElementCopyAttributeNames(ax(element), &copied);' \
    'const ::AXError code = ::AXUIElementCopyAttributeNames(ax(element), &copied);
    if (code == ::kAXErrorNoValue) return fromCode(code);' \
    "out-value 'copied' of AXUIElementCopyAttributeNames is not handed to an owner"
  plant "a double release through the owner" platform/macos/accessibility.mm \
    'const Owned<CFTypeRef> owned(copied);' \
    'const Owned<CFTypeRef> owned(copied);
    if (copied) ::CFRelease(copied);' \
    'CFRelease outside the owners'
  plant "a possibly-nil element in a collection literal" platform/macos/desktop.mm \
    'NSArray<NSURL*>* objects = nsURLs(fileURLs);' \
    'NSURL* first = fileURLs.empty() ? nil : [NSURL fileURLWithPath:nsString(fileURLs[0].text)];
    NSArray<NSURL*>* objects = @[ first ];' \
    'element of a collection literal may be nil'
  plant "a wrong asserted constant" platform/window_server.h \
    'enum : uint32_t { kCGSessionEventTap = 1 };' \
    'enum : uint32_t { kCGSessionEventTap = 2 };' \
    'static_assert failed|static assertion failed'
  plant "a crossing constant not asserted" platform/macos/constants.mm \
    'static_assert(same(kCGSessionEventTap, ::kCGSessionEventTap));' '' \
    "platform constant 'kCGSessionEventTap' crosses into the SDK"
  plant "a drifted dlsym pointer type" platform/macos/capture.mm \
    'reinterpret_cast<decltype(&::CGWindowListCreateImage)>(found)' \
    'reinterpret_cast<CGImageRef (*)(CGRect, CGWindowListOption, CGWindowID, uint64_t)>(found)' \
    'is not cast to decltype'
  plant "a legacy capture looked up as another function" platform/macos/capture.mm \
    'dlsym(RTLD_DEFAULT, "CGWindowListCreateImage")' \
    'dlsym(RTLD_DEFAULT, "CGWindowListCreateImageFromArray")' \
    'is not cast to decltype'

  plant "wrong argument count" platform/macos/accessibility.mm \
    'AXUIElementSetMessagingTimeout(ax(element), timeoutInSeconds)' \
    'AXUIElementSetMessagingTimeout(ax(element))' \
    'too few arguments to function call'
  plant "argument of the wrong type" platform/macos/events.mm \
    'CGEventTapEnable(port(tap), enable)' \
    'CGEventTapEnable(enable, port(tap))' \
    'cannot initialize a parameter of type|no matching function'
  plant "macOS 14.0 API outside @available" platform/macos/url.mm \
    'if (@available(macOS 14.0, *)) {' \
    'if ((true)) {' \
    "only available on macOS 14.0 or newer"
  plant "CF object leaked on an early return" platform/macos/window_list.mm \
    'if (!list) return std::nullopt;' \
    'if (!list) return std::nullopt;
  if (option == 0xFFFFFFFFu) return std::nullopt;' \
    'Potential leak'
  plant "scene recorder calling the platform wrongly" tools/record_scene/tree.cpp \
    'platform::AXUIElementCopyAttributeNames(element, &listed)' \
    'platform::AXUIElementCopyAttributeNames(&listed, element)' \
    'could not bind|no matching function|cannot initialize'
  echo "check-macos self-test: all planted faults caught"
  exit 0
fi

check_tree "$root"
echo "check-macos: the macOS backend and the scene recorder compile against the declared Apple API"
