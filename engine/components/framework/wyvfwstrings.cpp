/*
 * Holds a list of strings that stays in case-insensitive order while its sorted flag is set.
 * Setting the flag and Assign sort the whole list, and Add relies on that order to find its place.
 */
#include "engine/components/framework/wyvfwstrings.h"

#include <algorithm>

#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {
bool LessIgnoringCase(const std::u16string& A, const std::u16string& B) {
  return CompareTextCaseInsensitive(A, B) < 0;
}
}  // namespace

void TStringList::SetSorted(bool Value) {
  if (Value && !FSorted) std::stable_sort(FStrings.begin(), FStrings.end(), LessIgnoringCase);
  FSorted = Value;
}

int32_t TStringList::Add(std::u16string_view Value) {
  std::u16string item(Value);
  if (!FSorted) {
    FStrings.push_back(std::move(item));
    return Count() - 1;
  }
  // upper_bound puts a new string after those equal to it, so duplicates keep their order of
  // arrival.
  auto it = std::upper_bound(FStrings.begin(), FStrings.end(), item, LessIgnoringCase);
  it = FStrings.insert(it, std::move(item));
  return int32_t(it - FStrings.begin());
}

int32_t TStringList::IndexOf(std::u16string_view Value) const {
  for (size_t i = 0; i < FStrings.size(); ++i) {
    if (SameTextCaseInsensitive(FStrings[i], Value)) return int32_t(i);
  }
  return -1;
}

void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  FStrings = Source.FStrings;
  // The flag is not copied from Source; this list's own decides.
  if (FSorted) std::stable_sort(FStrings.begin(), FStrings.end(), LessIgnoringCase);
}

}  // namespace wyv
