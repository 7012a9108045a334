/*
 * Moves parameters to and from streams and manages the lists that hold them. A full load checks
 * the header, applies the type attributes, checks fixed-width data against them and only then lets
 * the base class read the value. Output parameters travel as bare values, so both sides must
 * already agree on the parameters, their types and their order.
 */
#include "engine/foundation/values/wyvparam.h"

#include <cstring>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluestream.h"

namespace wyv {

namespace {
constexpr char16_t SParameterNoun[] = u"parameter";
constexpr char16_t SBadNameLength[] = u"The parameter name length %s at position %s is not valid";
constexpr char16_t SBadDefinedLength[] = u"The defined length %s of the parameter %s is not valid";
constexpr char16_t SShortFixedWidth[] = u"%s units of data do not fill the width %s of the parameter %s";
}  // namespace

TWYVParamValue::TWYVParamValue(int32_t CharacterSetToUse) : TWYVContainedValue(CharacterSetToUse, true) {}

// The three raise overrides wrap the inherited message for the failure in one that names this
// parameter.
void TWYVParamValue::RaiseTruncationError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SParameterNoun, FName, TruncationMessage(Value, IncludeValue));
}
void TWYVParamValue::RaiseRangeError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SParameterNoun, FName, RangeMessage(Value, IncludeValue));
}
void TWYVParamValue::RaiseConversionError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SParameterNoun, FName, ConversionMessage(Value, IncludeValue));
}

// The order of these writes is the stream format and must match the reads in Load.
void TWYVParamValue::Save(TWYVMemoryStream& Stream, bool SaveTypeInfo) {
  if (SaveTypeInfo) {
    Stream.WriteInteger(FParamType);
    Stream.WriteString(FName);
    Stream.WriteInteger(FDataType);
    Stream.WriteInteger(FSubType);
    Stream.WriteInteger(DefinedLength());
    Stream.WriteInteger(FScale);
    Stream.WriteInteger(FCollation);
  }
  // The qualified call picks the base version; the one-argument override here would come back to
  // this method with SaveTypeInfo true and recurse.
  TWYVContainedValue::Save(Stream);
}

void TWYVParamValue::Load(TWYVMemoryStream& Stream, bool LoadTypeInfo) {
  if (LoadTypeInfo) {
    // Eight bytes cover the parameter type and the name's character count.
    CheckValueStreamRemaining(Stream, 8);
    const int32_t paramType = Stream.ReadInteger();
    // Remembers where the count starts, because it is read once for checking and again by
    // ReadString.
    const int32_t at = Stream.Position();
    const int32_t nameLength = Stream.ReadInteger();
    const int32_t charSize = Stream.CharacterSet() == csUnicode ? 2 : 1;
    // The product is taken in 64 bits: a count of 1,200,000,000 two-byte characters would overflow
    // Int32 and could slip past the comparison.
    if (nameLength < 0 || int64_t(nameLength) * charSize > Stream.Available())
      RaiseValueStreamCorrupt(FormatPlaceholders(SBadNameLength, {IntegerToString(nameLength), IntegerToString(at)}));
    Stream.Position(at);
    std::u16string name = Stream.ReadString();
    // Twenty bytes are the five Int32 attributes that follow the name.
    CheckValueStreamRemaining(Stream, 20);
    const int32_t dataType = Stream.ReadInteger();
    const int32_t subType = Stream.ReadInteger();
    const int32_t length = Stream.ReadInteger();
    const int32_t scale = Stream.ReadInteger();
    const int32_t collation = Stream.ReadInteger();
    if (length < 0 || length > WYV_MAX_PARAM_DEFINED_LENGTH)
      RaiseValueStreamCorrupt(FormatPlaceholders(SBadDefinedLength, {IntegerToString(length), name}));
    // Members change only from here on, so a header refused by the checks above leaves the
    // parameter's type and name as they were.
    FParamType = paramType;
    FName = std::move(name);
    ApplyStreamTypeAttributes(dataType, subType, length, scale, collation);
  }
  // Must follow the attributes, since the check depends on the data type, subtype and length just
  // applied. Without type information it uses those the parameter already has.
  CheckFixedWidthData(Stream);
  TWYVContainedValue::Load(Stream);
}

