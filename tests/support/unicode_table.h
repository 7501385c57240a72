// One table of texts for the platform's Unicode operations (platform/unicode.h), and the checks
// that run it: UTF-8 decoding with substitution (every kind of ill-formed sequence), normalization
// forms D and C (precomposed and decomposed letters, reordered marks, singletons, Hangul
// syllables and jamo), every Unicode white space character and its look-alikes, user-perceived
// characters (combining marks after a space, Hangul, emoji sequences, regional indicators) and
// lower case. The rows state what ICU and Core Foundation both give: the Linux suite runs them on
// the simulated desktop's operations (tests/unicode_test.cpp), a Mac on the real backend
// (tests/macos/backend_test.cpp). Corners where the two differ are left out (docs/macos.md).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "tests/support/shown_bytes.h"

namespace testsupport::unicode {

inline std::string shown(std::string_view bytes) {
  return testsupport::shownBytes(bytes);
}

#define VENNICK_FFFD "\xEF\xBF\xBD"

struct DecodingRow {
  const char* name;
  std::string bytes;
  std::string decoded;
};

inline const std::vector<DecodingRow>& decodingRows() {
  static const std::vector<DecodingRow> rows = {
      {"empty", "", ""},
      {"ASCII", "arm 1 2", "arm 1 2"},
      {"well-formed of every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x8D",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x8D"},
      {"a NUL among the bytes", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"U+10FFFF, the last scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"noncharacters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF"},
      {"a lone trailing byte", "a\x80z", "a" VENNICK_FFFD "z"},
      {"trailing bytes, one each", "\x80\xBF\x9F", VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"a two-byte sequence cut at the end", "ab\xC3", "ab" VENNICK_FFFD},
      {"a three-byte sequence cut by ASCII",
       "\xE2\x82"
       "A",
       VENNICK_FFFD "A"},
      {"a four-byte sequence cut at the end", "\xF0\x9F\x91", VENNICK_FFFD},
      {"a lead byte after a lead byte", "\xE2\xC3\xA9", VENNICK_FFFD "\xC3\xA9"},
      {"overlong two-byte forms (C0, C1)", "\xC0\xAF\xC1\xBF",
       VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"an overlong three-byte form", "\xE0\x80\xAF", VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF",
       VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"an encoded surrogate", "\xED\xA0\x80", VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"an encoded surrogate pair", "\xED\xA0\xBD\xED\xB2\xA9",
       VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"past U+10FFFF after F4", "\xF4\x90\x80\x80",
       VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"past U+10FFFF from F5", "\xF5\x80\x80\x80",
       VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"an old five-byte form", "\xF8\x88\x80\x80\x80",
       VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD},
      {"bytes that are never UTF-8", "\xFE\xFF", VENNICK_FFFD VENNICK_FFFD},
      // The Unicode Standard's own example of substituting maximal subparts (chapter 3).
      {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" VENNICK_FFFD VENNICK_FFFD VENNICK_FFFD "b" VENNICK_FFFD "c" VENNICK_FFFD VENNICK_FFFD
       "d"},
  };
  return rows;
}

// Text the operations other than decoding refuse: one of each kind of ill-formed sequence.
inline const std::vector<std::string>& illFormedTexts() {
  static const std::vector<std::string> texts = {
      "a\x80",
      "\xC3",
      "\xE2\x82"
      "A",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xFF",
      "Caf\xC3\xA9\xFF",
  };
  return texts;
}

struct NormalizationRow {
  const char* name;
  std::string text;
  std::string formD;
  std::string formC;
};

inline const std::vector<NormalizationRow>& normalizationRows() {
  static const std::vector<NormalizationRow> rows = {
      {"empty", "", "", ""},
      {"ASCII", "AXRow", "AXRow", "AXRow"},
      {"a precomposed letter", "Caf\xC3\xA9", "Cafe\xCC\x81", "Caf\xC3\xA9"},
      {"a letter and a combining mark", "Cafe\xCC\x81", "Cafe\xCC\x81", "Caf\xC3\xA9"},
      {"two marks, precomposed", "\xE1\xB9\xA9", "s\xCC\xA3\xCC\x87", "\xE1\xB9\xA9"},
      {"two marks in the other order", "s\xCC\x87\xCC\xA3", "s\xCC\xA3\xCC\x87", "\xE1\xB9\xA9"},
      {"a singleton: KELVIN SIGN", "\xE2\x84\xAA", "K", "K"},
      {"a compatibility ligature stays", "\xEF\xAC\x81", "\xEF\xAC\x81", "\xEF\xAC\x81"},
      {"a Hangul LVT syllable", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",
       "\xED\x95\x9C"},
      {"Hangul conjoining jamo L V T", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",
       "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},
      {"a Hangul LV syllable and a T jamo", "\xEA\xB0\x80\xE1\x86\xA8",
       "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"},
      {"a combining mark after a space", " \xCC\x81", " \xCC\x81", " \xCC\x81"},
      {"an emoji with a skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
       "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
  };
  return rows;
}

// The White_Space property's 25 characters, and characters that look or act like them but are
// none.
inline const std::vector<char32_t>& whiteSpace() {
  static const std::vector<char32_t> characters = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  return characters;
}

inline const std::vector<char32_t>& notWhiteSpace() {
  static const std::vector<char32_t> characters = {
      0x0000,  // NUL
      0x0008,  // BACKSPACE
      0x001C,  // INFORMATION SEPARATOR FOUR (a paragraph separator to the bidi algorithm)
      0x001F,  // INFORMATION SEPARATOR ONE
      0x0041,  // A
      0x00AD,  // SOFT HYPHEN
      0x180E,  // MONGOLIAN VOWEL SEPARATOR (white space before Unicode 6.3)
      0x200B,  // ZERO WIDTH SPACE (a space before Unicode 4.0.1)
      0x200C,  // ZERO WIDTH NON-JOINER
      0x200D,  // ZERO WIDTH JOINER
      0x2060,  // WORD JOINER
      0x3164,  // HANGUL FILLER
      0xFEFF,  // ZERO WIDTH NO-BREAK SPACE, the byte order mark
      0x10FFFF,
  };
  return characters;
}

struct CharactersRow {
  const char* name;
  std::string text;
  std::vector<size_t> ends;  // the byte offset where each character ends
};

inline const std::vector<CharactersRow>& characterRows() {
  static const std::vector<CharactersRow> rows = {
      {"empty", "", {}},
      {"ASCII", "arm", {1, 2, 3}},
      {"a tab and a space", "\t ", {1, 2}},
      {"a letter and a combining mark", "e\xCC\x81", {3}},
      {"a letter and two marks, then a space", "x\xCC\x81\xCC\x82 y", {5, 6, 7}},
      {"a precomposed letter and a space", "\xC3\xA9 ", {2, 3}},
      {"a combining mark after a space", " \xCC\x81", {3}},
      {"a space with a mark between letters",
       "a \xCC\x81"
       "b",
       {1, 4, 5}},
      {"two spaces, a mark on the second", "a  \xCC\x81", {1, 2, 5}},
      {"Hangul conjoining jamo L V T", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", {9}},
      {"a Hangul LV syllable and a T jamo", "\xEA\xB0\x80\xE1\x86\xA8", {6}},
      {"two Hangul syllables", "\xED\x95\x9C\xEA\xB8\x80", {3, 6}},
      {"CJK ideographs", "\xE6\x97\xA5\xE6\x9C\xAC", {3, 6}},
      {"a supplementary letter",
       "\xF0\x9D\x90\x80"
       "b",
       {4, 5}},
      {"an emoji with a skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {8}},
      {"a family joined by ZWJ",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       {18}},
      {"two flags of regional indicators",
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
       {8, 16}},
  };
  return rows;
}

struct LowercaseRow {
  const char* name;
  std::string text;
  std::string lower;
};

inline const std::vector<LowercaseRow>& lowercaseRows() {
  static const std::vector<LowercaseRow> rows = {
      {"empty", "", ""},
      {"ASCII", "AXPreviewArea", "axpreviewarea"},
      {"lower already, digits and spaces", "preview 42", "preview 42"},
      {"Latin-1", "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C",
       "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC"},
      {"Cyrillic", "\xD0\x9F\xD0\xA0\xD0\x95\xD0\x92\xD0\xAC\xD0\xAE",
       "\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB2\xD1\x8C\xD1\x8E"},
      {"fullwidth", "\xEF\xBC\xB0\xEF\xBC\xB2\xEF\xBC\xA5", "\xEF\xBD\x90\xEF\xBD\x92\xEF\xBD\x85"},
      {"KELVIN SIGN", "\xE2\x84\xAA", "k"},
      {"I with a dot above: i and a combining dot", "\xC4\xB0", "i\xCC\x87"},
      {"final sigma at the end of a word", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
      {"a supplementary letter (Deseret)", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
  };
  return rows;
}

#undef VENNICK_FFFD

// ---- The checks -------------------------------------------------------------------------------

inline void expectDecoding() {
  for (const DecodingRow& row : decodingRows()) {
    EXPECT_EQ(shown(platform::decodeUTF8(row.bytes)), shown(row.decoded))
        << row.name << ": " << shown(row.bytes);
  }
}

inline void expectNormalization() {
  for (const NormalizationRow& row : normalizationRows()) {
    const auto d = platform::CFStringNormalize(row.text, platform::kCFStringNormalizationFormD);
    const auto c = platform::CFStringNormalize(row.text, platform::kCFStringNormalizationFormC);
    ASSERT_TRUE(d && c) << row.name;
    EXPECT_EQ(shown(*d), shown(row.formD)) << row.name << " (D)";
    EXPECT_EQ(shown(*c), shown(row.formC)) << row.name << " (C)";
  }
  for (const std::string& text : illFormedTexts()) {
    EXPECT_EQ(platform::CFStringNormalize(text, platform::kCFStringNormalizationFormD),
              std::nullopt)
        << shown(text);
  }
  EXPECT_EQ(platform::CFStringNormalize("a", 1), std::nullopt) << "form KD is none of ours";
}

inline void expectWhiteSpace() {
  for (char32_t c : whiteSpace()) {
    EXPECT_TRUE(platform::isWhiteSpace(c)) << std::hex << "U+" << static_cast<uint32_t>(c);
  }
  for (char32_t c : notWhiteSpace()) {
    EXPECT_FALSE(platform::isWhiteSpace(c)) << std::hex << "U+" << static_cast<uint32_t>(c);
  }
}

inline void expectCharacters() {
  for (const CharactersRow& row : characterRows()) {
    std::vector<size_t> ends;
    size_t expectedStart = 0;
    const bool split = platform::forEachComposedCharacter(row.text, [&](size_t start, size_t end) {
      EXPECT_EQ(start, expectedStart) << row.name << ": characters follow each other";
      expectedStart = end;
      ends.push_back(end);
      return true;
    });
    EXPECT_TRUE(split) << row.name;
    EXPECT_EQ(ends, row.ends) << row.name;
  }
  // A visit may walk another text: the outer walk goes on where it was.
  std::vector<size_t> outer;
  std::vector<size_t> inner;
  EXPECT_TRUE(platform::forEachComposedCharacter(
      "a \xCC\x81"
      "b",
      [&](size_t, size_t end) {
        outer.push_back(end);
        inner.clear();
        EXPECT_TRUE(platform::forEachComposedCharacter("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDx",
                                                       [&](size_t, size_t innerEnd) {
                                                         inner.push_back(innerEnd);
                                                         return true;
                                                       }));
        return true;
      }));
  EXPECT_EQ(outer, (std::vector<size_t>{1, 4, 5}));
  EXPECT_EQ(inner, (std::vector<size_t>{8, 9}));
  // The visit ends the walk.
  int visited = 0;
  EXPECT_TRUE(
      platform::forEachComposedCharacter("a\xCC\x81"
                                         "bc",
                                         [&](size_t, size_t) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2);
  for (const std::string& text : illFormedTexts()) {
    bool called = false;
    EXPECT_FALSE(platform::forEachComposedCharacter(text, [&](size_t, size_t) {
      called = true;
      return true;
    })) << shown(text);
    EXPECT_FALSE(called) << shown(text);
  }
}

inline void expectLowercase() {
  for (const LowercaseRow& row : lowercaseRows()) {
    const auto lower = platform::CFStringLowercase(row.text);
    ASSERT_TRUE(lower) << row.name;
    EXPECT_EQ(shown(*lower), shown(row.lower)) << row.name;
  }
  for (const std::string& text : illFormedTexts()) {
    EXPECT_EQ(platform::CFStringLowercase(text), std::nullopt) << shown(text);
  }
}

}  // namespace testsupport::unicode
