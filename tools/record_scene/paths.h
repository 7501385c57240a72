// Where a recording's paths go: the folder that holds every recorded path becomes the scene's
// private root ($ROOT), in plain paths, in full-path titles and in file URLs; with anonymising,
// every name below it (and the user's own name) becomes a stable placeholder, a real extension
// kept, and any text that holds such a name, in any letter case or Unicode form, is replaced
// whole.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace vennick::record {

class PathMap {
 public:
  // `paths`: every path the recording holds; the root is the deepest folder holding them all.
  // `privateNames`: names to replace although no recorded path holds them below the root.
  PathMap(const std::vector<std::string>& paths, bool anonymise,
          const std::vector<std::string>& privateNames);

  const std::string& root() const { return root_; }
  // A path under the root as "$ROOT/...", its names replaced when anonymising; others unchanged.
  std::string path(const std::string& path);
  // Text as a recording holds it (a description, an identifier, help): a path or URL mapped, and,
  // when anonymising, replaced whole when it holds a recorded name, a folder's name or the user's
  // name, in any letter case or Unicode form, or looks like a path, a URL or an address.
  std::string text(const std::string& text);
  // Text that names something the user made (an item's title, value or file name): a path or
  // URL mapped, anything else replaced as a whole name when anonymising.
  std::string shownName(const std::string& text);
  // A URL: under the root written with $ROOT; when anonymising, every name in it replaced, and a
  // URL outside the root becomes a placeholder of the same form, its scheme kept.
  std::string url(const platform::Url& url);
  // A file or folder name, replaced when anonymising ("Report.pdf" → "name-3.pdf").
  std::string name(const std::string& name);

 private:
  bool under(std::string_view path) const;
  std::string relative(std::string_view path);  // the names below the root, mapped, "/"-joined
  std::string placeholder(const std::string& stem);
  void hide(const std::string& name);  // a name whose presence in a text replaces the text
  bool holdsPrivateName(const std::string& text) const;
  std::string anonymousPath(std::string_view path);  // every name replaced
  std::string anonymousURL(std::string_view text);   // scheme kept, every other part replaced

  std::string root_;  // no trailing slash; empty: nothing to map
  bool anonymise_ = false;
  std::map<std::string, std::string> placeholders_;  // stem (composed) → "name-N"
  // Names (and their words) looked for in texts, folded and with all but letters and digits left
  // out: found inside words, or (short ones) only as a whole word.
  std::set<std::string> hidden_;  // their UTF-16 units, as bytes
  std::vector<std::u16string> foundInside_;
  std::set<std::u16string> foundAsWords_;
};

// A name's stem and extension: "Report.pdf" → "Report", ".pdf". Only a real extension counts:
// one to eight ASCII letters and digits, not a capitalised word ("Mr. Hyde", "J.Doe" have none);
// ".hidden" has none either.
std::pair<std::string, std::string> splitExtension(const std::string& name);

// The path's percent-encoded form inside a file URL.
std::string encodePath(std::string_view path);

}  // namespace vennick::record
