// Canonical equivalence of names and roles.
#include <gtest/gtest.h>

#include "resolve/text.h"

namespace {

TEST(CanonicallyEqual, TreatsCanonicalEquivalentsAsEqual) {
  static const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"AXRow", "AXRow", true},
      {"AXRow", "AXRows", false},
      {"AXRow", "axrow", false},  // letter case counts
      {"", "", true},
      {"Caf\xC3\xA9", "Cafe\xCC\x81", true},  // é precomposed vs e + combining acute
      {"Cafe\xCC\x81.txt", "Caf\xC3\xA9.txt", true},
      {"Caf\xC3\xA9", "Cafe", false},
      {"\xE1\xB9\xA9", "s\xCC\xA3\xCC\x87", true},  // ṩ vs s + dot below + dot above
      {"\xE1\xB9\xA9", "s\xCC\x87\xCC\xA3", true},  // marks in the other order
      {"\xE2\x84\xAA", "K", true},                  // KELVIN SIGN decomposes to K
      {"\xEF\xAC\x81", "fi", false},                // the ligature is only compatibility-equal
      {"\xFF", "\xFE", false},                      // bad UTF-8 equals only itself
      {"\xFF", "\xFF", true},
      {"\xFF"
       "Caf\xC3\xA9",
       "\xFF"
       "Cafe\xCC\x81",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vennick::canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(vennick::canonicallyEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
