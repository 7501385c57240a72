// The platform's Unicode operations as the simulated desktop gives them (the table shared with
// the real backend's test), and the UTF-8 reader of platform/utf8.h, which the logic and the
// macOS backend use, against ICU's for every short byte string.
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "platform/utf8.h"
#include "tests/support/unicode_table.h"

namespace {

using testsupport::unicode::shown;

TEST(PlatformUnicode, DecodesUTF8ReplacingEachMaximalSubpart) {
  testsupport::unicode::expectDecoding();
}

TEST(PlatformUnicode, NormalizesToFormsDAndC) {
  testsupport::unicode::expectNormalization();
}

TEST(PlatformUnicode, KnowsTheUnicodeWhiteSpace) {
  testsupport::unicode::expectWhiteSpace();
}

TEST(PlatformUnicode, SplitsUserPerceivedCharacters) {
  testsupport::unicode::expectCharacters();
}

TEST(PlatformUnicode, LowercasesWithoutALocale) {
  testsupport::unicode::expectLowercase();
}

// Every string of up to four bytes drawn from bytes that stand for each class of UTF-8 byte (the
// edges of ASCII, of the trailing bytes' subranges, every lead byte whose second byte is
// restricted, and bytes that are never UTF-8), and every string of two arbitrary bytes.
std::vector<std::string> shortByteStrings() {
  static const unsigned char kBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  std::vector<std::string> strings = {""};
  std::vector<std::string> previous = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : previous) {
      for (unsigned char byte : kBytes) next.push_back(prefix + static_cast<char>(byte));
    }
    strings.insert(strings.end(), next.begin(), next.end());
    previous = std::move(next);
  }
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      strings.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
  }
  return strings;
}

// What the macOS backend's decoding gives (platform/utf8.h) is what ICU gives the simulated one.
TEST(Utf8Reader, SubstitutesExactlyAsICUDoes) {
  int mismatches = 0;
  for (const std::string& bytes : shortByteStrings()) {
    const std::string ours = platform::utf8::withSubstitutions(bytes);
    const std::string icu = platform::decodeUTF8(bytes);
    if (ours != icu && ++mismatches <= 10) {
      ADD_FAILURE() << shown(bytes) << ": " << shown(ours) << " against ICU's " << shown(icu);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Sequence by sequence, the reader agrees with ICU's U8_NEXT (which the message encoder used):
// the scalar value or ill-formedness, and the length of what it read.
TEST(Utf8Reader, ReadsEachSequenceAsICUDoes) {
  int mismatches = 0;
  for (const std::string& bytes : shortByteStrings()) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
      const int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(data, i, length, c);
      const platform::utf8::Sequence ours = platform::utf8::next(bytes, static_cast<size_t>(start));
      const bool same = ours.wellFormed == (c >= 0) &&
                        (!ours.wellFormed || ours.scalar == static_cast<char32_t>(c)) &&
                        ours.length == static_cast<size_t>(i - start);
      if (!same && ++mismatches <= 10) {
        ADD_FAILURE() << shown(bytes) << " at " << start << ": length " << ours.length
                      << " against ICU's " << (i - start);
      }
    }
    // Well-formed as a whole exactly when ICU's strict conversion takes it.
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, bytes.data(), length, &status);
    const bool icuTakesIt = status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status) ||
                            status == U_STRING_NOT_TERMINATED_WARNING;
    if (platform::utf8::isWellFormed(bytes) != icuTakesIt && ++mismatches <= 10) {
      ADD_FAILURE() << shown(bytes) << ": well-formed " << platform::utf8::isWellFormed(bytes);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8Reader, ConvertsBetweenUTF8AndUTF16) {
  static const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"a", u"a"},
      {std::string("\0", 1), std::u16string(1, u'\0')},
      {"\xC3\xA9", u"\u00E9"},
      {"\xEF\xBB\xBF"
       "a",
       u"\uFEFFa"},  // a byte order mark is a character like any other
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x91\x8D", u"\U0001F44D"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8::toUTF16(c.utf8), c.utf16) << shown(c.utf8);
    EXPECT_EQ(platform::utf8::fromUTF16(c.utf16), c.utf8) << shown(c.utf8);
  }
  EXPECT_EQ(platform::utf8::toUTF16("a\xED\xA0\x80"), std::nullopt);
  EXPECT_EQ(platform::utf8::toUTF16("\xC3"), std::nullopt);
  for (const std::u16string& unpaired :
       {std::u16string(u"\xD83D"), std::u16string(u"\xDC4D"), std::u16string(u"\xDC4D\xD83D"),
        std::u16string(u"a\xD83D"
                       "b")}) {
    EXPECT_EQ(platform::utf8::fromUTF16(unpaired), std::nullopt);
  }
}

// How the macOS backend turns the UTF-16 ranges of Core Foundation's characters into byte ranges.
TEST(Utf8Reader, AdvancesByUTF16UnitsOverWholeSequences) {
  const std::string text = "a\xF0\x9F\x91\x8D\xC3\xA9";  // a, U+1F44D (two units), U+00E9
  static const struct {
    platform::utf8::Position from;
    size_t unit;
    size_t byte;
    size_t unitReached;
  } cases[] = {
      {{0, 0}, 0, 0, 0}, {{0, 0}, 1, 1, 1},  {{0, 0}, 2, 5, 3}, {{0, 0}, 3, 5, 3},
      {{1, 1}, 4, 7, 4}, {{0, 0}, 99, 7, 4}, {{5, 3}, 3, 5, 3},
  };
  for (const auto& c : cases) {
    const platform::utf8::Position reached = platform::utf8::advanceTo(text, c.from, c.unit);
    EXPECT_EQ(reached.byte, c.byte) << c.from.byte << " to unit " << c.unit;
    EXPECT_EQ(reached.unit, c.unitReached) << c.from.byte << " to unit " << c.unit;
  }
}

// A scalar value's UTF-8 form; none for surrogates and values past U+10FFFF.
TEST(Utf8Reader, AppendsScalarValuesOnly) {
  for (char32_t c : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000},
                     char32_t{0x10FFFF}}) {
    std::string out;
    ASSERT_TRUE(platform::utf8::append(out, c)) << std::hex << static_cast<uint32_t>(c);
    const platform::utf8::Sequence read = platform::utf8::next(out, 0);
    EXPECT_TRUE(read.wellFormed);
    EXPECT_EQ(read.scalar, c);
    EXPECT_EQ(read.length, out.size());
  }
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out = "x";
    EXPECT_FALSE(platform::utf8::append(out, c));
    EXPECT_EQ(out, "x");
  }
}

}  // namespace
