// Unicode forms for the anonymiser: composed text, text folded for comparison, and its words.
// Kept apart from the recorder's other sources, which build against the platform's declarations
// alone: this one needs ICU's headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vennick::record {

// The text in composed form (NFC); text that is not valid UTF-8 has its bad bytes replaced.
std::string composedText(std::string_view text);

// Text folded for comparison: composed, case-folded, compatibility forms and ignorable
// characters removed (ICU's NFKC_Casefold).
std::string foldedText(std::string_view text);

// The runs of letters and digits of a text (UTF-16), and all of them joined:
// "Ann Smith-Row" → {"Ann", "Smith", "Row"}, "AnnSmithRow".
struct Words {
  std::vector<std::u16string> words;
  std::u16string joined;
};
Words wordsOf(std::string_view text);

// The characters (code points) of UTF-16 text.
size_t characters(const std::u16string& text);

}  // namespace vennick::record
