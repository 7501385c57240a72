// Mapping a recording's paths under its private root, and replacing names with placeholders.
#include "tools/record_scene/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/record_scene/unicode/folding.h"

namespace vennick::record {

namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    const size_t next = std::min(path.find('/', i), path.size());
    if (next > i) out.emplace_back(path.substr(i, next - i));
    i = next + 1;
  }
  return out;
}

// The folder a path lies in.
std::vector<std::string> folderOf(const std::string& path) {
  std::vector<std::string> parts = components(path);
  if (!parts.empty()) parts.pop_back();
  return parts;
}

// Names shorter than this (in characters, once folded) are looked for in a text only as a whole
// word of it: a short stem would otherwise be found inside ordinary words.
constexpr size_t kShortestFoundInsideWords = 3;
// The longest extension kept.
constexpr size_t kLongestExtension = 8;

bool asciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the text begins with a URL scheme and "://", or is a mail address's URL.
bool looksLikeURL(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (asciiAlphanumeric(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) || i >= text.size() ||
      text[i] != ':') {
    return false;
  }
  return text.substr(i, 3) == "://" || text.substr(0, i) == "mailto";
}

}  // namespace

std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const bool alphanumeric = std::all_of(extension.begin(), extension.end(), asciiAlphanumeric);
  // "Mr. Hyde", "J.Doe": a capitalised word after a dot is a name's part, not an extension.
  const bool word = extension.size() >= 2 &&
                    std::isupper(static_cast<unsigned char>(extension[0])) &&
                    std::all_of(extension.begin() + 1, extension.end(),
                                [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  if (extension.size() > kLongestExtension || !alphanumeric || word) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string encodePath(std::string_view path) {
  static const std::string_view kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!&'()*+,;=:@/";
  std::string out;
  for (const char c : path) {
    if (kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out;
}

PathMap::PathMap(const std::vector<std::string>& paths, bool anonymise,
                 const std::vector<std::string>& privateNames)
    : anonymise_(anonymise) {
  std::vector<std::string> common;
  bool first = true;
  for (const std::string& p : paths) {
    if (p.empty() || p[0] != '/') continue;
    const std::vector<std::string> folder = folderOf(p);
    if (first) {
      common = folder;
      first = false;
      continue;
    }
    size_t same = 0;
    while (same < common.size() && same < folder.size() && common[same] == folder[same]) ++same;
    common.resize(same);
  }
  if (!first) {
    for (const std::string& part : common) root_ += "/" + part;
    if (root_.empty()) root_ = "/";
  }
  if (!anonymise_) return;
  // Placeholders are given in path order, so a recording made twice of the same files reads the
  // same.
  std::vector<std::string> sorted(paths);
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& p : sorted) {
    if (under(p)) relative(p);
  }
  for (const std::string& n : privateNames) {
    if (!n.empty()) placeholder(splitExtension(composedText(n)).first);
  }
  // The folders above the root are as personal as those below it (a volume's name, the user's).
  for (const std::string& part : common) hide(part);
}

bool PathMap::under(std::string_view path) const {
  if (root_.empty()) return false;
  if (root_ == "/") return !path.empty() && path[0] == '/';
  return path.size() > root_.size() && path.substr(0, root_.size()) == root_ &&
         path[root_.size()] == '/';
}

void PathMap::hide(const std::string& name) {
  Words words = wordsOf(foldedText(name));
  // Each word on its own too: "J. Doe" in a description names the author of "Call with J. Doe".
  words.words.push_back(words.joined);
  for (std::u16string& word : words.words) {
    if (word.empty()) continue;
    const std::string key(reinterpret_cast<const char*>(word.data()), word.size() * 2);
    if (!hidden_.insert(key).second) continue;
    if (characters(word) >= kShortestFoundInsideWords) {
      foundInside_.push_back(std::move(word));
    } else {
      foundAsWords_.insert(std::move(word));
    }
  }
}

bool PathMap::holdsPrivateName(const std::string& text) const {
  // A path, a URL or a mail address, wherever in the text: its names are not all known.
  if (text.find('/') != std::string::npos || text.find('@') != std::string::npos) return true;
  const Words words = wordsOf(foldedText(text));
  // Inside words, and across spaces and punctuation: "AnnSmith", "ann_smith", "Ann  Smith".
  for (const std::u16string& name : foundInside_) {
    if (words.joined.find(name) != std::u16string::npos) return true;
  }
  if (foundAsWords_.contains(words.joined)) return true;
  return std::any_of(words.words.begin(), words.words.end(),
                     [&](const std::u16string& w) { return foundAsWords_.contains(w); });
}

std::string PathMap::placeholder(const std::string& stem) {
  const auto it = placeholders_.find(stem);
  if (it != placeholders_.end()) return it->second;
  const std::string made = "name-" + std::to_string(placeholders_.size() + 1);
  placeholders_.emplace(stem, made);
  hide(stem);
  return made;
}

std::string PathMap::name(const std::string& name) {
  if (!anonymise_) return name;
  const auto [stem, extension] = splitExtension(composedText(name));
  return placeholder(stem) + extension;
}

std::string PathMap::relative(std::string_view path) {
  const std::string_view below = root_ == "/" ? path : path.substr(root_.size());
  std::string out;
  for (const std::string& part : components(below)) {
    out += "/";
    out += name(part);
  }
  return out;
}

std::string PathMap::anonymousPath(std::string_view path) {
  std::string out;
  for (const std::string& part : components(path)) out += "/" + name(part);
  if (out.empty() || (path.size() > 1 && path.back() == '/')) out += "/";
  return out;
}

std::string PathMap::anonymousURL(std::string_view text) {
  const size_t colon = text.find(':');
  std::string out(text.substr(0, colon + 1));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return out + name(std::string(rest));
  out += "//";
  rest.remove_prefix(2);
  const size_t hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
  if (hostEnd > 0) out += name(std::string(rest.substr(0, hostEnd)));
  rest.remove_prefix(hostEnd);
  const size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  if (pathEnd > 0) out += anonymousPath(rest.substr(0, pathEnd));
  rest.remove_prefix(pathEnd);
  // The query, then the fragment.
  while (!rest.empty()) {
    const size_t end = rest[0] == '?' ? std::min(rest.find('#'), rest.size()) : rest.size();
    out += rest[0];
    if (end > 1) out += name(std::string(rest.substr(1, end - 1)));
    rest.remove_prefix(end);
  }
  return out;
}

std::string PathMap::path(const std::string& path) {
  if (!under(path)) return path;
  return "$ROOT" + relative(path);
}

std::string PathMap::url(const platform::Url& url) {
  if (!platform::isFileURL(url)) return anonymise_ ? anonymousURL(url.text) : url.text;
  const std::string decoded = platform::urlPath(url);
  const bool slash = !url.text.empty() && url.text.back() == '/' && decoded != "/";
  if (under(decoded)) {
    return "file://$ROOT" + encodePath(relative(decoded)) + (slash ? "/" : "");
  }
  if (!anonymise_) return url.text;
  std::string path = anonymousPath(decoded);
  if (slash && path.back() != '/') path += "/";
  return "file://" + encodePath(path);
}

std::string PathMap::shownName(const std::string& text) {
  if (!anonymise_ || text.empty()) return this->text(text);
  if (under(text) || text == root_ || text[0] == '/' || looksLikeURL(text)) return this->text(text);
  return name(text);
}

std::string PathMap::text(const std::string& text) {
  if (under(text) || text == root_) {
    const bool slash = text.size() > 1 && text.back() == '/';
    std::string mapped = text == root_ ? "$ROOT" : path(text);
    return slash ? mapped + "/" : mapped;
  }
  if (text.rfind("file://", 0) == 0) {
    if (const auto parsed = platform::urlFromString(text)) {
      const std::string mapped = url(*parsed);
      if (mapped != parsed->text) return mapped;
    }
  }
  if (!anonymise_ || text.empty()) return text;
  if (looksLikeURL(text)) {
    const auto parsed = platform::urlFromString(text);
    return parsed ? url(*parsed) : anonymousURL(text);
  }
  if (text[0] == '/') return anonymousPath(text);
  // A whole name, or a stem (a name shown without its extension).
  const std::string composed = composedText(text);
  if (const auto it = placeholders_.find(composed); it != placeholders_.end()) return it->second;
  if (const auto [stem, extension] = splitExtension(composed); placeholders_.contains(stem)) {
    return placeholders_.at(stem) + extension;
  }
  // Text that holds a name is replaced whole: a part left would say what the name was about.
  return holdsPrivateName(text) ? name(text) : text;
}

}  // namespace vennick::record
