// URL values on macOS: NSURL parses and builds them; the platform's Url keeps the NSURL's
// absolute string. Every entry point has its own autorelease pool, since the reader thread and the
// worker queue call these and never drain a pool of their own.
#import <Foundation/Foundation.h>

#include "platform/macos/bridge.h"
#include "platform/url.h"

namespace platform {
namespace {

using macos::nsString;
using macos::utf8;

// The NSURL a Url's text stands for, or nil (text that is not UTF-8, or that NSURL rejects).
NSURL* nsURL(const Url& url) {
  NSString* text = nsString(url.text);
  if (!text) return nil;
  return [NSURL URLWithString:text];
}

std::optional<Url> fromNSURL(NSURL* url) {
  if (!url) return std::nullopt;
  std::optional<std::string> text = utf8(url.absoluteString);
  if (!text) return std::nullopt;
  return Url{std::move(*text)};
}

}  // namespace

std::optional<Url> urlFromString(std::string_view text) {
  @autoreleasepool {
    NSString* string = nsString(text);
    if (!string) return std::nullopt;
    NSURL* url = nil;
    // Linked against the macOS 14 SDK, the plain parser repairs invalid text instead of rejecting
    // it; the strict form keeps "nothing when the parser rejects it".
    if (@available(macOS 14.0, *)) {
      url = [NSURL URLWithString:string encodingInvalidCharacters:NO];
    } else {
      url = [NSURL URLWithString:string];
    }
    return fromNSURL(url);
  }
}

std::string urlScheme(const Url& url) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    std::string scheme = parsed ? utf8(parsed.scheme).value_or("") : "";
    for (char& c : scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
  }
}

bool isFileURL(const Url& url) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    return parsed && parsed.fileURL;
  }
}

std::string urlPath(const Url& url) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    return parsed ? utf8(parsed.path).value_or("") : "";
  }
}

std::optional<Url> filePathURL(const Url& url) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    if (!parsed) return std::nullopt;
    // Parsed from its text, a reference URL is a reference again: NSURL resolves it here.
    return fromNSURL(parsed.filePathURL);
  }
}

std::optional<Url> fileURLWithPath(std::string_view path) {
  @autoreleasepool {
    // NSURL answers an empty path with nil and raises on a nil one.
    if (path.empty()) return std::nullopt;
    NSString* string = nsString(path);
    if (!string) return std::nullopt;
    @try {
      return fromNSURL([NSURL fileURLWithPath:string]);
    } @catch (NSException* exception) {
      return std::nullopt;
    }
  }
}

// The three derivations keep the URL as it was when NSURL cannot parse it or gives nil.
Url urlByAppendingPathComponent(const Url& url, std::string_view component) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    NSString* name = nsString(component);
    if (!parsed || !name) return url;
    @try {
      return fromNSURL([parsed URLByAppendingPathComponent:name]).value_or(url);
    } @catch (NSException* exception) {
      return url;
    }
  }
}

Url urlByDeletingLastPathComponent(const Url& url) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    if (!parsed) return url;
    return fromNSURL(parsed.URLByDeletingLastPathComponent).value_or(url);
  }
}

Url urlByStandardizingPath(const Url& url) {
  @autoreleasepool {
    NSURL* parsed = nsURL(url);
    if (!parsed) return url;
    return fromNSURL(parsed.URLByStandardizingPath).value_or(url);
  }
}

}  // namespace platform
