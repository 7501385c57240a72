// The names an item shows, looked up among the entries of the folder it lies in: by an entry's own
// name first, then by the name Finder shows for it, and only where exactly one entry fits.
#include "resolve/names.h"

#include <utility>

#include "platform/desktop.h"
#include "resolve/text.h"

namespace vennick {
namespace {

// An entry of the folder as Finder shows it.
struct Entry {
  std::string name;   // as stored
  std::string path;   // the folder's path and the stored name
  std::string shown;  // its display name
};

std::optional<std::vector<Entry>> entriesOf(const platform::Url& folder) {
  const auto names = platform::contentsOfDirectoryAtPath(platform::urlPath(folder));
  if (!names) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(names->size());
  for (const std::string& name : *names) {
    std::string path = platform::urlPath(platform::urlByAppendingPathComponent(folder, name));
    std::string shown = platform::displayNameAtPath(path);
    entries.push_back(Entry{name, std::move(path), std::move(shown)});
  }
  return entries;
}

}  // namespace

// Every name is matched against the listing, never handed to the file system as a path: a shown
// text can then name only an entry of the folder (not "..", nor a path through a "/"), and letter
// case counts even where the file system ignores it. Finder shows every name in its stored case,
// so a shown name that differs from an entry's only in case is another item's; and two entries
// that both show the name leave the item unknown, whichever the listing gives first.
std::optional<Found> findName(const std::vector<std::string>& names, const platform::Url& folder) {
  if (names.empty()) return std::nullopt;
  const auto entries = entriesOf(folder);
  if (!entries) return std::nullopt;
  for (const bool byOwnName : {true, false}) {
    for (size_t i = 0; i < names.size(); ++i) {
      bool ownName = false;
      std::vector<const Entry*> fits;
      for (const Entry& entry : *entries) {
        const bool own = canonicallyEqual(entry.name, names[i]);
        if (own || canonicallyEqual(entry.shown, names[i])) fits.push_back(&entry);
        ownName = ownName || own;
      }
      // A name that is some entry's own name is decided in the first pass, the others in the
      // second.
      if (fits.empty() || ownName != byOwnName) continue;
      if (fits.size() > 1) return std::nullopt;
      return Found{i, fits.front()->path};
    }
  }
  return std::nullopt;
}

std::optional<std::string> find(const std::vector<std::string>& names,
                                const platform::Url& folder) {
  auto found = findName(names, folder);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

}  // namespace vennick
