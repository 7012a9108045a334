// Full-text words: the default word extraction (letters only, at least three
// of them, no stop words, "*" wildcards in search texts) and the sorted,
// duplicate-free word list compared under a collation, with its search, set
// difference and text forms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

// The next word of Text at or after the 1-based Position, which is left
// behind the word (or beyond the end). Word is empty when the text holds no
// further word; callers loop until it is. Words are runs of WordLetters;
// digits and code units above 255 inside a run are dropped; runs shorter
// than 3 code units and stop words are passed over. With AllowWildcards "*"
// belongs to the word, and a word holding "*" is returned whatever its
// length.
void ExtractNextWord(int32_t Collation, std::u16string_view Text, int32_t& Position, std::u16string& Word,
                     bool AllowWildcards);

// Whether Word is one of the 144 stop words under Collation (so the case of
// the word counts unless the collation ignores case).
bool IsStopWord(int32_t Collation, std::u16string_view Word);

class TWYVWord {
 public:
  explicit TWYVWord(std::u16string_view Value) { SetValue(Value); }

  const std::u16string& Value() const noexcept { return FValue; }
  // Stores the text and sets the two wildcard flags.
  void SetValue(std::u16string_view Value);
  // A "*" anywhere before the last character.
  bool ContainsWildCard() const noexcept { return FContainsWildCard; }
  // The last character is "*".
  bool ContainsEndingWildCard() const noexcept { return FContainsEndingWildCard; }

 private:
  std::u16string FValue;
  bool FContainsWildCard = false;
  bool FContainsEndingWildCard = false;
};

class TWYVWordList {
 public:
  explicit TWYVWordList(int32_t CollationToUse) : FCollation(CollationToUse) {}
  virtual ~TWYVWordList() = default;
  TWYVWordList(const TWYVWordList&) = delete;
  TWYVWordList& operator=(const TWYVWordList&) = delete;

  // An empty list of the same class with the given collation.
  virtual std::unique_ptr<TWYVWordList> CreateList(int32_t CollationToUse) const;

  int32_t Collation() const noexcept { return FCollation; }
  int32_t NumWords() const noexcept { return int32_t(FWords.size()); }
  // Index 0 .. NumWords - 1.
  const TWYVWord& Words(int32_t Index) const { return *FWords.at(size_t(Index)); }

  // Inserts Value at its sorted place unless an equal word is present.
  void Add(std::u16string_view Value);
  // Removes the equal word, when present.
  void Remove(std::u16string_view Value);
  // Whether a word equals Value; with PartialLength n > 0 only the first n
  // code units of each are compared (prefix search).
  bool Search(std::u16string_view Value, int32_t PartialLength) const;
  // Sorts the words in place under the list's collation.
  void Sort();
  // A new list with this list's collation holding, in this list's order,
  // every word that CompareWordList does not contain. Both lists stay
  // unchanged; the caller owns the result.
  std::unique_ptr<TWYVWordList> Difference(const TWYVWordList& CompareWordList) const;
  bool ContainsWildcardWords() const noexcept;
  bool ContainsEndingWildcardWords() const noexcept;
  // The words in list order joined with Separator.
  std::u16string ConvertToString(std::u16string_view Separator) const;
  // Adds every part of Value between Separators (empty parts included); the
  // list is not cleared first.
  void ConvertFromString(std::u16string_view Value, std::u16string_view Separator);

 protected:
  // The comparison behind every search and the sort: -1, 0 or 1, or any
  // other value when the comparison failed. The default compares under the
  // list's collation, case per the collation's flag.
  virtual int32_t CompareWords(std::u16string_view Word, std::u16string_view Value, int32_t PartialLength) const;

  // Binary search: 0 when found at Index; otherwise Index is where Value
  // belongs and the result is the last comparison's. A failed comparison ends
  // the search at once and is returned as it is, with Index at the lower
  // bound reached so far: the caller reports "absent" and the search never
  // loops.
  int32_t FindWord(std::u16string_view Value, int32_t PartialLength, int32_t& Index) const;
  void InsertWord(int32_t Index, std::unique_ptr<TWYVWord> Word);
  void DeleteWord(int32_t Index);
  // Raises the capacity to the next multiple of 64 that holds Count more words.
  void GrowWords(int32_t Count);
  void FreeWords();

 private:
  int32_t FCollation;
  std::vector<std::unique_ptr<TWYVWord>> FWords;
};

}  // namespace wyv
