// URL values and the platform's URL operations: parsing text into a URL, file URLs from paths,
// and the path of a file URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A parsed absolute or relative URL reference, kept in its text form (as the platform's URL
// objects are). Build one with the functions below.
struct Url {
  std::string text;
  bool operator==(const Url&) const = default;
};

// The platform's URL parser: well-formed URL strings in the sense of RFC 3986; nothing when the
// text is rejected.
std::optional<Url> urlFromString(std::string_view text);

// The scheme in lower case, or empty text when the URL has none.
std::string urlScheme(const Url& url);

// Whether the URL has the scheme "file".
bool isFileURL(const Url& url);

// The percent-decoded path without a trailing slash ("/" stays "/"). A file-reference URL
// ("file:///.file/id=6571367.2773272") gives "/.file/id=6571367.2773272", which names no file:
// take the path of filePathURL's answer instead.
std::string urlPath(const Url& url);

// The file path URL that stands for the same file: for a file-reference URL the path URL of the
// file it refers to now (it follows the file through renames and moves), for a file path URL the
// URL itself. Nothing for a URL that is not a file URL, and for a reference whose file no longer
// exists.
std::optional<Url> filePathURL(const Url& url);

// A file URL for an absolute path; the file need not exist. A path naming a folder that exists
// gets a trailing slash, as the platform does. Nothing for an empty path, for which the platform
// makes no URL.
std::optional<Url> fileURLWithPath(std::string_view path);

// The URL with one more path component appended.
Url urlByAppendingPathComponent(const Url& url, std::string_view component);

// The URL without its last path component (the parent folder's URL).
Url urlByDeletingLastPathComponent(const Url& url);

// The URL with "." and ".." components resolved and duplicate slashes removed.
Url urlByStandardizingPath(const Url& url);

}  // namespace platform
