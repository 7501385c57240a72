#!/usr/bin/env bash
# Compile-checks the macOS helper (the backend, platform/macos/*.mm, and the logic, app/ channel/
# trigger/ resolve/ capture/ actions/) on a machine without macOS, against the project's own
# declarations of the Apple API (platform/macos/declarations/), which give every enumeration its
# SDK kind and every pointer Apple's nullability. Four passes, every warning an error
# (nullable-to-nonnull conversions and nil to a nonnull parameter included):
#   1. Darwin target (x86_64-apple-macos11): the backend as Objective-C++ with ARC and blocks, the
#      logic as C++ over the platform headers alone (no Apple header, no ICU header on its path),
#      types and argument counts checked (an integer where the SDK has an enumeration fails, as in
#      C++ against the SDK), and availability enforced: an API newer than macOS 11.0 used outside
#      @available fails. The C and C++ standard headers are the host's (libstdc++ over glibc,
#      which parse for a Darwin target once glibc's __nonnull is left to glibc; on a Mac, the
#      SDK's libc++ and C headers, never its frameworks), the C++ library precompiled once, so
#      that the same run writes the syntax tree of each source's own declarations (the whole
#      file, and the project headers it includes).
#   2. The source rules (scripts/check_macos_rules.py) over those trees: blocks and callbacks
#      open with @autoreleasepool, AppKit only on the main thread (in the backend by its marking,
#      in the logic by following its calls from the tap's callback and the queues and threads it
#      starts), owners adopt only +1 values and Copy/Create results are owned at once, releases
#      only by the owners, no block outliving what it points at, no run-loop block without a
#      wake-up, no possibly-nil element in a collection literal, dlsym'd pointers typed by their
#      declaration, every platform constant paired with its SDK namesake and asserted.
#   3. The host's own target (Linux; on a Mac, the Mac's), the backend once more, as the plain
#      Objective-C++ syntax check.
#   4. clang's static analyzer (Darwin target, so its macOS checkers run): a CF object from a
#      Create or Copy call that is not released on some path fails.
# The scene recorder's sources (tools/record_scene/*.cpp, tools/vennick-record-scene.cpp), plain
# C++ over the platform headers, go through passes 1 and 4 too.
# Usage: scripts/check-macos.sh            check the sources in this tree
#        scripts/check-macos.sh --self-test plant known faults in a copy and expect each to fail
# VENNICK_JOBS (default 2) compiles that many sources at once; VENNICK_KEEP_TREES (a folder that
# does not exist yet) keeps there the syntax trees the rules read, for a look at what they see.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang="${VENNICK_CLANGXX:-clang++}"
jobs="${VENNICK_JOBS:-2}"

host="$(uname -s)"

# clang (with Objective-C), libstdc++ and python3 come from Debian packages. On a Mac, clang and
# python3 are Apple's command-line tools' and the JSON headers Homebrew's (scripts/install-deps.sh
# installs them there; it is not run from here).
if [ "$host" != Darwin ]; then
  bash "$root/scripts/install-deps.sh"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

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

