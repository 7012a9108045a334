/*
 * Holds strings in a vector and converts them to and from comma text and a counted stream record.
 * Lookups by text or name run front to back and stop at the first match. They compare through the
 * virtual SameString, so one override changes IndexOf, Remove, GetValue and SetValue together.
 * Edits call Changed once the strings are in their new state, while Load replaces them without
 * that call.
 */
#include "engine/foundation/text/wyvstringslist.h"

#include <algorithm>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {
[[noreturn]] void RaiseIndex(int32_t Index, int32_t Count) {
  throw EWYVGeneralException(FormatPlaceholders(u"String list index %s is out of bounds (count %s)",
                                                {IntegerToString(Index), IntegerToString(Count)}));
}
}  // namespace

const std::u16string& TWYVStringsList::Strings(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index, Count());
  return FStrings[size_t(Index)];
}

void TWYVStringsList::SetStrings(int32_t Index, std::u16string_view Value) {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index, Count());
  FStrings[size_t(Index)].assign(Value);
  Changed();
}

// FCapacity only rises: Delete and Clear leave it alone. With the default step of 16, a 17th
// string takes it from 16 to 32.
void TWYVStringsList::GrowFor(int32_t NewCount) {
  if (NewCount <= FCapacity) return;
  // An override may return 0 or less; the minimum of 1 keeps the rounding step positive.
  const int32_t step = std::max(GetCapacityIncrement(), 1);
  FCapacity = int32_t(RoundUpToMultiple(NewCount, step));
  // The array itself grows geometrically; FCapacity is the list's own count.
  if (FStrings.capacity() < size_t(FCapacity)) {
    // Reserving just the next step would move all strings again every few additions; doubling
    // makes such moves rare.
    FStrings.reserve(std::max(size_t(FCapacity), FStrings.capacity() * 2));
  }
}

void TWYVStringsList::Add(std::u16string_view Value) {
  GrowFor(Count() + 1);
  FStrings.emplace_back(Value);
  Changed();
}

void TWYVStringsList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index, Count());
  FStrings.erase(FStrings.begin() + Index);
  Changed();
}

// Takes out the first match only; later equal strings stay. Changed runs through Delete, and not
// at all when nothing matches.
bool TWYVStringsList::Remove(std::u16string_view Value) {
  const int32_t i = IndexOf(Value);
  if (i < 0) return false;
  Delete(i);
  return true;
}

int32_t TWYVStringsList::IndexOf(std::u16string_view Value) const {
  for (size_t i = 0; i < FStrings.size(); ++i) {
    if (SameString(FStrings[i], Value)) return int32_t(i);
  }
  return -1;
}

void TWYVStringsList::Clear() {
  FStrings.clear();
  Changed();
}

bool TWYVStringsList::SameString(std::u16string_view A, std::u16string_view B) const {
  return SameTextCaseInsensitive(A, B);
}

// GetCommaText does not call this hook, so overriding it leaves the list's own comma text as it
// is.
std::u16string TWYVStringsList::QuoteItem(std::u16string_view Value) const {
  bool quote = false;
  for (char16_t c : Value) {
    if (c == u'"' || CharInClass(c, ccCommaTextSpecialChars)) {
      quote = true;
      break;
    }
  }
  return quote ? QuoteText(Value, u'"') : DoubleChar(u'"', Value);
}

// Only the first "=" separates: "a=b=c" has the name "a" and the value "b=c".
std::u16string TWYVStringsList::ExtractName(std::u16string_view Value) const {
  const size_t p = Value.find(u'=');
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(Value.substr(0, p));
}

std::u16string TWYVStringsList::ExtractValue(std::u16string_view Value) const {
  const size_t p = Value.find(u'=');
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(Value.substr(p + 1));
}

std::u16string TWYVStringsList::GetValue(std::u16string_view Name) const {
  for (const auto& s : FStrings) {
    // ExtractName also returns empty for a string without "=", so without the first test an empty
    // Name would match such strings.
    if (s.find(u'=') != std::u16string::npos && SameString(ExtractName(s), Name)) return ExtractValue(s);
  }
  return {};
}

void TWYVStringsList::SetValue(std::u16string_view Name, std::u16string_view Value) {
  for (auto& s : FStrings) {
    if (s.find(u'=') == std::u16string::npos) continue;
    std::u16string name = ExtractName(s);
    if (!SameString(name, Name)) continue;
    // The stored name is used, not the caller's: under the default SameString, setting "KEY" to 2
    // turns "Key=1" into "Key=2".
    name.push_back(u'=');
    name.append(Value);
    s = std::move(name);
    Changed();
    return;
  }
}

