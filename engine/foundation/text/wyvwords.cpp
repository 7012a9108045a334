/*
 * Cuts text into words and keeps words in a list ordered by a collation. Extraction passes over
 * short runs and stop words by itself; the list takes whatever text it is given. Adding, removing,
 * searching and set difference all rest on one binary search, which calls an overridable
 * comparison, so they work only while the words stand in the order that comparison gives. Adding a
 * word keeps this order, but the low-level insert relies on the index handed to it.
 */
#include "engine/foundation/text/wyvwords.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/text/wyvcollation.h"

namespace wyv {

namespace {

// The stop words in ascending code-unit order (binary-searched).
constexpr std::array<std::u16string_view, 144> StopWords = {
    u"ABOUT",     u"ABOVE",     u"AFAIK",     u"ALL",       u"ALONG",     u"ALSO",       u"ALTHOUGH",
    u"AND",       u"ARE",       u"ARENT",     u"BECAUSE",   u"BEEN",      u"BTW",        u"BUT",
    u"CAN",       u"CANNOT",    u"CANT",      u"COULD",     u"COULDNT",   u"DID",        u"DIDNT",
    u"DOES",      u"DOESNT",    u"DUH",       u"EITHER",    u"ETC",       u"EVEN",       u"EVER",
    u"FOR",       u"FROM",      u"FURTHERMORE", u"FYI",     u"GET",       u"GETS",       u"GOT",
    u"GOTTEN",    u"HAD",       u"HADNT",     u"HARDLY",    u"HAS",       u"HASNT",      u"HAVING",
    u"HENCE",     u"HER",       u"HERE",      u"HEREBY",    u"HEREIN",    u"HEREOF",     u"HEREON",
    u"HERETO",    u"HEREWITH",  u"HERS",      u"HIM",       u"HIS",       u"HOW",        u"HOWEVER",
    u"IMHO",      u"IMO",       u"INTO",      u"ISNT",      u"ITS",       u"LOL",        u"MINE",
    u"NOR",       u"NOT",       u"ONTO",      u"OTHER",     u"OTOH",      u"OUR",        u"OURS",
    u"OUT",       u"OVER",      u"REALLY",    u"ROTFL",     u"SAID",      u"SAME",       u"SHE",
    u"SHOULD",    u"SHOULDNT",  u"SINCE",     u"SOMEWHAT",  u"SUCH",      u"THAN",       u"THAT",
    u"THATLL",    u"THATS",     u"THE",       u"THEIR",     u"THEIRS",    u"THEM",       u"THEN",
    u"THERE",     u"THEREBY",   u"THEREFORE", u"THEREFROM", u"THEREIN",   u"THEREOF",    u"THEREON",
    u"THERETO",   u"THEREWITH", u"THESE",     u"THEY",      u"THEYLL",    u"THEYRE",     u"THIS",
    u"THOSE",     u"THROUGH",   u"THROUGHOUT", u"THUS",     u"TIA",       u"TOO",        u"UNDER",
    u"UNTIL",     u"UNTO",      u"UPON",      u"VERY",      u"WAS",       u"WASNT",      u"WERE",
    u"WERENT",    u"WHAT",      u"WHEN",      u"WHERE",     u"WHEREBY",   u"WHEREIN",    u"WHETHER",
    u"WHICH",     u"WHILE",     u"WHO",       u"WHOM",      u"WHOS",      u"WHOSE",      u"WHY",
    u"WITH",      u"WITHIN",    u"WITHOUT",   u"WONT",      u"WOULD",     u"WOULDNT",    u"YOU",
    u"YOULL",     u"YOUR",      u"YOURE",     u"YOURS",
};

// Binary search needs the order; A-Z words sort alike in code-unit order and
// under every collation's letter order.
static_assert(std::is_sorted(StopWords.begin(), StopWords.end()));

// Measured after digits have been dropped from the run: "ab12" leaves "ab", 2 code units, and is
// passed over.
constexpr int32_t MinWordLength = 3;
constexpr int32_t WordsCapacityStep = 64;

}  // namespace

// Halves the index range 0..143 until the word is met or the range is empty. For "THE" the probes
// are OVER (71), THROUGHOUT (107), THEM (89), SOMEWHAT (80), THATLL (84) and THE (86). Every
// non-zero comparison result moves a bound, so the loop ends whatever the comparison answers.
bool IsStopWord(int32_t Collation, std::u16string_view Word) {
  int32_t low = 0;
  int32_t high = int32_t(StopWords.size()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t r = CompareWithCollation(Collation, StopWords[size_t(mid)], Word, false, 0);
    if (r == 0) return true;
    if (r < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return false;
}

// Reads one run per outer pass and tries the next run when the current one is rejected. Word is
// cleared before Text is read, so Text must not be a view of Word's own buffer.
void ExtractNextWord(int32_t Collation, std::u16string_view Text, int32_t& Position, std::u16string& Word,
                     bool AllowWildcards) {
  Word.clear();
  // Position - 1 is used as an index below, so anything under 1 must be raised first.
  if (Position < 1) Position = 1;
  const int32_t length = int32_t(Text.size());
  std::u16string current;
  while (Word.empty() && Position <= length) {
    current.clear();
    bool wildcard = false;
    // Collect one run.
    while (Position <= length) {
      const char16_t c = Text[size_t(Position - 1)];
      ++Position;
      // Position has already moved on, so the separator that ends a run is consumed and the next
      // call starts behind it. With wildcards allowed, "*" must not end the run even if it is in
      // the separator class.
      if (CharInClass(c, ccWordSeparatorChars) && (!AllowWildcards || c != u'*')) break;
      if (CharInClass(c, ccWordLetters)) {
        current += c;
      } else if (AllowWildcards && c == u'*') {
        current += c;
        wildcard = true;
      }
      // Digits and code units above 255 are dropped without ending the run.
    }
    // A wildcard run skips both the length test and the stop-word test, so "a*" is returned
    // although it has only 2 code units.
    if (AllowWildcards && wildcard) {
      Word = current;
    } else if (int32_t(current.size()) >= MinWordLength && !IsStopWord(Collation, current)) {
      Word = current;
    }
  }
}

// ---- TWYVWord --------------------------------------------------------------------

void TWYVWord::SetValue(std::u16string_view Value) {
  // The copy is complete before FValue is replaced, so Value may be a view of FValue itself.
  FValue = std::u16string(Value);
  FContainsEndingWildCard = !FValue.empty() && FValue.back() == u'*';
  // The first "*" decides: in "ab*" it is at 2, not below 3 - 1, so only the ending flag is set;
  // "a*b" sets only this flag and "a*b*" sets both. Without a "*", find gives npos, which is never
  // below the size.
  FContainsWildCard = !FValue.empty() && FValue.find(u'*') < FValue.size() - 1;
}

// ---- TWYVWordList ------------------------------------------------------------------

std::unique_ptr<TWYVWordList> TWYVWordList::CreateList(int32_t CollationToUse) const {
  // A derived list overrides this to return its own class; Difference builds its result through
  // it.
  return std::make_unique<TWYVWordList>(CollationToUse);
}

int32_t TWYVWordList::CompareWords(std::u16string_view Word, std::u16string_view Value,
                                   int32_t PartialLength) const {
  return CompareWithCollation(FCollation, Word, Value, false, PartialLength);
}

// The sign tells how the probed list word stands to Value: -1 means the list word sorts first. In
// ant, cat, dog the search for "bee" probes cat (1), then ant (-1), and ends with Index 1, the
// place between them. With a PartialLength several words may match, and Index is whichever was
// probed first.
int32_t TWYVWordList::FindWord(std::u16string_view Value, int32_t PartialLength, int32_t& Index) const {
  Index = 0;
  // An empty list answers 1 with Index 0, which Add takes as "insert at the front".
  if (FWords.empty()) return 1;
  int32_t low = 0;
  int32_t high = NumWords() - 1;
  int32_t result = 1;
  while (high >= low) {
    Index = (low + high) / 2;
    result = CompareWords(FWords[size_t(Index)]->Value(), Value, PartialLength);
    if (result == -1) {
      low = Index + 1;
    } else if (result == 1) {
      high = Index - 1;
    } else if (result == 0) {
      return 0;
    } else {
      // The comparison failed: no bound can move, so stop here.
      Index = low;
      return result;
    }
  }
  // The last probed word sorts before Value, so Value belongs one place behind it; after a 1 the
  // probed place itself is right.
  if (result == -1) ++Index;
  return result;
}

// Rounds up to a multiple of 64: the first word reserves 64 places, the 65th raises this to 128.
// Only the owning pointers move, so a reference obtained from Words stays valid when the list
// grows.
void TWYVWordList::GrowWords(int32_t Count) {
  const size_t needed = FWords.size() + size_t(Count);
  if (needed > FWords.capacity()) {
    const size_t step = size_t(WordsCapacityStep);
    FWords.reserve((needed + step - 1) / step * step);
  }
}

// Does not check the order; Index must be 0..NumWords and must be the place that keeps the words
// sorted.
void TWYVWordList::InsertWord(int32_t Index, std::unique_ptr<TWYVWord> Word) {
  GrowWords(1);
  FWords.insert(FWords.begin() + Index, std::move(Word));
}

void TWYVWordList::DeleteWord(int32_t Index) { FWords.erase(FWords.begin() + Index); }

void TWYVWordList::FreeWords() { FWords.clear(); }

void TWYVWordList::Add(std::u16string_view Value) {
  int32_t index;
  const int32_t r = FindWord(Value, 0, index);
  // Present: nothing to do. A failed comparison gives no place that keeps the
  // list in order, so the word is not added either.
  if (r == -1 || r == 1) InsertWord(index, std::make_unique<TWYVWord>(Value));
}

// A failed comparison is treated like an absent word, and the list stays as it is.
void TWYVWordList::Remove(std::u16string_view Value) {
  int32_t index;
  if (FindWord(Value, 0, index) == 0) DeleteWord(index);
}

bool TWYVWordList::Search(std::u16string_view Value, int32_t PartialLength) const {
  int32_t index;
  return FindWord(Value, PartialLength, index) == 0;
}

void TWYVWordList::Sort() {
  // A merge sort: O(n log n), stable, and it stays within the array whatever
  // the comparison answers (a failed comparison counts as "not less").
  const size_t n = FWords.size();
  if (n < 2) return;
  std::vector<std::unique_ptr<TWYVWord>> buffer(n);
  // Sorted runs of width words are merged in pairs, and the width doubles per pass: 5 words need
  // passes with widths 1, 2 and 4.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are cut at n. With 5 words and width 2 the last left run starts at 4, and its
      // right run is empty (mid = hi = 5), so it is just carried over.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        // The right word goes first only when it is strictly less; on a tie the left one does,
        // which keeps the sort stable.
        if (CompareWords(FWords[b]->Value(), FWords[a]->Value(), 0) == -1) {
          buffer[out++] = std::move(FWords[b++]);
        } else {
          buffer[out++] = std::move(FWords[a++]);
        }
      }
      while (a < mid) buffer[out++] = std::move(FWords[a++]);
      while (b < hi) buffer[out++] = std::move(FWords[b++]);
    }
    // The pass has moved every pointer into buffer, leaving nulls in FWords, so the swap must come
    // before the next pass compares again.
    FWords.swap(buffer);
  }
}

