// The simulated platform's URLs: which texts the parser accepts, schemes, decoded paths, file URLs
// made from paths, and the path operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/url.h"
#include "tests/support/finder_worlds.h"

namespace {

using platform::Url;

TEST(UrlFromString, AcceptsWellFormedReferencesAndRejectsMalformedText) {
  static const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"file:///tmp/a%20b.txt", true},
      {"file://localhost/Users/a/x", true},
      {"FILE:///x", true},
      {"https://user:pw@example.com:8080/a/b?c=d&e#frag", true},
      {"http://[::1]:80/x", true},
      {"x-applefinder-vnode:iCloud", true},
      {"mailto:someone@example.com", true},
      {"/Users/a/b", true},  // a relative reference: a bare absolute path
      {"relative/path", true},
      {"?only=query", true},
      {"", true},  // the empty relative reference
      {"file:///a b", false},
      {"file:///a%2", false},
      {"file:///a%zz", false},
      {"file:///100%", false},
      {"file:///quote\"d", false},
      {"file:///back\\slash", false},
      {"file:///caf\xC3\xA9", false},  // raw non-ASCII must be percent-encoded
      {"file:///tab\there", false},
      {"http://host:port/", false},
      {"http://[::1/x", false},
      {"http://ho st/", false},
      {"1abc:x", false},  // a first segment with ":" that is no scheme
      {"/a#b#c", false},
  };
  for (const auto& c : cases) {
    const auto url = platform::urlFromString(c.text);
    EXPECT_EQ(url.has_value(), c.accepted) << c.text;
    if (url) {
      EXPECT_EQ(url->text, c.text);
    }
  }
}

TEST(UrlScheme, IsLowerCaseAndOnlyFileCountsAsFileURL) {
  static const struct {
    const char* text;
    const char* scheme;
    bool file;
  } cases[] = {
      {"file:///x", "file", true},
      {"FiLe:///x", "file", true},
      {"file:x", "file", true},
      {"files:///x", "files", false},
      {"https://example.com/", "https", false},
      {"/tmp/x", "", false},
      {"x-applefinder-vnode:iCloud", "x-applefinder-vnode", false},
  };
  for (const auto& c : cases) {
    const Url url{c.text};
    EXPECT_EQ(platform::urlScheme(url), c.scheme) << c.text;
    EXPECT_EQ(platform::isFileURL(url), c.file) << c.text;
  }
}

TEST(UrlPath, IsPercentDecodedWithoutTrailingSlash) {
  static const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file://localhost/x", "/x"},
      {"file:///x", "/x"},
      {"file:///Users/a/Folder/", "/Users/a/Folder"},
      {"file:///", "/"},
      {"file:///a/b?q=1#f", "/a/b"},
      {"file:///caf%C3%A9", "/caf\xC3\xA9"},
      {"file:///100%25%23%3F", "/100%#?"},
      {"/plain/path", "/plain/path"},
      {"https://example.com/a%2Fb/", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::urlPath(Url{c.text}), c.path) << c.text;
}

TEST(FileURLWithPath, EncodesWhatMustBeEncodedAndRoundTrips) {
  const std::string path = "/no/such/dir/a b#c?d%e \xC3\xA9.txt";
  const Url url = *platform::fileURLWithPath(path);
  EXPECT_EQ(url.text, "file:///no/such/dir/a%20b%23c%3Fd%25e%20%C3%A9.txt");
  EXPECT_TRUE(platform::urlFromString(url.text).has_value());
  EXPECT_TRUE(platform::isFileURL(url));
  EXPECT_EQ(platform::urlPath(url), path);
}

TEST(FileURLWithPath, MakesNoURLOfAnEmptyPath) {
  EXPECT_EQ(platform::fileURLWithPath(""), std::nullopt);
  // A relative path is taken from the current directory: a URL, unlike the empty one.
  ASSERT_TRUE(platform::fileURLWithPath("a").has_value());
  EXPECT_TRUE(platform::fileURLWithPath("a")->text.ends_with("/a"));
}

TEST(FileURLWithPath, AddsTrailingSlashOnlyForExistingDirectories) {
  finderworlds::TempFolder folder;
  const std::string file = folder.file("f.txt");
  const std::string dir = folder.folder("d");
  EXPECT_TRUE(platform::fileURLWithPath(dir)->text.ends_with("/d/"));
  EXPECT_TRUE(platform::fileURLWithPath(file)->text.ends_with("/f.txt"));
  EXPECT_TRUE(platform::fileURLWithPath(dir + "/gone")->text.ends_with("/d/gone"));
  EXPECT_EQ(platform::urlPath(*platform::fileURLWithPath(dir)), dir);
}

TEST(UrlByAppendingPathComponent, JoinsWithOneSlashAndEncodes) {
  static const struct {
    const char* url;
    const char* component;
    const char* result;
  } cases[] = {
      {"file:///a/", "b c.txt", "file:///a/b%20c.txt"},
      {"file:///a", "b", "file:///a/b"},
      {"file:///", "x", "file:///x"},
      {"file:///a/?q", "b", "file:///a/b?q"},
      {"file:///a/", "50%#", "file:///a/50%25%23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::urlByAppendingPathComponent(Url{c.url}, c.component).text, c.result)
        << c.url << " + " << c.component;
  }
  // The path of the joined URL is the folder's path, one slash and the component.
  const Url folder = *platform::fileURLWithPath("/tmp/My Folder/");
  EXPECT_EQ(platform::urlPath(platform::urlByAppendingPathComponent(folder, "x y")),
            "/tmp/My Folder/x y");
}

TEST(UrlByDeletingLastPathComponent, GivesTheParentFolder) {
  static const struct {
    const char* url;
    const char* result;
  } cases[] = {
      {"file:///a/b/c", "file:///a/b/"},
      {"file:///a/b/", "file:///a/"},
      {"file:///a", "file:///"},
      {"file:///", "file:///"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::urlByDeletingLastPathComponent(Url{c.url}).text, c.result) << c.url;
  }
}

TEST(UrlByStandardizingPath, ResolvesDotsAndDuplicateSlashes) {
  static const struct {
    const char* url;
    const char* result;
  } cases[] = {
      {"file:///a/./b/../c//d", "file:///a/c/d"},
      {"file:///a/b/..", "file:///a/"},
      {"file:///../x", "file:///x"},
      {"file:///a//b/", "file:///a/b/"},
      {"file:///a/b?x=/../#y", "file:///a/b?x=/../#y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::urlByStandardizingPath(Url{c.url}).text, c.result) << c.url;
  }
}

}  // namespace
