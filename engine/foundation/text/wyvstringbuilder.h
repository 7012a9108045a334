// TWYVStringBuilder: the growable UTF-16 buffer in which the engine's texts
// are assembled. Positions are 0-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

class TWYVStringBuilder {
 public:
  TWYVStringBuilder() = default;
  explicit TWYVStringBuilder(std::u16string_view Value) { Append(Value); }
  virtual ~TWYVStringBuilder() = default;

  // Capacity in characters. The wanted capacity is Value rounded up to a
  // multiple of max(32, Length div 32): short texts grow by 32 characters,
  // long ones by about a thirty-second of their length. A smaller capacity
  // releases memory only when ShrinkAllowed is set (then a longer text is
  // cut to Value).
  int32_t Capacity() const noexcept { return FCapacity; }
  void SetCapacity(int32_t Value);
  bool ShrinkAllowed() const noexcept { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) noexcept { FShrinkAllowed = Value; }

  int32_t Length() const noexcept { return FLength; }
  // A longer length exposes zero characters; a shorter one cuts the text.
  // Length 0 keeps the buffer for reuse unless ShrinkAllowed is set.
  void SetLength(int32_t Value);

  void Append(std::u16string_view Value);
  void Append(char16_t Value);
  // Inserts at Position (0..Length); EWYVGeneralException outside.
  void Insert(int32_t Position, std::u16string_view Value);
  void Insert(int32_t Position, char16_t Value);
  // Removes Count characters at Position; Count <= 0 changes nothing; the
  // range is clipped to the text.
  void Remove(int32_t Position, int32_t Count);

  // 0 <= Index < Length; EWYVGeneralException outside.
  char16_t GetChar(int32_t Index) const;
  void SetChar(int32_t Index, char16_t Value);

  std::u16string ToString() const { return std::u16string(FMemory.data(), size_t(FLength)); }
  std::u16string_view View() const noexcept { return std::u16string_view(FMemory.data(), size_t(FLength)); }
  bool IsEmpty() const noexcept { return FLength == 0; }

 private:
  void Grow(int64_t NewLength);

  std::vector<char16_t> FMemory;  // FCapacity characters; those beyond FLength are zero
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  int32_t FLength = 0;
};

}  // namespace wyv
