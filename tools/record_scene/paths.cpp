// Mapping a recording's paths under its private root, and replacing names with placeholders.
#include "tools/record_scene/paths.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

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
constexpr int32_t kShortestFoundInsideWords = 3;
// The longest extension kept.
constexpr size_t kLongestExtension = 8;

std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString composed =
      normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

bool asciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The words of folded text (runs of letters and digits), and the text with everything else left
// out: "Ann Smith-Row" → {"ann", "smith", "row"}, "annsmithrow".
struct Words {
  std::vector<icu::UnicodeString> words;
  icu::UnicodeString joined;
};

Words wordsOf(const std::string& folded) {
  Words out;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(folded);
  icu::UnicodeString word;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (u_isalnum(c)) {
      word.append(c);
      out.joined.append(c);
    } else if (!word.isEmpty()) {
      out.words.push_back(word);
      word.remove();
    }
  }
  if (!word.isEmpty()) out.words.push_back(word);
  return out;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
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

std::string foldedText(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString folded =
      normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
  return U_FAILURE(status) ? text : utf8(folded);
}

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
    if (!n.empty()) placeholder(splitExtension(nfc(n)).first);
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
  const Words words = wordsOf(foldedText(name));
  std::vector<icu::UnicodeString> all = words.words;
  // Each word on its own too: "J. Doe" in a description names the author of "Call with J. Doe".
  all.push_back(words.joined);
  for (const icu::UnicodeString& word : all) {
    if (word.isEmpty() || !hidden_.insert(utf8(word)).second) continue;
    std::u16string units(reinterpret_cast<const char16_t*>(word.getBuffer()),
                         size_t(word.length()));
    if (word.countChar32() >= kShortestFoundInsideWords) {
      foundInside_.push_back(std::move(units));
    } else {
      foundAsWords_.insert(std::move(units));
    }
  }
}

bool PathMap::holdsPrivateName(const std::string& text) const {
  // A path, a URL or a mail address, wherever in the text: its names are not all known.
  if (text.find('/') != std::string::npos || text.find('@') != std::string::npos) return true;
  const Words words = wordsOf(foldedText(text));
  auto units = [](const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), size_t(s.length()));
  };
  // Inside words, and across spaces and punctuation: "AnnSmith", "ann_smith", "Ann  Smith".
  const std::u16string joined = units(words.joined);
  for (const std::u16string& name : foundInside_) {
    if (joined.find(name) != std::u16string::npos) return true;
  }
  if (foundAsWords_.contains(joined)) return true;
  return std::any_of(words.words.begin(), words.words.end(),
                     [&](const icu::UnicodeString& w) { return foundAsWords_.contains(units(w)); });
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
  const auto [stem, extension] = splitExtension(nfc(name));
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
  const std::string composed = nfc(text);
  if (const auto it = placeholders_.find(composed); it != placeholders_.end()) return it->second;
  if (const auto [stem, extension] = splitExtension(composed); placeholders_.contains(stem)) {
    return placeholders_.at(stem) + extension;
  }
  // Text that holds a name is replaced whole: a part left would say what the name was about.
  return holdsPrivateName(text) ? name(text) : text;
}

}  // namespace vennick::record
