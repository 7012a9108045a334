// TWYVIndexKeyDef: slot layout of an index's keys.
#include "engine/local/storage/index/wyvindexkeydef.h"

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/index/wyvindexkeycomparator.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"

namespace wyv {

namespace {

// Turns the column definitions of one index into the slots its keys are laid out by. MakeSlot
// gives each column a storage kind and a byte size, and the private constructor then places the
// slots one behind the other, sums the key size and builds the comparator. The public constructor
// and TextIndex both end in that private constructor, so they share its limits. Bad input raises
// before a definition exists.
inline constexpr int32_t MaxTextWordLength = 1024;

[[noreturn]] void RaiseDefError(const char16_t* Msg) { throw EWYVGeneralException(Msg); }

// Leaves Offset at 0, since only the constructor knows what stands before the slot. Size excludes
// the flag byte.
TWYVIndexKeySlot MakeSlot(int32_t CharacterSet, const TWYVIndexKeyColumnDef& Col) {
  TWYVIndexKeySlot s;
  s.DataType = Col.DataType;
  s.SubType = Col.SubType;
  s.Scale = Col.DataType == tcDecimal ? Col.Scale : 0;
  s.Collation = Col.Collation;
  s.CaseInsensitive = Col.CaseInsensitive;
  s.Descending = Col.Descending;
  const int32_t charSize = CharacterSet == 1 ? 2 : 1;
  const bool hasLength = Col.DataType == tcCharacter || Col.DataType == tcBytes || Col.DataType == tcLob;
  // Tested before any size is computed: with at most 32768 characters, doubling for Unicode stays
  // far inside int32_t.
  if (hasLength && (Col.Length < 0 || Col.Length > MaxIndexKeySize)) RaiseDefError(u"Invalid index column length");
  switch (Col.DataType) {
    case tcCharacter:
      // A subtype makes the text fixed and drops the count. A plain column of 20 characters in a
      // Unicode page takes 20 * 2 + 2 = 42 bytes.
      s.Kind = Col.SubType == subNone ? skVarChar : skFixedChar;
      s.Length = Col.SubType == subGuid ? GuidTextLength : Col.Length;
      s.Size = s.Length * charSize + (s.Kind == skVarChar ? IndexSlotCountSize : 0);
      s.CodePage = GetLocaleCodePage(Col.Collation);
      break;
    case tcBytes:
      s.Kind = Col.SubType == subNone ? skVarBytes : skFixedBytes;
      s.Length = Col.SubType == subGuid ? GuidBytesLength : Col.Length;
      s.Size = s.Length + (s.Kind == skVarBytes ? IndexSlotCountSize : 0);
      break;
    case tcLob:
      // Never stored; the slot keeps the column's size so that the key size
      // is the catalog's.
      s.Kind = skLob;
      s.Length = Col.Length;
      s.Size = Col.SubType == subClob ? Col.Length * charSize : Col.Length;
      if (Col.SubType == subClob) s.CodePage = GetLocaleCodePage(Col.Collation);
      break;
    case tcBoolean: s.Kind = skBoolean; s.Size = 1; break;
    case tcSmallInt: s.Kind = skSmallInt; s.Size = 2; break;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: s.Kind = skInteger; s.Size = 4; break;
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: s.Kind = skBigInt; s.Size = 8; break;
    case tcFloat: s.Kind = skFloat; s.Size = 8; break;
    case tcDecimal: s.Kind = skDecimal; s.Size = 8; break;
    default: RaiseDefError(u"Invalid index column data type");
  }
  // Counts are stored as a Word, which could not hold a greater length.
  if (s.Length > 65535) RaiseDefError(u"Invalid index column length");
  return s;
}

}  // namespace

TWYVIndexKeyDef::TWYVIndexKeyDef(int32_t CharacterSet, std::u16string IndexName, int32_t IndexType,
                                 std::vector<TWYVIndexKeyColumnDef> Columns)
    : TWYVIndexKeyDef(CharacterSet, std::move(IndexName), IndexType, 0, std::move(Columns)) {}

// A character set other than 1 is taken as 0, and the slots are sized by that reduced value.
TWYVIndexKeyDef::TWYVIndexKeyDef(int32_t CharacterSet, std::u16string IndexName, int32_t IndexType,
                                 int32_t TextWordLength, std::vector<TWYVIndexKeyColumnDef> Columns)
    : FCharacterSet(CharacterSet == 1 ? 1 : 0),
      FIndexName(std::move(IndexName)),
      FIndexType(IndexType),
      FTextWordLength(TextWordLength) {
  if (Columns.empty()) RaiseDefError(u"An index needs at least one column");
  int64_t offset = 0;
  FSlots.reserve(Columns.size());
  for (const TWYVIndexKeyColumnDef& col : Columns) {
    TWYVIndexKeySlot s = MakeSlot(FCharacterSet, col);
    s.Offset = int32_t(offset);
    // The extra byte is the flag. Integer followed by VarChar 20 in an ANSI page gives offsets 0
    // and 5 and a key size of 5 + 23 = 28.
    offset += int64_t(s.Size) + 1;
    if (offset > MaxIndexKeySize) RaiseDefError(u"The index key is too large");
    FSlots.push_back(s);
  }
  FKeySize = int32_t(offset);
  // Comes last because the comparator is given this object, whose slots and key size must be
  // complete by then.
  FComparator = std::make_unique<TWYVIndexKeyComparator>(*this);
}

std::unique_ptr<TWYVIndexKeyDef> TWYVIndexKeyDef::TextIndex(int32_t CharacterSet, std::u16string IndexName,
                                                            int32_t TextWordLength, int32_t Collation) {
  if (TextWordLength < 1 || TextWordLength > MaxTextWordLength) RaiseDefError(u"Invalid text word length");
  TWYVIndexKeyColumnDef word;
  word.DataType = tcCharacter;
  word.SubType = subNone;
  word.Length = TextWordLength;
  word.Collation = Collation;
  // The flag goes into the collation bits; the column's own CaseInsensitive stays false.
  IncludeBit(word.Collation, clCaseInsensitive);
  // Plain new, because make_unique cannot reach the private constructor.
  return std::unique_ptr<TWYVIndexKeyDef>(
      new TWYVIndexKeyDef(CharacterSet, std::move(IndexName), itTextIndex, TextWordLength, {word}));
}

// Defined here, where the comparator is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
TWYVIndexKeyDef::~TWYVIndexKeyDef() = default;

}  // namespace wyv