// Membership is decided by CompareWordList under its own collation, not this list's. A search that
// fails there counts as absent, so the word is kept in the result.
std::unique_ptr<TWYVWordList> TWYVWordList::Difference(const TWYVWordList& CompareWordList) const {
  std::unique_ptr<TWYVWordList> result = CreateList(FCollation);
  for (const auto& word : FWords) {
    // Appended in this list's order, which is already sorted.
    if (!CompareWordList.Search(word->Value(), 0))
      result->InsertWord(result->NumWords(), std::make_unique<TWYVWord>(word->Value()));
  }
  return result;
}

// A word whose only "*" is its last character does not count here: a list holding just "ab*"
// answers false, and ContainsEndingWildcardWords answers true.
bool TWYVWordList::ContainsWildcardWords() const noexcept {
  for (const auto& word : FWords) {
    if (word->ContainsWildCard()) return true;
  }
  return false;
}

bool TWYVWordList::ContainsEndingWildcardWords() const noexcept {
  for (const auto& word : FWords) {
    if (word->ContainsEndingWildCard()) return true;
  }
  return false;
}

std::u16string TWYVWordList::ConvertToString(std::u16string_view Separator) const {
  std::u16string result;
  for (size_t i = 0; i < FWords.size(); ++i) {
    if (i > 0) result += Separator;
    result += FWords[i]->Value();
  }
  return result;
}

void TWYVWordList::ConvertFromString(std::u16string_view Value, std::u16string_view Separator) {
  // The parts ExtractLeadingPart would peel off one by one, found in one
  // pass: the text before each Separator, then the rest when not empty.
  std::u16string_view rest = Value;
  // "a,,b," with separator "," adds "a", an empty word and "b"; the rest is then empty and the
  // loop ends, so nothing is added for the end of the text behind the last separator.
  while (!rest.empty()) {
    // An empty Separator would be found at 0 and never shorten the rest, so the whole Value is
    // taken as one word instead.
    const size_t p = Separator.empty() ? std::u16string_view::npos : rest.find(Separator);
    if (p == std::u16string_view::npos) {
      Add(rest);
      break;
    }
    Add(rest.substr(0, p));
    rest.remove_prefix(p + Separator.size());
  }
}

}  // namespace wyv
