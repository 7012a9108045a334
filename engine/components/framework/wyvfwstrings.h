// The framework's string list: the lists that the engine and session
// components fill (session names, database names, table names) and the
// server's address lists. A sorted list keeps its strings in order ignoring
// case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

class TStringList {
 public:
  TStringList() = default;

  int32_t Count() const noexcept { return int32_t(FStrings.size()); }
  const std::u16string& Strings(int32_t Index) const { return FStrings.at(size_t(Index)); }
  const std::vector<std::u16string>& Items() const noexcept { return FStrings; }

  bool Sorted() const noexcept { return FSorted; }
  // Turning sorting on sorts the strings present.
  void SetSorted(bool Value);

  // Appends, or inserts in order when sorted; answers the index.
  int32_t Add(std::u16string_view Value);
  void Clear() { FStrings.clear(); }
  void Delete(int32_t Index) { FStrings.erase(FStrings.begin() + Index); }
  // The first string equal to Value ignoring case; -1 when none.
  int32_t IndexOf(std::u16string_view Value) const;
  // Takes the strings of Source (its order; sorted again when this list is).
  void Assign(const TStringList& Source);

  // Batches of changes; nothing observes them here, they only nest.
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate() noexcept {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  int32_t UpdateCount() const noexcept { return FUpdateCount; }

 private:
  std::vector<std::u16string> FStrings;
  bool FSorted = false;
  int32_t FUpdateCount = 0;
};

}  // namespace wyv
