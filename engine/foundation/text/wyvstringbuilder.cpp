/*
 * Keeps a growing text in one zero-filled block and edits it in place. Append and Insert first
 * lengthen the text through Grow, then copy the new characters into the gap; Remove closes the gap
 * first and shortens afterwards. When the block may have to change size, Grow hands over to
 * SetLength, which calls SetCapacity before it sets FLength, so the room exists before anything is
 * written.
 */
#include "engine/foundation/text/wyvstringbuilder.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

namespace {
[[noreturn]] void RaiseBounds(int32_t Index, int32_t Length) {
  throw EWYVGeneralException(FormatPlaceholders(u"String builder position %s is out of bounds (length %s)",
                                                {IntegerToString(Index), IntegerToString(Length)}));
}
}  // namespace

void TWYVStringBuilder::SetCapacity(int32_t Value) {
  if (Value < 0) Value = 0;
  // At a length of 6400 the step is 200, so asking for 6401 gives 6600. Below 1056 characters the
  // step stays 32.
  const int64_t step = std::max<int64_t>(32, FLength / 32);
  const int64_t wanted = RoundUpToMultiple(Value, step);
  if (wanted == 0) {
    if (!FShrinkAllowed) {
      // Keep the buffer for reuse; only the text goes.
      std::fill(FMemory.begin(), FMemory.begin() + FLength, u'\0');
      FLength = 0;
      return;
    }
    std::vector<char16_t>().swap(FMemory);
    FCapacity = 0;
    FLength = 0;
    return;
  }
  // Rounding up can leave the int32_t range even when Value fits, so the 64-bit result is tested
  // before it is narrowed.
  if (wanted > INT32_MAX) throw EWYVGeneralException(u"String builder capacity exceeds the largest text");
  if (wanted > FCapacity) {
    FMemory.resize(size_t(wanted), u'\0');
    FCapacity = int32_t(wanted);
  } else if (wanted < FCapacity && FShrinkAllowed) {
    FMemory.resize(size_t(wanted));
    FMemory.shrink_to_fit();
    FCapacity = int32_t(wanted);
    if (FLength > Value) FLength = Value;
  }
}

void TWYVStringBuilder::SetLength(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FLength) return;
  const int32_t old = FLength;
  SetCapacity(Value);
  if (Value > FCapacity) Value = FCapacity;  // cannot happen unless the capacity was refused
  // SetCapacity may already have cut or cleared the text. Only what still stands beyond Value is
  // zeroed, so that a later growth exposes zeros.
  if (Value < old && Value < FLength) {
    std::fill(FMemory.begin() + Value, FMemory.begin() + FLength, u'\0');
  }
  FLength = Value;
}

void TWYVStringBuilder::Grow(int64_t NewLength) {
  if (NewLength > INT32_MAX) throw EWYVGeneralException(u"String builder capacity exceeds the largest text");
  // With ShrinkAllowed set, even a text that fits takes the long way, because the block may have
  // to become smaller.
  if (NewLength <= FCapacity && !FShrinkAllowed) {
    FLength = int32_t(NewLength);
    return;
  }
  SetLength(int32_t(NewLength));
}

void TWYVStringBuilder::Append(std::u16string_view Value) {
  if (Value.empty()) return;
  const int32_t at = FLength;
  Grow(int64_t(FLength) + int64_t(Value.size()));
  std::memcpy(FMemory.data() + at, Value.data(), Value.size() * sizeof(char16_t));
}

void TWYVStringBuilder::Append(char16_t Value) {
  const int32_t at = FLength;
  Grow(int64_t(FLength) + 1);
  FMemory[size_t(at)] = Value;
}

void TWYVStringBuilder::Insert(int32_t Position, std::u16string_view Value) {
  // Tested before the empty case: a bad position raises even when there is nothing to insert.
  if (Position < 0 || Position > FLength) RaiseBounds(Position, FLength);
  if (Value.empty()) return;
  const int32_t old = FLength;
  Grow(int64_t(FLength) + int64_t(Value.size()));
  // Source and target can overlap, hence memmove. Inserting 2 characters at 1 into a text of 5
  // moves 4 characters from 1 to 3.
  std::memmove(FMemory.data() + Position + Value.size(), FMemory.data() + Position,
               size_t(old - Position) * sizeof(char16_t));
  std::memcpy(FMemory.data() + Position, Value.data(), Value.size() * sizeof(char16_t));
}

void TWYVStringBuilder::Insert(int32_t Position, char16_t Value) {
  Insert(Position, std::u16string_view(&Value, 1));
}

void TWYVStringBuilder::Remove(int32_t Position, int32_t Count) {
  if (Count <= 0) return;
  if (Position < 0 || Position > FLength) RaiseBounds(Position, FLength);
  Count = std::min(Count, FLength - Position);
  if (Count <= 0) return;
  std::memmove(FMemory.data() + Position, FMemory.data() + Position + Count,
               size_t(FLength - Position - Count) * sizeof(char16_t));
  // Removing 2 characters at 1 from "abcdef" leaves "adefef" after the move; SetLength(4) then
  // zeroes the last two.
  SetLength(FLength - Count);
}

char16_t TWYVStringBuilder::GetChar(int32_t Index) const {
  if (Index < 0 || Index >= FLength) RaiseBounds(Index, FLength);
  return FMemory[size_t(Index)];
}

void TWYVStringBuilder::SetChar(int32_t Index, char16_t Value) {
  if (Index < 0 || Index >= FLength) RaiseBounds(Index, FLength);
  FMemory[size_t(Index)] = Value;
}

}  // namespace wyv