# The Darwin target's system headers: the host's list, where a folder that also holds ICU's
# headers (Debian's /usr/include) is seen through a copy of links to everything else in it. The
# shipped helper links the system's libraries only, so no source may find <unicode/...> there.
system_dirs=()
while IFS= read -r dir; do
  if [ -f "$dir/unicode/utypes.h" ]; then
    view="$work/system-${#system_dirs[@]}"
    mkdir -p "$view"
    for entry in "$dir"/*; do
      if [ "$(basename "$entry")" != unicode ]; then ln -s "$entry" "$view/"; fi
    done
    dir="$view"
  fi
  system_dirs+=("$dir")
done < <(host_includes)
# Darwin's C library has a header glibc does not: <xlocale.h>, which declares the calls that take
# a locale (strtod_l, ...); glibc declares them in the standard headers.
if [ "$host" != Darwin ]; then
  mkdir -p "$work/darwin-libc"
  printf '%s\n' '#pragma once' '#include <locale.h>' '#include <stdlib.h>' \
    >"$work/darwin-libc/xlocale.h"
  system_dirs+=("$work/darwin-libc")
fi

objcxx=(-std=c++20 -fobjc-arc -fblocks -Wall -Wextra -Werror -Wnullable-to-nonnull-conversion
  -Wnonnull)
cxx=(-std=c++20 -Wall -Wextra -Werror)
darwin=(-target x86_64-apple-macos11 -nostdinc -nostdinc++
  -Werror=unguarded-availability -Werror=unguarded-availability-new)
if [ "$host" != Darwin ]; then darwin+=(-U__nonnull -D_GNU_SOURCE); fi
for dir in "${system_dirs[@]}"; do darwin+=(-isystem "$dir"); done
hostobjc=(-fobjc-runtime=macosx-11.0)

# The logic's sources: everything outside platform/ but the tools.
logic_sources() {
  shopt -s nullglob
  local file
  for file in "$1"/{app,channel,trigger,resolve,capture,actions}/*.cpp; do echo "$file"; done
}

# The scene recorder's sources in the tree given, when there are any (none before it is written).
recorder_sources() {
  shopt -s nullglob
  local file
  for file in "$1"/tools/record_scene/*.cpp "$1"/tools/vennick-record-scene.cpp; do
    if [ -f "$file" ]; then echo "$file"; fi
  done
}

# The C++ standard library, precompiled once per language and target from the standard headers
# the sources include: each syntax tree then holds the source's own declarations and those of
# the project's headers, not the library's, and every compile parses less.
{
  cat "$root"/platform/*.h "$root"/platform/macos/*.mm "$root"/platform/macos/bridge.h
  while IFS= read -r file; do cat "$file"; done < <(logic_sources "$root"; recorder_sources "$root")
} | sed -n 's/^#include <\([a-z_]*\)>.*$/#include <\1>/p' | sort -u >"$work/std.h"
"$clang" "${objcxx[@]}" "${darwin[@]}" -x objective-c++-header "$work/std.h" \
  -o "$work/darwin-objcxx.pch"
"$clang" "${cxx[@]}" "${darwin[@]}" -x c++-header "$work/std.h" -o "$work/darwin-cxx.pch"
"$clang" "${objcxx[@]}" "${hostobjc[@]}" -x objective-c++-header "$work/std.h" \
  -o "$work/host-objcxx.pch"

# Runs `step FILE` for every file given, `jobs` at a time, then prints what each one printed, in
# the order given; fails when any step failed. (Bash 3.2, a Mac's own, has no `wait -n`: the
# oldest step is waited for before the next starts.)
each() {
  local step="$1"
  shift
  local logs status=0 count=0 file n running=()
  logs="$(mktemp -d "$work/logs.XXXXXX")"
  for file in "$@"; do
    if [ "${#running[@]}" -ge "$jobs" ]; then
      wait "${running[0]}" || true
      running=("${running[@]:1}")
    fi
    ("$step" "$file" >"$logs/$count" 2>&1 || touch "$logs/$count.failed") &
    running+=("$!")
    count=$((count + 1))
  done
  wait
  for ((n = 0; n < count; n++)); do
    cat "$logs/$n"
    if [ -e "$logs/$n.failed" ]; then status=1; fi
  done
  rm -rf "$logs"
  return "$status"
}

# Checks the sources under the tree given (default: this repository). Prints the diagnostics and
# fails on the first pass that fails. With a second argument (a file of the tree, relative), only
# the sources that file can break are checked: a backend source with the constants' asserts
# (which hold every platform constant the rules compare), a logic source with the whole logic
# (whose calls the rules follow from thread to thread), a recorder source on its own, a header
# through the constants' asserts; the self-test plants one fault at a time and checks that much.
check_tree() {
  local tree="$1" only="${2:-}"
  local declarations="$tree/platform/macos/declarations"
  local backend=("$tree"/platform/macos/*.mm)
  local logic=() recorder=()
  local file
  while IFS= read -r file; do logic+=("$file"); done < <(logic_sources "$tree")
  while IFS= read -r file; do recorder+=("$file"); done < <(recorder_sources "$tree")
  if [ -n "$only" ]; then
    backend=("$tree/platform/macos/constants.mm")
    case "$only" in
      platform/macos/constants.mm) ;;
      platform/macos/*.mm) backend+=("$tree/$only") ;;
    esac
    case "$only" in
      app/* | channel/* | trigger/* | resolve/* | capture/* | actions/*) ;;
      *) logic=() ;;
    esac
    recorder=()
    case "$only" in tools/*.cpp) recorder=("$tree/$only") ;; esac
  fi
  local includes=(-I "$declarations" -I "$tree")
  local trees
  trees="$(mktemp -d "$work/trees.XXXXXX")"

  # Pass 1, writing each source's tree (named after its path in the tree).
  dump_backend() {
    "$clang" "${objcxx[@]}" "${darwin[@]}" "${includes[@]}" -x objective-c++ \
      -include-pch "$work/darwin-objcxx.pch" -fsyntax-only -Xclang -ast-dump=json "$1" \
      >"$trees/$(tr / _ <<<"${1#"$tree"/}").json"
  }
  dump_logic() {
    "$clang" "${cxx[@]}" "${darwin[@]}" -I "$tree" \
      -x c++ \
      -include-pch "$work/darwin-cxx.pch" -fsyntax-only -Xclang -ast-dump=json "$1" \
      >"$trees/$(tr / _ <<<"${1#"$tree"/}").json"
  }
  compile_recorder() {
    "$clang" "${cxx[@]}" "${darwin[@]}" "${includes[@]}" -x c++ \
      -include-pch "$work/darwin-cxx.pch" -fsyntax-only "$1"
  }
  local status=0
  each dump_backend "${backend[@]}" || status=1
  if [ "${#logic[@]}" -gt 0 ]; then each dump_logic "${logic[@]}" || status=1; fi
  if [ "${#recorder[@]}" -gt 0 ]; then each compile_recorder "${recorder[@]}" || status=1; fi

  # Pass 2. The declarations of the Apple API get a tree of their own, and their macros a list
  # (some SDK constants are macros).
  if [ "$status" -eq 0 ]; then
    local framework dumps=("$trees"/*.mm.json)
    if [ "${#logic[@]}" -gt 0 ]; then dumps+=("$trees"/*.cpp.json); fi
    for framework in AppKit ApplicationServices CoreGraphics ImageIO ScreenCaptureKit; do
      echo "#import <$framework/$framework.h>"
    done >"$trees/declarations.mm"
    echo "#import <dispatch/dispatch.h>" >>"$trees/declarations.mm"
    "$clang" "${objcxx[@]}" "${darwin[@]}" "${includes[@]}" -x objective-c++ -fsyntax-only \
      -Xclang -ast-dump=json "$trees/declarations.mm" >"$trees/declarations.json" &&
      "$clang" "${objcxx[@]}" "${darwin[@]}" "${includes[@]}" -x objective-c++ -E -dD \
        "$trees/declarations.mm" >"$trees/declarations.macros" &&
      python3 "$root/scripts/check_macos_rules.py" "$trees/declarations.json" \
        "$trees/declarations.macros" "${dumps[@]}" || status=1
  fi
  if [ -n "${VENNICK_KEEP_TREES:-}" ]; then cp -r "$trees" "$VENNICK_KEEP_TREES"; fi
  rm -rf "$trees"
  [ "$status" -eq 0 ] || return 1

  # Pass 3.
  compile_host() {
    "$clang" "${objcxx[@]}" "${hostobjc[@]}" "${includes[@]}" -x objective-c++ \
      -include-pch "$work/host-objcxx.pch" -fsyntax-only "$1"
  }
  each compile_host "${backend[@]}" || return 1

  # Pass 4.
  analyze_backend() {
    "$clang" "${objcxx[@]}" "${darwin[@]}" "${includes[@]}" -x objective-c++ \
      -include-pch "$work/darwin-objcxx.pch" --analyze -Xclang -analyzer-werror -o /dev/null "$1"
  }
  analyze_recorder() {
    "$clang" "${cxx[@]}" "${darwin[@]}" "${includes[@]}" -x c++ \
      -include-pch "$work/darwin-cxx.pch" --analyze -Xclang -analyzer-werror -o /dev/null "$1"
  }
  each analyze_backend "${backend[@]}" || status=1
  if [ "${#recorder[@]}" -gt 0 ]; then each analyze_recorder "${recorder[@]}" || status=1; fi
  return "$status"
}

# Copies the tree's sources into a scratch folder, applies one planted fault (a Python
# replacement in one file) and expects the check to fail with a diagnostic matching the pattern.
plant() {
  local name="$1" file="$2" old="$3" new="$4" expected="$5"
  # VENNICK_PLANTS (a regular expression) plants only the faults whose names match it.
  if [ -n "${VENNICK_PLANTS:-}" ] && ! grep -E -q "$VENNICK_PLANTS" <<<"$name"; then return 0; fi
  local scratch
  scratch="$(mktemp -d "$work/plant.XXXXXX")"
  local dir
  for dir in platform tools app channel trigger resolve capture actions; do
    cp -r "$root/$dir" "$scratch/"
  done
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
  if [ -z "${VENNICK_PLANTS:-}" ]; then check_tree "$root"; fi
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
    'if (!list) return std::nullopt;
    const Owned<CFArrayRef> owned(list);
    PlistValue converted' \
    'if (!list) return std::nullopt;
  if (option == 0xFFFFFFFFu) return std::nullopt;
    const Owned<CFArrayRef> owned(list);
    PlistValue converted' \
    'Potential leak'
  plant "scene recorder calling the platform wrongly" tools/record_scene/tree.cpp \
    'platform::AXUIElementCopyAttributeNames(element, &listed)' \
    'platform::AXUIElementCopyAttributeNames(&listed, element)' \
    'could not bind|no matching function|cannot initialize'
  plant "an owner adopting a Get result" platform/macos/accessibility.mm \
    'std::optional<std::string> text = macos::utf8(::CFURLGetString(absolute.get()));' \
    'const Owned<CFStringRef> string(::CFURLGetString(absolute.get()));
  std::optional<std::string> text = macos::utf8(string.get());' \
    "Owned adopts 'CFURLGetString', which is not a \\+1 reference"
  plant "an owner adopting an array's member" platform/macos/accessibility.mm \
    'const CFTypeRef member = ::CFArrayGetValueAtIndex(owned.get(), i);
      if (!member || ::CFGetTypeID(member) != ::CFStringGetTypeID()) continue;' \
    'const CFTypeRef member = ::CFArrayGetValueAtIndex(owned.get(), i);
      const Owned<CFTypeRef> kept(member);
      if (!member || ::CFGetTypeID(member) != ::CFStringGetTypeID()) continue;' \
    "Owned adopts 'member', which is not a \\+1 reference"
  plant "adoptCF of the image a completion handler borrows" platform/macos/capture.mm \
    'macos::retainCF<CGImageObject>(captured)' 'macos::adoptCF<CGImageObject>(captured)' \
    "adoptCF adopts 'captured', which is not a \\+1 reference"
  plant "a dlsym'd Create result held raw past an early return" platform/macos/capture.mm \
    'return macos::adoptCF<CGImageObject>(create(bounds, listOption, windowID, imageOption));' \
    'CGImageRef made = create(bounds, listOption, windowID, imageOption);
  if (windowID == kCGNullWindowID) return {};
  return macos::adoptCF<CGImageObject>(made);' \
    'CGWindowListCreateImage, called through the pointer dlsym found, is not handed to an owner'
  plant "AppKit from the logic on the tap's thread" trigger/hit_test.cpp \
    'bool isFinderAt(platform::Point point) {' \
    'bool isFinderAt(platform::Point point) {
  platform::pasteboardClearContents();' \
    "pasteboardClearContents', which runs on the main thread only, from code that runs on the tap's"
  plant "a wrong kind in the boxed values' mapping" platform/macos/accessibility.mm \
    'case ::kAXValueTypeCGSize:
      return kAXValueCGSizeType;' \
    'case ::kAXValueTypeCGSize:
      return kAXValueCGRectType;' \
    'static_assert failed|static assertion failed'
  plant "a wrong kind of boxed value in the platform header" platform/accessibility.h \
    'kAXValueCFRangeType = 4,' 'kAXValueCFRangeType = 3,' \
    'static_assert failed|static assertion failed'
  plant "a stack object's address in a completion block" platform/macos/capture.mm \
    'auto answer = std::make_shared<Once<CGImage>>(std::move(handler));' \
    'Once<CGImage> once(std::move(handler));
    Once<CGImage>* answer = &once;' \
    "block literal captures 'answer', the address of the stack object 'once'"
  plant "a reference in a dispatch block" platform/macos/runtime.mm \
    'void dispatchAsync(const DispatchQueue& queue, Task task) {
  dispatch_queue_t q = objc<NSObject<OS_dispatch_queue>>(queue);' \
    'void dispatchAsync(const DispatchQueue& queue, Task owned) {
  const Task& task = owned;
  dispatch_queue_t q = objc<NSObject<OS_dispatch_queue>>(queue);' \
    "block literal captures the reference 'task'"
  plant "a run-loop block without a wake-up" platform/macos/runtime.mm \
    '  ::CFRunLoopWakeUp(runLoop);
' '' \
    'CFRunLoopPerformBlock is not followed by CFRunLoopWakeUp on the same run loop'
  plant "a wake-up of another run loop" platform/macos/runtime.mm \
    '::CFRunLoopWakeUp(runLoop);' '::CFRunLoopWakeUp(::CFRunLoopGetMain());' \
    'CFRunLoopPerformBlock is not followed by CFRunLoopWakeUp on the same run loop'
  plant "a platform constant without an SDK namesake" platform/window_server.h \
    'enum : uint32_t { kCGWindowListOptionOnScreenOnly = 1 };' \
    'enum : uint32_t { kCGWindowListOptionOnScreenOnly = 1 };
enum : uint32_t { kCGWindowListExcludeDesktopElements = 16 };' \
    "constant 'kCGWindowListExcludeDesktopElements' has no namesake in the declarations"
  plant "a file-scope block without @autoreleasepool" platform/macos/runtime.mm \
    '}  // namespace platform' \
    '}  // namespace platform

dispatch_block_t vennickIdle = ^{
};' \
    'block literal does not open with @autoreleasepool'
  plant "AppKit in a file-scope function" platform/macos/desktop.mm \
    '}  // namespace platform' \
    '}  // namespace platform

void vennickClearPasteboard() {
  [NSPasteboard.generalPasteboard clearContents];
}' \
    'AppKit call \[NSPasteboard '
  plant "AppKit in an @implementation" platform/macos/desktop.mm \
    '}  // namespace platform' \
    '}  // namespace platform

@interface VennickPasteboardClearer : NSObject
@end
@implementation VennickPasteboardClearer
- (void)clear {
  [NSPasteboard.generalPasteboard clearContents];
}
@end' \
    'AppKit call \[NSPasteboard '
  plant "a main-thread function its platform header does not mark" platform/macos/desktop.mm \
    'std::string NSTemporaryDirectory() {' \
    'VENNICK_MAIN_THREAD std::string NSTemporaryDirectory() {' \
    "'NSTemporaryDirectory' is marked VENNICK_MAIN_THREAD here but not in its platform header"
  echo "check-macos self-test: all planted faults caught"
  exit 0
fi

check_tree "$root"
echo "check-macos: the macOS helper (backend and logic) and the scene recorder compile against" \
  "the declared Apple API and keep the source rules"