void TWYVParamValue::CheckFixedWidthData(TWYVMemoryStream& Stream) {
  // A Char, GUID or Byte value is padded to its defined length when its
  // data is set; our own senders always send it whole. Data shorter than
  // the width would make a few bytes of input cost the whole width.
  const bool fixedWidth = (FDataType == tcCharacter || FDataType == tcBytes) && FSubType != subNone;
  // Five bytes are the null flag and the Int32 unit count; with fewer, the decision is left to the
  // base Load.
  if (!fixedWidth || FLength <= 0 || Stream.Available() < 5) return;
  // Peeks through the memory pointer without moving the position, so the base Load still starts at
  // the null flag.
  const uint8_t* p = Stream.Memory() + Stream.Position();
  if (p[0] != 0) return;  // NULL: no data follows
  int32_t units;
  // Copied bytewise because the count after the one-byte flag may be unaligned.
  std::memcpy(&units, p + 1, 4);
  // With a defined length of 10, a count of 4 is refused and 10 or more passes; negative counts
  // are also left to the base Load.
  if (units >= 0 && units < FLength)
    RaiseValueStreamCorrupt(
        FormatPlaceholders(SShortFixedWidth, {IntegerToString(units), IntegerToString(FLength), FName}));
}

// ---- Lists -----------------------------------------------------------------------------

std::unique_ptr<TWYVValue> TWYVParamValues::CreateValue(int32_t) {
  // The new parameter takes the list's character set; the index plays no part.
  return std::make_unique<TWYVParamValue>(FCharacterSet);
}

TWYVParamValue* TWYVParamValues::Params(int32_t Index) const {
  TWYVValue* item = Items(Index);
  return item != nullptr ? item->AsParamValue() : nullptr;
}

TWYVParamValue& TWYVParamValues::FindByName(std::u16string_view ParamName) {
  for (int32_t i = 0; i < FCount; ++i) {
    TWYVParamValue* p = Params(i);
    if (p != nullptr && SameTextCaseInsensitive(p->Name(), ParamName)) return *p;
  }
  // Virtual, so a descendant can raise its own error. The qualified call below it bypasses
  // dispatch, so control cannot run off the end of a function that must return a reference.
  RaiseParamNotFound(ParamName);
  TWYVParamValues::RaiseParamNotFound(ParamName);  // should an override return
}

void TWYVParamValues::RaiseParamNotFound(std::u16string_view ParamName) {
  RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {SParameterNoun, ParamName});
}

TWYVParamValue& TWYVParamValues::CreateNew() {
  std::unique_ptr<TWYVValue> v = CreateValue(FCount);
  // CreateValue can be overridden, so the kind is checked while the unique_ptr still owns the
  // object and frees it if the check fails.
  auto* p = dynamic_cast<TWYVParamValue*>(v.get());
  if (p == nullptr) throw EWYVGeneralException(u"The parameter list did not create a parameter value");
  Add(v.release());
  return *p;
}

void TWYVParamValues::RemoveAll() {
  // A list that only refers to its values keeps its entries and count.
  if (!FOwnsValues) return;
  for (int32_t i = FCount - 1; i >= 0; --i) FreeEntry(i);
  FCount = 0;
}

void TWYVParamValues::SaveOutputParams(TWYVMemoryStream& Stream) {
  for (int32_t i = 0; i < FCount; ++i) {
    TWYVParamValue* p = Params(i);
    // Neither a count nor names are written, so the reader has to know the list already.
    if (p != nullptr && p->IsOutput()) p->Save(Stream, false);
  }
}

void TWYVParamValues::LoadOutputParams(TWYVMemoryStream& Stream) {
  for (int32_t i = 0; i < FCount; ++i) {
    TWYVParamValue* p = Params(i);
    // Parameters that are not output consume nothing. If the parameter types differed from the
    // sender's, every later value would be read from the wrong place.
    if (p != nullptr && p->IsOutput()) p->Load(Stream, false);
  }
}

}  // namespace wyv