std::u16string TWYVStringsList::GetText() const { return JoinLines(FStrings, Count()); }

std::u16string TWYVStringsList::GetCommaText() const {
  std::u16string s;
  for (size_t i = 0; i < FStrings.size(); ++i) {
    if (i > 0) s.push_back(u',');
    // Quoting even plain strings keeps an empty one visible: a single empty string gives two
    // quotes, an empty list gives no text, and SetCommaText reads both back correctly.
    s += QuoteText(FStrings[i], u'"');
  }
  return s;
}

void TWYVStringsList::SetCommaText(std::u16string_view Value) {
  FStrings.clear();
  const size_t n = Value.size();
  size_t i = 0;
  std::u16string item;
  // "a,,b" gives three items, the middle one empty. "a," gives just one, because the loop ends as
  // soon as the text is used up.
  while (i < n) {
    item.clear();
    if (Value[i] == u'"') {
      // Quoted: a doubled quote stands for one, a single quote ends the item.
      ++i;
      // Without a closing quote the item runs to the end of the text and is still added.
      while (i < n) {
        if (Value[i] == u'"') {
          if (i + 1 < n && Value[i + 1] == u'"') {
            item.push_back(u'"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.push_back(Value[i++]);
      }
      if (i < n && Value[i] == u',') ++i;
    } else {
      const size_t comma = Value.find(u',', i);
      const size_t end = comma == std::u16string_view::npos ? n : comma;
      item.assign(Value.substr(i, end - i));
      i = comma == std::u16string_view::npos ? n : comma + 1;
    }
    GrowFor(Count() + 1);
    FStrings.push_back(item);
  }
  Changed();
}

void TWYVStringsList::Assign(const TWYVStringsList& Source) {
  // Without this test, clearing the target would also empty the source.
  if (&Source == this) return;
  FStrings.clear();
  // The source's capacity is rounded to this list's own step, and a larger capacity already held
  // here is kept.
  GrowFor(Source.FCapacity);
  FStrings = Source.FStrings;
  Changed();
}

void TWYVStringsList::Assign(const std::vector<std::u16string>& Source) {
  FStrings.clear();
  GrowFor(int32_t(Source.size()));
  FStrings = Source;
  Changed();
}

void TWYVStringsList::AssignTo(std::vector<std::u16string>& Dest) const {
  Dest.clear();
  Dest.reserve(size_t(FCapacity));
  Dest.insert(Dest.end(), FStrings.begin(), FStrings.end());
}

void TWYVStringsList::Save(TWYVMemoryStream& Stream) const {
  Stream.WriteInteger(Count());
  for (const auto& s : FStrings) Stream.WriteString(s);
}

void TWYVStringsList::Load(TWYVMemoryStream& Stream) {
  constexpr std::u16string_view kWhat = u"string list";
  if (Stream.Available() < 4) RaiseInvalidStreamData(kWhat, u"the count is missing");
  const int32_t count = Stream.ReadInteger();
  const int32_t cs = Stream.CharacterSet();
  const bool hasText = cs == csAnsi || cs == csUnicode;
  // Each string takes at least its four-byte length; a stream without text
  // carries no strings at all, only the count.
  const int64_t bound = hasText ? Stream.Available() / 4 : 0;
  // Tested before the reserve below, so a damaged count cannot ask for a huge array. With 11 bytes
  // left, at most 2 strings are possible.
  if (count < 0 || count > bound) {
    RaiseInvalidStreamData(kWhat, FormatPlaceholders(u"%s strings", {IntegerToString(count)}));
  }
  // Strings are collected here first, so an exception halfway leaves the list's old content
  // untouched.
  std::vector<std::u16string> strings;
  strings.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    if (Stream.Available() < 4) RaiseInvalidStreamData(kWhat, u"a string length is missing");
    const int32_t at = Stream.Position();
    const int32_t length = Stream.ReadInteger();
    // Computed in 64 bits because doubling a large length would overflow int32_t. A length of 5
    // needs 10 bytes under csUnicode, otherwise 5.
    const int64_t bytes = int64_t(length) * (cs == csUnicode ? 2 : 1);
    if (length < 0 || bytes > Stream.Available()) {
      RaiseInvalidStreamData(kWhat, FormatPlaceholders(u"a string of %s characters", {IntegerToString(length)}));
    }
    // The length was only read ahead for the test; ReadString expects to read it again, so the
    // position goes back.
    Stream.Position(at);
    strings.push_back(Stream.ReadString());
  }
  FStrings = std::move(strings);
  if (int32_t(FStrings.size()) > FCapacity) GrowFor(int32_t(FStrings.size()));
}

}  // namespace wyv
