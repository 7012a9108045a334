// TWYVStringsList: the engine's list of strings with comma text,
// name=value access and a stream form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

class TWYVMemoryStream;

class TWYVStringsList {
 public:
  TWYVStringsList() = default;
  virtual ~TWYVStringsList() = default;
  TWYVStringsList(const TWYVStringsList&) = delete;
  TWYVStringsList& operator=(const TWYVStringsList&) = delete;

  int32_t Count() const noexcept { return int32_t(FStrings.size()); }
  int32_t Capacity() const noexcept { return FCapacity; }
  // 0 <= Index < Count; EWYVGeneralException outside.
  const std::u16string& Strings(int32_t Index) const;
  void SetStrings(int32_t Index, std::u16string_view Value);

  void Add(std::u16string_view Value);
  void Delete(int32_t Index);
  bool Remove(std::u16string_view Value);
  // Index of the first string equal to Value under SameString; -1 when none.
  int32_t IndexOf(std::u16string_view Value) const;
  void Clear();

  std::u16string GetName(int32_t Index) const { return ExtractName(Strings(Index)); }
  std::u16string GetValueFromIndex(int32_t Index) const { return ExtractValue(Strings(Index)); }
  // The value of the first string whose name equals Name; empty when none.
  std::u16string GetValue(std::u16string_view Name) const;
  // Replaces the value of the first string whose name equals Name (its name
  // keeps its letter case); nothing is added when no string has that name.
  void SetValue(std::u16string_view Name, std::u16string_view Value);

  // The strings joined with CR LF.
  std::u16string GetText() const;
  std::u16string Text() const { return GetText(); }
  // Each string enclosed in double quotes (inner ones doubled), joined by ",".
  std::u16string GetCommaText() const;
  // Reads items separated by ","; an item that starts with a double quote
  // runs to its closing quote, with doubled quotes inside standing for one.
  // Unquoted items are taken as written, blanks included.
  void SetCommaText(std::u16string_view Value);
  std::u16string CommaText() const { return GetCommaText(); }

  void Assign(const TWYVStringsList& Source);
  void Assign(const std::vector<std::u16string>& Source);
  void AssignTo(std::vector<std::u16string>& Dest) const;

  // Count as Int32, then each string in the stream's counted string form.
  void Save(TWYVMemoryStream& Stream) const;
  // Replaces the content with what Save wrote (does not call Changed).
  // Raises EWYVException when a count or length exceeds what remains.
  void Load(TWYVMemoryStream& Stream);

  // Hooks that descendants override.
  // The step by which the array grows.
  virtual int32_t GetCapacityIncrement() const { return 16; }
  // Equality of IndexOf, Remove, GetValue and SetValue: SameTextCaseInsensitive.
  virtual bool SameString(std::u16string_view A, std::u16string_view B) const;
  // The comma-text form of one string: double quotes doubled, the whole
  // enclosed in double quotes when it held a double quote or any character
  // of CommaTextSpecialChars.
  virtual std::u16string QuoteItem(std::u16string_view Value) const;
  // The part before (after) the first "="; empty when there is none.
  virtual std::u16string ExtractName(std::u16string_view Value) const;
  virtual std::u16string ExtractValue(std::u16string_view Value) const;

 protected:
  // Called after every change of the content.
  virtual void Changed() {}

 private:
  void GrowFor(int32_t NewCount);

  std::vector<std::u16string> FStrings;
  int32_t FCapacity = 0;
};

}  // namespace wyv
