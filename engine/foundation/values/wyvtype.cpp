/*
 * Normalises the attributes of a typed thing and turns type codes into names, SQL text and byte
 * sizes. The functions hold no state: a caller passes its current attributes by reference and they
 * are rewritten in place to fit the new setting. The data type has to be settled first, because
 * the subtype, length, collation and scale rules decide by it, and the length and collation rules
 * look at the subtype as well. One table of day-time qualifiers serves both the validity test and
 * the names, so the two agree.
 */
#include "engine/foundation/values/wyvtype.h"

#include <limits>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// Any character set other than csUnicode counts as one byte per character.
int32_t CharSize(int32_t CharacterSet) { return CharacterSet == csUnicode ? 2 : 1; }

// Lengths come from files and messages: a product beyond Int32 saturates
// instead of wrapping into a small or negative size.
int32_t SaturatedSize(int64_t Size) {
  // Callers multiply in 64 bits before coming here: 1,500,000,000 Unicode characters need
  // 3,000,000,000 bytes, which comes back as 2,147,483,647.
  if (Size > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (Size < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(Size);
}

struct DayTimeName {
  int32_t SubType;
  const char16_t* Qualifier;
};

// The fifteen valid day-time qualifiers, in the order of their codes.
constexpr DayTimeName kDayTimeNames[] = {
    {8, u"MSecond"},        {16, u"Second"},         {24, u"Second To MSecond"},
    {32, u"Minute"},        {48, u"Minute To Second"}, {56, u"Minute To MSecond"},
    {64, u"Hour"},          {96, u"Hour To Minute"}, {112, u"Hour To Second"},
    {120, u"Hour To MSecond"}, {128, u"Day"},        {192, u"Day To Hour"},
    {224, u"Day To Minute"}, {240, u"Day To Second"}, {248, u"Day To MSecond"},
};

// Null stands for a wrong type or an invalid qualifier, and callers use it as their validity test.
// The data type is checked too, because a code has a meaning only within its own interval kind: 6
// is Year To Month but no day-time qualifier.
const char16_t* QualifierName(int32_t DataType, int32_t SubType) {
  if (DataType == tcYearMonthInterval) {
    switch (SubType) {
      case subMonth: return u"Month";
      case subYear: return u"Year";
      case subYearToMonth: return u"Year To Month";
      default: return nullptr;
    }
  }
  if (DataType == tcDayTimeInterval) {
    for (const DayTimeName& n : kDayTimeNames)
      if (n.SubType == SubType) return n.Qualifier;
  }
  return nullptr;
}

}  // namespace

bool IsValidYearMonthSubType(int32_t SubType) {
  return SubType == subMonth || SubType == subYear || SubType == subYearToMonth;
}

bool IsValidDayTimeSubType(int32_t SubType) {
  // A set with a gap is not in the table and fails, such as 40, which joins Minute and MSecond
  // without Second.
  for (const DayTimeName& n : kDayTimeNames)
    if (n.SubType == SubType) return true;
  return false;
}

// For character and byte types Length and Size stay as they were, and ApplyLength works them out;
// the fixed-width types get their Size here.
void ApplyDataType(int32_t CharacterSet, int32_t NewDataType, int32_t& DataType, int32_t& SubType,
                   int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation) {
  (void)CharacterSet;
  // The index is the code less tcBoolean, so Decimal, code 9, takes entry 5, which is 8 bytes. The
  // codes from tcBoolean to tcTimestamp have to stay contiguous and in this order.
  static constexpr int32_t kWidths[] = {1, 2, 4, 8, 8, 8, 4, 4, 8};  // codes 4 to 12
  DataType = NewDataType;
  switch (NewDataType) {
    case tcCharacter:
      // A subtype left over from the previous type, such as subClob or an interval qualifier, has
      // no meaning here and falls back to subNone.
      if (SubType != subFixed && SubType != subGuid) SubType = subNone;
      Scale = 0;
      break;
    case tcBytes:
      if (SubType != subFixed && SubType != subGuid) SubType = subNone;
      Scale = 0;
      Collation = 0;
      break;
    case tcLob:
      // A CLOB holds text and keeps its collation; any other subtype turns into a BLOB, which has
      // none.
      if (SubType != subClob) {
        SubType = subNone;
        Collation = 0;
      }
      Length = 0;
      Size = 0;
      Scale = 0;
      break;
    case tcBoolean: case tcSmallInt: case tcInteger: case tcBigInt: case tcFloat:
    case tcDecimal: case tcDate: case tcTime: case tcTimestamp:
      SubType = subNone;
      Length = 0;
      Scale = 0;
      Collation = 0;
      Size = kWidths[NewDataType - tcBoolean];
      break;
    case tcYearMonthInterval:
      // With subNone an interval has no qualifier: its display name is Unknown and its SQL text
      // empty until a valid subtype is applied.
      if (!IsValidYearMonthSubType(SubType)) SubType = subNone;
      Length = 0;
      Size = 4;
      Scale = 0;
      Collation = 0;
      break;
    case tcDayTimeInterval:
      if (!IsValidDayTimeSubType(SubType)) SubType = subNone;
      Length = 0;
      Size = 8;
      Scale = 0;
      Collation = 0;
      break;
    default:
      break;  // unknown codes keep the other attributes
  }
}

// A new subtype that does not fit the type is ignored and the old one stays; types without
// subtypes end with subNone whatever is passed.
void ApplySubType(int32_t CharacterSet, int32_t DataType, int32_t NewSubType, int32_t& SubType,
                  int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation) {
  (void)Scale;
  switch (DataType) {
    case tcCharacter:
      if (NewSubType == subNone || NewSubType == subFixed || NewSubType == subGuid) {
        SubType = NewSubType;
        // A GUID dictates its length: 38 characters, which is 76 bytes in Unicode. No count prefix
        // is included, in line with ApplyLength, which adds one for subNone alone.
        if (NewSubType == subGuid) {
          Length = GuidTextLength;
          Size = GuidTextLength * CharSize(CharacterSet);
        }
      }
      break;
    case tcBytes:
      if (NewSubType == subNone || NewSubType == subFixed || NewSubType == subGuid) {
        SubType = NewSubType;
        if (NewSubType == subGuid) {
          Length = GuidBytesLength;
          Size = GuidBytesLength;
        }
      }
      break;
    case tcLob:
      if (NewSubType == subClob) {
        SubType = NewSubType;
      } else if (NewSubType == subNone) {
        SubType = NewSubType;
        Collation = 0;  // a BLOB has no collation
      }
      break;
    case tcYearMonthInterval:
      if (IsValidYearMonthSubType(NewSubType)) SubType = NewSubType;
      break;
    case tcDayTimeInterval:
      if (IsValidDayTimeSubType(NewSubType)) SubType = NewSubType;
      break;
    default:
      SubType = subNone;
      break;
  }
}

void ApplyLength(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t NewLength,
                 bool WordPrefix, int32_t& Length, int32_t& Size) {
  // Only the varying-length forms carry a count. In Unicode, VarChar(40) takes 84 bytes, or 82
  // with WordPrefix, while Char(40) takes 80. The LOB branch does not use the prefix.
  int64_t prefix = SubType == subNone ? (WordPrefix ? 2 : 4) : 0;
  switch (DataType) {
    case tcCharacter:
      Length = NewLength;
      Size = SaturatedSize(int64_t(NewLength) * CharSize(CharacterSet) + prefix);
      break;
    case tcBytes:
      Length = NewLength;
      Size = SaturatedSize(int64_t(NewLength) + prefix);
      break;
    case tcLob:
      Length = NewLength;
      Size = SubType == subClob ? SaturatedSize(int64_t(NewLength) * CharSize(CharacterSet)) : NewLength;
      break;
    default:
      // Size is not touched, since a fixed-width type has it from ApplyDataType.
      Length = 0;
      break;
  }
}

void ApplyCollation(int32_t DataType, int32_t SubType, int32_t NewCollation, int32_t& Collation) {
  bool hasCollation = DataType == tcCharacter || (DataType == tcLob && SubType == subClob);
  Collation = hasCollation ? NewCollation : 0;
}

void ApplyScale(int32_t DataType, int32_t SubType, int32_t NewScale, int32_t& Scale) {
  (void)SubType;
  // On a decimal, a scale outside 0 to MaxDecimalScale is ignored: applying 5 to a scale of 2
  // leaves 2.
  if (DataType != tcDecimal)
    Scale = 0;
  else if (NewScale >= 0 && NewScale <= MaxDecimalScale)
    Scale = NewScale;
}

std::u16string GetDataTypeName(int32_t DataType, int32_t SubType) {
  switch (DataType) {
    case tcCharacter:
      if (SubType == subNone) return u"VarChar";
      if (SubType == subFixed) return u"Char";
      if (SubType == subGuid) return u"GUID";
      break;
    case tcBytes:
      if (SubType == subNone) return u"VarByte";
      if (SubType == subFixed) return u"Byte";
      if (SubType == subGuid) return u"GUID";
      break;
    case tcLob:
      if (SubType == subNone) return u"BLOB";
      if (SubType == subClob) return u"CLOB";
      break;
    case tcBoolean: return u"Boolean";
    case tcSmallInt: return u"SmallInt";
    case tcInteger: return u"Integer";
    case tcBigInt: return u"BigInt";
    case tcFloat: return u"Float";
    case tcDecimal: return u"Decimal";
    case tcDate: return u"Date";
    case tcTime: return u"Time";
    case tcTimestamp: return u"Timestamp";
    case tcYearMonthInterval:
    case tcDayTimeInterval:
      if (const char16_t* q = QualifierName(DataType, SubType)) return std::u16string(u"Interval ") + q;
      break;
    default:
      break;
  }
  return u"Unknown";
}

std::u16string GetDataTypeSQL(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale) {
  std::u16string text;
  auto sized = [&](const char16_t* Name) {
    text = Name;
    // A length of 0 is left out, so VarChar gives VARCHAR with length 0 and VARCHAR(40) with
    // length 40.
    if (Length != 0) text += u"(" + IntegerToString(Length) + u")";
  };
  switch (DataType) {
    case tcCharacter:
    case tcBytes:
      if (SubType == subFixed)
        sized(DataType == tcCharacter ? u"Char" : u"Byte");
      else if (SubType == subGuid)
        text = u"GUID";
      else
        sized(DataType == tcCharacter ? u"VarChar" : u"VarByte");
      break;
    case tcLob:
      text = SubType == subClob ? u"CLOB" : u"BLOB";
      break;
    case tcDecimal:
      text = u"Decimal";
      if (Scale != 0)
        text += u"(" + IntegerToString(DecimalPrecision) + u"," + IntegerToString(Scale) + u")";
      break;
    case tcBoolean: case tcSmallInt: case tcInteger: case tcBigInt: case tcFloat:
    case tcDate: case tcTime: case tcTimestamp:
      text = GetDataTypeName(DataType, SubType);
      break;
    case tcYearMonthInterval:
    case tcDayTimeInterval:
      // The qualifier is tested first because GetDataTypeName would answer Unknown for an invalid
      // one, and that word would then stand in the SQL text.
      if (QualifierName(DataType, SubType)) text = GetDataTypeName(DataType, SubType);
      break;
    default:
      break;
  }
  return UpperCaseText(text);
}

std::u16string GetIntervalQualifierSQL(int32_t DataType, int32_t SubType) {
  const char16_t* q = QualifierName(DataType, SubType);
  return q ? UpperCaseText(q) : std::u16string();
}

int32_t GetDataTypeBinarySize(int32_t CharacterSet, int32_t DataType, int32_t Length) {
  switch (DataType) {
    // The length is widened before the multiplication, so a huge one saturates instead of
    // wrapping.
    case tcCharacter: return SaturatedSize(int64_t(Length) * CharSize(CharacterSet));
    case tcBytes: case tcLob: return Length;
    case tcBoolean: return 1;
    case tcSmallInt: return 2;
    case tcInteger: case tcDate: case tcTime: case tcYearMonthInterval: return 4;
    case tcBigInt: case tcFloat: case tcDecimal: case tcTimestamp: case tcDayTimeInterval: return 8;
    default: return 0;
  }
}

}  // namespace wyv
