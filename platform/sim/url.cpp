// The simulated platform's URLs: a strict RFC 3986 parser for URL references, file URLs made from
// paths, and the path operations the logic uses, all on the URL's text form.
#include <unistd.h>

#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/url.h"

namespace platform {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
bool isPathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// Whether every character of `text` is allowed by `allowed` or starts a valid percent escape.
template <class Allowed>
bool isEncodedText(std::string_view text, Allowed allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

// The parts of a URL reference, as views into its text.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// Splits a reference into its parts by the generic syntax, without checking the characters.
Parts split(std::string_view text) {
  Parts parts;
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  // A scheme is the text before the first ":" when no "/" comes earlier and it is well formed.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 && isAlpha(text[0]) &&
      text.substr(0, colon).find('/') == std::string_view::npos) {
    const std::string_view scheme = text.substr(0, colon);
    bool wellFormed = true;
    for (char c : scheme) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') wellFormed = false;
    }
    if (wellFormed) {
      parts.scheme = scheme;
      text = text.substr(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    const size_t end = text.find('/', 2);
    parts.authority = text.substr(2, end == std::string_view::npos ? text.npos : end - 2);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  }
  parts.path = text;
  return parts;
}

bool isValidAuthority(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    if (!isEncodedText(userinfo,
                       [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
      return false;
    }
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const auto literal = authority.substr(1, close - 1);
    if (literal.empty()) return false;
    for (char c : literal) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    }
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
    host = {};
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (char c : port) {
    if (!isDigit(c)) return false;
  }
  return isEncodedText(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

bool isValidReference(std::string_view text) {
  const Parts parts = split(text);
  if (parts.authority && !isValidAuthority(*parts.authority)) return false;
  if (!isEncodedText(parts.path, [](char c) { return isPathChar(c) || c == '/'; })) return false;
  // In a relative reference without authority the first segment must not hold a ":", or it
  // would read as a scheme.
  if (!parts.scheme && !parts.authority) {
    const auto first = parts.path.substr(0, parts.path.find('/'));
    if (first.find(':') != std::string_view::npos) return false;
  }
  // Without an authority the path may not begin with "//".
  if (!parts.authority && parts.path.starts_with("//")) return false;
  const auto queryChar = [](char c) { return isPathChar(c) || c == '/' || c == '?'; };
  if (parts.query && !isEncodedText(*parts.query, queryChar)) return false;
  if (parts.fragment && !isEncodedText(*parts.fragment, queryChar)) return false;
  return true;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Percent-encodes every byte that may not stand for itself in a path (slashes are kept).
std::string percentEncodedPath(std::string_view path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (isPathChar(c) || c == '/') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

// The URL's text with its path replaced.
std::string withPath(std::string_view text, const Parts& parts, std::string_view path) {
  const size_t start = static_cast<size_t>(parts.path.data() - text.data());
  std::string out(text.substr(0, start));
  out += path;
  out += text.substr(start + parts.path.size());
  return out;
}

}  // namespace

std::optional<Url> urlFromString(std::string_view text) {
  if (!isValidReference(text)) return std::nullopt;
  return Url{std::string(text)};
}

std::string urlScheme(const Url& url) {
  const Parts parts = split(url.text);
  if (!parts.scheme) return {};
  std::string scheme(*parts.scheme);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

bool isFileURL(const Url& url) {
  return urlScheme(url) == "file";
}

std::string urlPath(const Url& url) {
  std::string path = percentDecoded(split(url.text).path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<Url> filePathURL(const Url& url) {
  if (!isFileURL(url)) return std::nullopt;
  // A reference names its file by number ("/.file/id=V.F", a folder's with a trailing slash).
  const std::string path = urlPath(url);
  constexpr std::string_view kReference = "/.file/id=";
  if (!path.starts_with(kReference)) return url;
  const auto current = sim::referencedPath(std::string_view(path).substr(kReference.size()));
  if (!current) return std::nullopt;
  return fileURLWithPath(*current);
}

std::optional<Url> fileURLWithPath(std::string_view path) {
  // The platform makes no URL of an empty path.
  if (path.empty()) return std::nullopt;
  std::string absolute(path);
  if (!absolute.starts_with("/")) {
    // A relative path is taken from the current directory, as the platform does.
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size())) {
      std::string cwd(buffer.data());
      if (!cwd.ends_with("/")) cwd += '/';
      absolute = cwd + absolute;
    }
  }
  struct stat info {};
  if (!absolute.ends_with("/") && stat(absolute.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    absolute += '/';
  }
  return Url{"file://" + percentEncodedPath(absolute)};
}

Url urlByAppendingPathComponent(const Url& url, std::string_view component) {
  const Parts parts = split(url.text);
  std::string path(parts.path);
  if (!path.ends_with("/") && !component.starts_with("/")) path += '/';
  path += percentEncodedPath(component);
  return Url{withPath(url.text, parts, path)};
}

Url urlByDeletingLastPathComponent(const Url& url) {
  const Parts parts = split(url.text);
  std::string path(parts.path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    path.clear();
  } else {
    path.resize(slash + 1);
  }
  return Url{withPath(url.text, parts, path)};
}

Url urlByStandardizingPath(const Url& url) {
  const Parts parts = split(url.text);
  const std::string_view path = parts.path;
  const bool absolute = path.starts_with("/");
  std::vector<std::string_view> segments;
  bool trailingSlash = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    trailingSlash = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (trailingSlash && !segments.empty() && !path.empty()) out += '/';
  return Url{withPath(url.text, parts, out)};
}

}  // namespace platform
