// Row values: stored columns read and written in the row buffer in place,
// computed columns evaluated once per change of what they read.
#include "engine/local/storage/rows/wyvrowvalue.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluenullguard.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/storage/rows/wyvansitext.h"
#include "engine/local/storage/rows/wyvrowvalues.h"

namespace wyv {

namespace {

// Runs its action when the scope ends, also on failure.
template <typename Fn>
class TScopeExit {
 public:
  explicit TScopeExit(Fn Action) : FAction(std::move(Action)) {}
  ~TScopeExit() { FAction(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  Fn FAction;
};

template <typename Fn>
TScopeExit<Fn> ScopeExit(Fn Action) {
  // Returned as a prvalue, so C++17 builds the guard straight in the caller's variable; with
  // copying deleted, no temporary can run the action a second time.
  return TScopeExit<Fn>(std::move(Action));
}

}  // namespace

// ---- TWYVRowValue ---------------------------------------------------------------

TWYVRowValue::TWYVRowValue(TWYVRowValues& Owner, TWYVColumn& ColumnToUse)
    : TWYVValue(Owner.CharacterSet()), FRowValues(Owner), FColumn(ColumnToUse), FOriginalCollation(0) {
  // The type facts are copied into the value, so reads and pair checks test its own fields.
  // Length, row offset and name are still asked of the column at each use.
  FDataType = ColumnToUse.DataType();
  FSubType = ColumnToUse.SubType();
  FScale = ColumnToUse.Scale();
  TWYVValue::SetCollation(ColumnToUse.Collation());
  FOriginalCollation = ColumnToUse.Collation();
}

// The three Raise methods add the column's name to the message, so a failure tells which column
// refused the value.
void TWYVRowValue::RaiseTruncationError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SColumnNoun, FColumn.GetName(), TruncationMessage(Value, IncludeValue));
}
void TWYVRowValue::RaiseRangeError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SColumnNoun, FColumn.GetName(), RangeMessage(Value, IncludeValue));
}
void TWYVRowValue::RaiseConversionError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SColumnNoun, FColumn.GetName(), ConversionMessage(Value, IncludeValue));
}
void TWYVRowValue::RaiseReadOnlyError() { RaiseValueError(SColumnNoun, FColumn.GetName(), SReadOnlyTarget); }

void TWYVRowValue::CheckReadOnly() {
  if (FColumn.ReadOnly()) RaiseReadOnlyError();
}

// Marks this value and, for true only, the row and the values of columns that refer to this one. A
// call that comes back to a value still inside SetModified returns at once, which ends the
// recursion when columns refer to each other in a circle.
void TWYVRowValue::SetModified(bool Value) {
  if (FSettingModified) return;
  FSettingModified = true;
  const auto clear = ScopeExit([this] { FSettingModified = false; });
  // The previous flag is kept: one call with true on an unmodified value gives FModified true and
  // FLastModified false, a second call makes both true.
  FLastModified = FModified;
  FModified = Value;
  if (!Value) return;
  FRowValues.NoteValueChanged();
  if (FColumn.HasReferencingColumns()) {
    TWYVSelectedColumns* referencing = FColumn.GetReferencingColumns();
    for (int32_t i = 0; i < referencing->Count(); ++i) {
      // A referencing column need not have a value in this set; positions outside 0 to Count() - 1
      // and empty slots are skipped.
      const int32_t pos = referencing->GetColumn(i)->Position();
      if (pos >= 0 && pos < FRowValues.Count()) {
        if (TWYVRowValue* other = FRowValues.RowValue(pos)) other->SetModified(true);
      }
    }
  }
  FRowValues.MarkModified();
}

void TWYVRowValue::Reset() {
  // Cleared first, because a stored value's UnloadBlobStream keeps the stream while the value is
  // modified. SaveBlobStream does nothing once the flag is down, so a changed BLOB must be saved
  // before Reset.
  FModified = false;
  UnloadBlobStream();
}

// ---- TWYVStaticRowValueBlobMemoryStream -----------------------------------------

TWYVStaticRowValueBlobMemoryStream::TWYVStaticRowValueBlobMemoryStream(TWYVStaticRowValue& Owner)
    : TWYVMemoryStream(Owner.RowValues().CharacterSet()), FRowValue(Owner) {}

// An edit of the stream makes the value not NULL, even one that cuts it to size 0: an empty value
// and NULL are different states.
void TWYVStaticRowValueBlobMemoryStream::Changed() {
  FRowValue.SetModified(true);
  FRowValue.SetNullFlag(false);
}

void TWYVStaticRowValueBlobMemoryStream::Unload() {
  const bool was = FLoading;
  FLoading = true;
  const auto restore = ScopeExit([&] { FLoading = was; });
  // The base SetSize is called directly, past the override that calls Changed, so dropping a
  // cached copy neither marks the row nor clears its NULL. The guard puts back the earlier loading
  // state, not just false, so an unload during a load does not end it.
  TWYVMemoryStream::SetSize(0);
}

void TWYVStaticRowValueBlobMemoryStream::SetSize(int64_t Value) {
  TWYVMemoryStream::SetSize(Value);
  if (!FLoading) Changed();
}

int32_t TWYVStaticRowValueBlobMemoryStream::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t n = TWYVMemoryStream::Write(Buffer, Offset, Count);
  if (!FLoading) Changed();
  return n;
}

int32_t TWYVStaticRowValueBlobMemoryStream::Write(const void* Buffer, int32_t Count) {
  const int32_t n = TWYVMemoryStream::Write(Buffer, Count);
  // A null Buffer does not count as an edit: the value stays unmarked and keeps its NULL flag.
  if (!FLoading && Buffer != nullptr) Changed();
  return n;
}

// ---- TWYVStaticRowValue -------------------------------------------------------

namespace {

// Types whose data can be handed out as a stream. The other types get no stream object and are
// read straight from the row area.
bool HasDataStream(int32_t DataType) {
  return DataType == tcCharacter || DataType == tcBytes || DataType == tcLob;
}

// Characters or bytes a fixed area holds.
int32_t FixedLength(int32_t DataType, int32_t SubType, int32_t Length) {
  // A GUID's length follows from its form, text or bytes; the column's declared length is ignored
  // for it.
  if (SubType == subGuid) return DataType == tcCharacter ? GuidTextLength : GuidBytesLength;
  return Length;
}

}  // namespace

TWYVStaticRowValue::TWYVStaticRowValue(TWYVRowValues& Owner, TWYVColumn& ColumnToUse)
    : TWYVRowValue(Owner, ColumnToUse) {
  // Creating the stream reads nothing. LoadBlobStream fills it at the first request.
  if (HasDataStream(FDataType)) FBlobStream = std::make_unique<TWYVStaticRowValueBlobMemoryStream>(*this);
  FResetsAlone = FBlobStream == nullptr;  // nothing to unload
}

TWYVStaticRowValue::~TWYVStaticRowValue() = default;

// Character set 1 is UTF-16 with two bytes a unit. Otherwise a unit is one byte, so counts in
// code-page columns are bytes, not characters.
int32_t TWYVStaticRowValue::CharSize() const noexcept { return FCharacterSet == 1 ? 2 : 1; }

// Decides the layout of the area. A variable value has a 16-bit count at RowAreaDataOffset and its
// data at RowAreaVarTextOffset; a fixed one, GUIDs included, has its data straight at
// RowAreaDataOffset.
bool TWYVStaticRowValue::IsVar() const noexcept {
  return (FDataType == tcCharacter || FDataType == tcBytes) && FSubType != subFixed && FSubType != subGuid;
}

namespace {

// Area's failure, kept out of the inlined reads of every stored value.
[[noreturn, gnu::noinline, gnu::cold]] void RaiseRowAreaOutsideBuffer(TWYVColumn& Column) {
  RaiseInvalidStreamData(u"row buffer", Column.GetName());
}

}  // namespace

// Every use is in this file: inlined into the value's reads and writes.
inline uint8_t* TWYVStaticRowValue::Area() {
  // The buffer is asked for at each call, since SetRow may have bound another row; a pointer from
  // here must not be kept across a rebinding or a resize of the buffer.
  TWYVMemoryStream* buffer = FRowValues.BufferStream();
  const int32_t offset = FColumn.RowOffset();
  // Offsets below RowHeaderSize would reach into the row header. The end is summed in 64 bits, so
  // a large offset cannot wrap past the test: offset 100 with a RowsetSize of 10 needs a buffer of
  // at least 110 bytes.
  if (buffer == nullptr || offset < RowHeaderSize || int64_t(offset) + FColumn.RowsetSize() > buffer->Size())
      [[unlikely]]
    RaiseRowAreaOutsideBuffer(FColumn);
  return buffer->Memory() + offset;
}

template <typename T>
T TWYVStaticRowValue::ReadAt(int32_t Offset) {
  T v;
  // A row offset promises no alignment for T, hence memcpy and not a cast pointer. Offset counts
  // from the start of the column's area, and the caller picks a T that fits the column's type.
  std::memcpy(&v, Area() + Offset, sizeof(T));
  return v;
}

template <typename T>
void TWYVStaticRowValue::WriteAt(int32_t Offset, T Value) {
  std::memcpy(Area() + Offset, &Value, sizeof(T));
}

int32_t TWYVStaticRowValue::VarCount() {
  // The count word comes from the row image, so it is capped at the declared length: a stored 500
  // in a column of length 20 reads as 20.
  const int32_t n = ReadAt<uint16_t>(RowAreaDataOffset);
  return std::min(n, std::max(FColumn.Length(), 0));
}

// The byte means "not NULL", so an area filled with zeros reads as NULL.
bool TWYVStaticRowValue::GetNull() { return Area()[RowAreaNotNullOffset] == 0; }

namespace {

// The bytes a fixed-width type's typed setter writes at RowAreaDataOffset
// (what Clear and Assign write); 0 for every other type.
size_t StoredNumberWidth(int32_t DataType) noexcept {
  switch (DataType) {
    case tcBoolean: return sizeof(uint8_t);
    case tcSmallInt: return sizeof(int16_t);
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: return sizeof(int32_t);
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: return sizeof(int64_t);
    case tcFloat: return sizeof(double);
    case tcDecimal: return sizeof(Currency{}.Raw);
    default: return 0;
  }
}

// A and B both stored row values. The same type name string is the same
// class (a different string of an equal name only takes the general path):
// no string compare per call.
bool BothStoredRowValues(TWYVValue& A, TWYVValue& B) noexcept {
  const char* stored = typeid(TWYVStaticRowValue).name();
  return typeid(A).name() == stored && typeid(B).name() == stored;
}

}  // namespace

void TWYVStaticRowValue::MarkSetTwice() {
  // Two SetModified(true) calls leave the value modified and last
  // modified; without referencing columns that is four fields set.
  if (FColumn.HasReferencingColumns()) {
    SetModified(true);
    SetModified(true);
  } else if (!FSettingModified) {
    // Skipped while a SetModified call is under way on this value, as SetModified itself would
    // return then.
    FModified = true;
    FLastModified = true;
    FRowValues.NoteValueChanged();
    FRowValues.MarkModified();
  }
}

void TWYVStaticRowValue::InitializeNull() {
  const size_t width = StoredNumberWidth(FDataType);
  // Text, bytes and BLOB columns have width 0 here and take the general path.
  if (width == 0) {
    SetNull(true);
    return;
  }
  uint8_t* area = Area();
  if (area[RowAreaNotNullOffset] == 0) return;  // NULL already, as SetNull leaves it
  // The number is zeroed along with the flag, because the typed getters do not look at the flag:
  // an integer made NULL here reads as 0.
  std::memset(area + RowAreaDataOffset, 0, width);
  area[RowAreaNotNullOffset] = 0;
  // SetNull(true) marks the value twice: its cleared data, then its flag.
  MarkSetTwice();
}

void TWYVStaticRowValue::SetNullFlag(bool Value) {
  // Only the flag byte changes; the data bytes stay as they were.
  Area()[RowAreaNotNullOffset] = Value ? 0 : 1;
  SetModified(true);
}

int32_t TWYVStaticRowValue::GetSize() {
  // A BLOB's size is that of its loaded stream, so this call may read the whole BLOB. GetBlobSize
  // gives the number kept in the row without loading anything.
  if (FDataType == tcLob) return GetBlobStream()->Size();
  return FColumn.Size();
}

int32_t TWYVStaticRowValue::GetLength() {
  switch (FDataType) {
    case tcCharacter:
    case tcBytes:
      return IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
    case tcLob: {
      const int32_t size = GetBlobStream()->Size();
      // The stream counts bytes: a UTF-16 CLOB of 10 bytes has length 5, while other BLOBs report
      // their bytes.
      return (FSubType == subClob && FCharacterSet == 1) ? size / 2 : size;
    }
    default:
      return 0;
  }
}

int32_t TWYVStaticRowValue::GetBlobBlockNumber() {
  return FDataType == tcLob ? ReadAt<int32_t>(RowAreaBlobBlockOffset) : 0;
}
// Neither this nor SetBlobSize marks the value modified: they change where the row says the BLOB
// is, not its contents.
void TWYVStaticRowValue::SetBlobBlockNumber(int32_t Value) {
  if (FDataType == tcLob) WriteAt<int32_t>(RowAreaBlobBlockOffset, Value);
}
int32_t TWYVStaticRowValue::GetBlobSize() { return FDataType == tcLob ? ReadAt<int32_t>(RowAreaBlobSizeOffset) : 0; }
void TWYVStaticRowValue::SetBlobSize(int32_t Value) {
  if (FDataType == tcLob) WriteAt<int32_t>(RowAreaBlobSizeOffset, Value);
}

void TWYVStaticRowValue::LoadBlobStream() {
  // The flag, not the stream's size, tells whether the value is loaded, since NULL and empty
  // values load as an empty stream.
  if (FBlobStream == nullptr || FBlobStreamLoaded) return;
  TWYVStaticRowValueBlobMemoryStream& stream = *FBlobStream;
  // The stream is filled through its own SetSize, which would mark the value modified and not NULL
  // if the loading flag were down. The guard lowers it again also when the read fails.
  stream.SetLoading(true);
  const auto done = ScopeExit([&] { stream.SetLoading(false); });
  const bool notNull = Area()[RowAreaNotNullOffset] != 0;
  if (FDataType == tcLob) {
    const int32_t block = ReadAt<int32_t>(RowAreaBlobBlockOffset);
    stream.SetSize(0);
    // NULL, or a block number of 0 or less, means there is no chain to read, and the stream stays
    // empty.
    if (notNull && block > 0) {
      const int32_t stored = ReadAt<int32_t>(RowAreaBlobSizeOffset);
      // The stored size comes from a file or a peer: it is never used to
      // size the stream (the chain's reader fills it), and a negative one is
      // damage.
      if (stored < 0) RaiseInvalidStreamData(u"BLOB size", FColumn.GetName());
      if (stored > 0) FRowValues.ReadBlobStream(block, stream, FColumn.BlobCompression() > 0);
    }
  } else {
    stream.SetSize(0);
    if (notNull) {
      const int32_t count = IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
      // count is in units and bytes is what gets copied: 20 units take 40 bytes in UTF-16 and 20
      // in a code page.
      const int32_t bytes = FDataType == tcCharacter ? count * CharSize() : count;
      const int32_t from = IsVar() ? RowAreaVarTextOffset : RowAreaDataOffset;
      stream.SetSize(bytes);
      if (bytes > 0) std::memcpy(stream.Memory(), Area() + from, size_t(bytes));
    }
  }
  // Set after the data has arrived, so a failed read leaves the value unloaded and the next
  // request tries again.
  FBlobStreamLoaded = true;
  FRowValues.NoteValueChanged();
  stream.Position(0);
}

// With true, LoadBlobStream takes the stream's present contents as the value and does not read the
// row again.
void TWYVStaticRowValue::SetBlobStreamLoaded(bool Value) noexcept {
  FBlobStreamLoaded = Value;
  if (Value) FRowValues.NoteValueChanged();
}

void TWYVStaticRowValue::SaveBlobStream(int32_t RowVersion) {
  // A BLOB that was not loaded or not modified keeps the block and size its row already holds.
  if (FDataType != tcLob || !FBlobStreamLoaded || !FModified) return;
  int32_t block = ReadAt<int32_t>(RowAreaBlobBlockOffset);
  int32_t stored = 0;
  // The old block number goes in and may come back changed, and the stored size is set by the
  // writer. Both are written back to the row below, so the row image is complete only after this
  // call.
  FRowValues.WriteBlobStream(RowVersion, block, stored, FColumn.BlobCompression(), *FBlobStream);
  WriteAt<int32_t>(RowAreaBlobBlockOffset, block);
  WriteAt<int32_t>(RowAreaBlobSizeOffset, stored);
}

void TWYVStaticRowValue::UnloadBlobStream() {
  if (FBlobStream == nullptr || !FBlobStreamLoaded) return;
  // The stream of a modified BLOB may be the only place that holds the new data, so it must stay.
  // Columns without a positive ID keep their stream as well.
  if (FModified || FColumn.ID() <= 0) return;
  FBlobStreamLoaded = false;
  FBlobStream->Unload();
}

void TWYVStaticRowValue::Assign(TWYVValue& FromValue) {
  // Two shortcuts for values of one type. Each refuses before it has written anything, so the
  // general Assign below can still do the whole work, NULL and self-assignment included.
  if (&FromValue != this && FromValue.DataType() == FDataType &&
      (AssignSameNumber(FromValue) || AssignSameText(FromValue)))
    return;
  TWYVValue::Assign(FromValue);
  SetModified(true);
}

bool TWYVStaticRowValue::AssignSameText(TWYVValue& FromValue) {
  // A code-page target leaves an ANSI source to the general path, but takes a Unicode one here,
  // since WriteText converts it.
  if (FDataType != tcCharacter || (FCharacterSet != csUnicode && FromValue.CharacterSet() == csAnsi) ||
      FromValue.GetNull())
    return false;
  // The characters where the source keeps them (its own memory or a
  // scratch copy of its own, never this value's area), not a string made
  // and freed per row: the rest is the general path's text case.
  int32_t count = 0;
  const char16_t* units = FromValue.GetUnicodeStringBuffer(count);
  // A source with no UTF-16 buffer, such as a stored ANSI column, ends the shortcut while the
  // target is still untouched.
  if (units == nullptr) return false;
  {
    TWYVNullFlagGuard scope(*this);
    SetNull(false);
    SetUnicodeStringValue(std::u16string_view(units, size_t(std::max(count, 0))));
  }
  SetModified(true);
  return true;
}

bool TWYVStaticRowValue::AssignSameNumber(TWYVValue& FromValue) {
  if (!IsUnchangedScalarType(FDataType) || FromValue.GetNull()) return false;
  // Read before anything is written, as the typed path reads it.
  switch (FDataType) {
    case tcBoolean: WriteAt<uint8_t>(RowAreaDataOffset, FromValue.GetBooleanValue() ? 1 : 0); break;
    case tcSmallInt: WriteAt(RowAreaDataOffset, FromValue.GetSmallIntValue()); break;
    case tcBigInt:
    case tcTimestamp: WriteAt(RowAreaDataOffset, FromValue.GetLargeIntValue()); break;
    case tcFloat: WriteAt(RowAreaDataOffset, FromValue.GetDoubleValue()); break;
    // The types left over here are written as 32-bit integers. A type of another width let in by
    // IsUnchangedScalarType would need a case of its own, or the wrong number of bytes would be
    // stored.
    default: WriteAt(RowAreaDataOffset, FromValue.GetIntegerValue()); break;
  }
  Area()[RowAreaNotNullOffset] = 1;
  // As the general path marks it: the typed setter, the NULL flag when it
  // was set, and Assign's own mark.
  MarkSetTwice();
  return true;
}

bool TWYVStaticRowValue::StoredNumberPair(const TWYVStaticRowValue& To, const TWYVStaticRowValue& From) noexcept {
  // The numbers Assign copies as they are (a Decimal is rounded to the
  // target's scale, an interval takes its subtype, a Boolean its own path).
  return From.FDataType == To.FDataType && To.FDataType != tcBoolean && IsUnchangedScalarType(To.FDataType);
}

bool TWYVStaticRowValue::CopyNumberArea(TWYVStaticRowValue& To, TWYVStaticRowValue& From) {
  // The pair must have passed StoredNumberPair. For a NULL source the result is false and the
  // target stays as it was, so the caller has to carry the NULL over by the general path.
  const uint8_t* source = From.Area();
  if (source[RowAreaNotNullOffset] == 0) return false;
  return CopyNumberAt(To, To.Area(), source, StoredNumberWidth(To.FDataType), /*Plain=*/false);
}

// Plain says that no other column refers to this one. Passing true for a column that others read
// would leave their computed values evaluated from the old contents. Copies of a single pair pass
// false and let MarkSetTwice look; TWYVStoredRowCopy looks once, in Add.
inline void TWYVStaticRowValue::MarkCopied(bool Plain) {
  if (!Plain) return MarkSetTwice();
  // MarkSetTwice of a value whose column no other column reads.
  if (FSettingModified) return;
  FModified = true;
  FLastModified = true;
  FRowValues.NoteValueChanged();
  FRowValues.MarkModified();
}

// Target and Source are the starts of the two column areas, which the caller has already checked
// against their buffers. Width alone decides how much is copied, 4 bytes for tcInteger and 8 for
// tcBigInt.
inline bool TWYVStaticRowValue::CopyNumberAt(TWYVStaticRowValue& To, uint8_t* Target, const uint8_t* Source,
                                             size_t Width, bool Plain) {
  if (Source[RowAreaNotNullOffset] == 0) return false;
  std::memcpy(Target + RowAreaDataOffset, Source + RowAreaDataOffset, Width);
  Target[RowAreaNotNullOffset] = 1;
  // As the typed copy marks it: once for the flag, once for the number.
  To.MarkCopied(Plain);
  return true;
}

// False means that nothing was copied and the caller must assign the value the ordinary way.
bool TWYVStaticRowValue::CopyStoredNumber(TWYVValue& To, TWYVValue& From) {
  if (&To == &From || !BothStoredRowValues(To, From)) return false;
  // The cast relies on BothStoredRowValues having matched the exact class just above.
  auto& to = static_cast<TWYVStaticRowValue&>(To);
  auto& from = static_cast<TWYVStaticRowValue&>(From);
  return StoredNumberPair(to, from) && CopyNumberArea(to, from);
}

// Stores From plus Delta in To. Both may be the same value, because the source is read before the
// target is written. On false, To and Sum are unchanged: the values are not both stored integers,
// the source is NULL or the result does not fit.
bool TWYVStaticRowValue::AddStoredInteger(TWYVValue& To, TWYVValue& From, int64_t Delta, int32_t& Sum) {
  if (!BothStoredRowValues(To, From)) return false;
  auto& to = static_cast<TWYVStaticRowValue&>(To);
  auto& from = static_cast<TWYVStaticRowValue&>(From);
  if (from.FDataType != tcInteger || to.FDataType != tcInteger) return false;
  const uint8_t* source = from.Area();
  if (source[RowAreaNotNullOffset] == 0) return false;
  int32_t value = 0;
  std::memcpy(&value, source + RowAreaDataOffset, sizeof(value));
  // Summed in 64 bits so that leaving the 32-bit range shows: 2147483647 plus 1 gives 2147483648,
  // and the call refuses instead of storing a wrapped number.
  const int64_t sum = int64_t(value) + Delta;
  if (sum < INT32_MIN || sum > INT32_MAX) return false;
  const int32_t result = int32_t(sum);
  uint8_t* target = to.Area();
  std::memcpy(target + RowAreaDataOffset, &result, sizeof(result));
  target[RowAreaNotNullOffset] = 1;
  // As AssignSameNumber marks it.
  to.MarkSetTwice();
  Sum = result;
  return true;
}

bool TWYVStaticRowValue::StoredTextPair(const TWYVStaticRowValue& To, const TWYVStaticRowValue& From) noexcept {
  // Assign's text case with nothing converted, padded or cut: both UTF-16,
  // both variable, one length (the source's count is never above it).
  return To.FDataType == tcCharacter && From.FDataType == tcCharacter && To.FCharacterSet == 1 &&
         From.FCharacterSet == 1 && To.IsVar() && From.IsVar() && To.FColumn.Length() == From.FColumn.Length();
}

bool TWYVStaticRowValue::CopyTextArea(TWYVStaticRowValue& To, TWYVStaticRowValue& From) {
  const uint8_t* source = From.Area();
  if (source[RowAreaNotNullOffset] == 0) return false;
  return CopyTextAt(To, To.Area(), source, From.FColumn.Length(), /*Plain=*/false);
}

inline bool TWYVStaticRowValue::CopyTextAt(TWYVStaticRowValue& To, uint8_t* Target, const uint8_t* Source,
                                           int32_t SourceLength, bool Plain) {
  if (Source[RowAreaNotNullOffset] == 0) return false;
  // The source's VarCount: its count word, never above its length.
  uint16_t stored = 0;
  std::memcpy(&stored, Source + RowAreaDataOffset, 2);
  const int32_t count = std::min(int32_t(stored), std::max(SourceLength, 0));
  // As SetNull(false) leaves it: the flag cleared where it was set, and
  // marked (the marks below leave the same flags).
  Target[RowAreaNotNullOffset] = 1;
  const uint16_t word = uint16_t(count);
  std::memcpy(Target + RowAreaDataOffset, &word, 2);
  // The count is in UTF-16 units, so 12 units copy 24 bytes. Target bytes beyond them keep their
  // old contents, and readers stop at the count word.
  if (count > 0) std::memcpy(Target + RowAreaVarTextOffset, Source + RowAreaVarTextOffset, size_t(count) * 2);
  // The stream may still hold the previous text; without this, GetBlobStream would go on handing
  // it out.
  To.DropAreaCopy();
  // The text setter's mark and Assign's own: modified and last modified.
  To.MarkCopied(Plain);
  return true;
}

bool TWYVStaticRowValue::CopyStoredText(TWYVValue& To, TWYVValue& From) {
  if (&To == &From || !BothStoredRowValues(To, From)) return false;
  auto& to = static_cast<TWYVStaticRowValue&>(To);
  auto& from = static_cast<TWYVStaticRowValue&>(From);
  return StoredTextPair(to, from) && CopyTextArea(to, from);
}

// Judges the pair by its types and lengths without touching a row buffer, so one answer can serve
// CopyStoredAs for many rows. Whether the source is NULL is seen only at the copy.
TWYVStaticRowValue::TStoredCopy TWYVStaticRowValue::StoredCopyOf(TWYVValue& To, TWYVValue& From) {
  if (&To == &From || !BothStoredRowValues(To, From)) return TStoredCopy::None;
  auto& to = static_cast<TWYVStaticRowValue&>(To);
  auto& from = static_cast<TWYVStaticRowValue&>(From);
  if (StoredNumberPair(to, from)) return TStoredCopy::Number;
  if (StoredTextPair(to, from)) return TStoredCopy::Text;
  return TStoredCopy::None;
}

// Kind must be StoredCopyOf's answer for this same pair, because the casts rely on it and are not
// checked again. False leaves the target unchanged, as with a NULL source.
bool TWYVStaticRowValue::CopyStoredAs(TStoredCopy Kind, TWYVValue& To, TWYVValue& From) {
  if (Kind == TStoredCopy::None) return false;
  auto& to = static_cast<TWYVStaticRowValue&>(To);
  auto& from = static_cast<TWYVStaticRowValue&>(From);
  return Kind == TStoredCopy::Number ? CopyNumberArea(to, from) : CopyTextArea(to, from);
}

// Gives 1 for different, 0 for equal and -1 when the pair is not two stored integers of one type,
// so the result must not be used as a plain truth value. Two NULLs count as equal, a NULL and a
// number as different.
int32_t TWYVStaticRowValue::StoredIntegersDiffer(TWYVValue& A, TWYVValue& B) {
  if (!BothStoredRowValues(A, B)) return -1;
  auto& a = static_cast<TWYVStaticRowValue&>(A);
  auto& b = static_cast<TWYVStaticRowValue&>(B);
  const int32_t type = a.FDataType;
  if (type != b.FDataType || (type != tcSmallInt && type != tcInteger && type != tcBigInt)) return -1;
  const uint8_t* areaA = a.Area();
  const uint8_t* areaB = b.Area();
  const bool nullA = areaA[RowAreaNotNullOffset] == 0;
  const bool nullB = areaB[RowAreaNotNullOffset] == 0;
  if (nullA || nullB) return nullA != nullB ? 1 : 0;
  // Equal integers of one width are equal bytes.
  return std::memcmp(areaA + RowAreaDataOffset, areaB + RowAreaDataOffset, StoredNumberWidth(type)) != 0 ? 1 : 0;
}

// The stream belongs to this value. For text and bytes it is a copy of the row area, for a BLOB
// the loaded contents, and number types give nullptr.
TWYVMemoryStream* TWYVStaticRowValue::GetBlobStream() {
  if (FBlobStream == nullptr) return nullptr;
  LoadBlobStream();
  return FBlobStream.get();
}

std::u16string TWYVStaticRowValue::StoredText() {
  if (FDataType == tcLob) {
    TWYVMemoryStream& s = *GetBlobStream();
    if (FCharacterSet == 1) {
      // The division drops an odd last byte: 7 bytes give 3 units.
      std::u16string t(size_t(s.Size() / 2), u'\0');
      if (!t.empty()) std::memcpy(t.data(), s.Memory(), t.size() * 2);
      return t;
    }
    return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())), FCodePage);
  }
  // Fixed text comes back at its full length with its padding: "ab" written to a length of 5 reads
  // as "ab" and three spaces.
  const int32_t count = IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
  const uint8_t* p = Area() + (IsVar() ? RowAreaVarTextOffset : RowAreaDataOffset);
  if (FCharacterSet == 1) {
    std::u16string t(size_t(count), u'\0');
    std::memcpy(t.data(), p, size_t(count) * 2);
    return t;
  }
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(p), size_t(count)), FCodePage);
}

std::u16string TWYVStaticRowValue::GetStringValue() {
  // Other types give an empty string; a number is not turned into text here.
  if (FDataType != tcCharacter && !(FDataType == tcLob && FSubType == subClob)) return {};
  return StoredText();
}
std::u16string TWYVStaticRowValue::GetUnicodeStringValue() { return GetStringValue(); }

std::string TWYVStaticRowValue::GetAnsiStringValue() {
  // A code-page value's bytes are returned as they are stored, which spares the way through UTF-16
  // and back.
  if (FCharacterSet == 0 && FDataType == tcCharacter) {
    int32_t count = 0;
    const char* p = GetAnsiStringBuffer(count);
    return std::string(p, size_t(count));
  }
  if (FCharacterSet == 0 && FDataType == tcLob && FSubType == subClob) {
    TWYVMemoryStream& s = *GetBlobStream();
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  }
  return UnicodeToAnsi(GetStringValue(), FCodePage);
}

// The pointer leads straight into the row buffer or the BLOB stream. The text has no closing zero
// to rely on, so Count must be used, and the pointer is good only until the value is written or
// the row's buffer changes.
const char* TWYVStaticRowValue::GetAnsiStringBuffer(int32_t& Count) {
  Count = 0;
  if (FCharacterSet != 0) return nullptr;
  if (FDataType == tcCharacter) {
    Count = IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
    return reinterpret_cast<const char*>(Area() + (IsVar() ? RowAreaVarTextOffset : RowAreaDataOffset));
  }
  if (FDataType == tcLob && FSubType == subClob) {
    TWYVMemoryStream& s = *GetBlobStream();
    Count = s.Size();
    return reinterpret_cast<const char*>(s.Memory());
  }
  return nullptr;
}

const char16_t* TWYVStaticRowValue::GetUnicodeStringBuffer(int32_t& Count) {
  Count = 0;
  if (FCharacterSet != 1) return nullptr;
  if (FDataType == tcCharacter || (FDataType == tcLob && FSubType == subClob)) {
    // The area is not aligned for UTF-16: hand out an aligned copy, in the
    // scratch's room (a string made per call cost an allocation per row).
    if (FDataType == tcCharacter) {
      const int32_t units = IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
      // FString1 is used again by later calls, so the returned pointer lasts only until the next
      // one on this value.
      FString1.resize(size_t(units));
      if (units > 0)
        std::memcpy(FString1.data(), Area() + (IsVar() ? RowAreaVarTextOffset : RowAreaDataOffset), size_t(units) * 2);
      Count = units;
      return FString1.data();
    }
    FString1 = StoredText();
    Count = int32_t(FString1.size());
    return FString1.data();
  }
  return nullptr;
}

TWYVBytes TWYVStaticRowValue::GetBytesValue() {
  int32_t length = 0;
  const uint8_t* p = GetBytesBuffer(length);
  return p == nullptr ? TWYVBytes() : TWYVBytes(p, p + length);
}

// Length is in bytes: variable UTF-16 text of 6 units gives 12. Text and bytes point into the row
// buffer, a BLOB into its stream, and other types give nullptr with length 0.
const uint8_t* TWYVStaticRowValue::GetBytesBuffer(int32_t& Length) {
  Length = 0;
  switch (FDataType) {
    case tcCharacter: {
      const int32_t count = IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
      Length = count * CharSize();
      return Area() + (IsVar() ? RowAreaVarTextOffset : RowAreaDataOffset);
    }
    case tcBytes:
      Length = IsVar() ? VarCount() : FixedLength(FDataType, FSubType, FColumn.Length());
      return Area() + (IsVar() ? RowAreaVarTextOffset : RowAreaDataOffset);
    case tcLob: {
      TWYVMemoryStream& s = *GetBlobStream();
      Length = s.Size();
      return s.Memory();
    }
    default:
      return nullptr;
  }
}

// The typed getters test neither the column's type nor the NULL flag. A caller must ask for the
// type the column has, and call GetNull first where NULL matters.
bool TWYVStaticRowValue::GetBooleanValue() { return ReadAt<uint8_t>(RowAreaDataOffset) != 0; }
int16_t TWYVStaticRowValue::GetSmallIntValue() { return ReadAt<int16_t>(RowAreaDataOffset); }
int32_t TWYVStaticRowValue::GetIntegerValue() { return ReadAt<int32_t>(RowAreaDataOffset); }
int64_t TWYVStaticRowValue::GetLargeIntValue() { return ReadAt<int64_t>(RowAreaDataOffset); }
Currency TWYVStaticRowValue::GetCurrencyValue() { return Currency::FromRaw(ReadAt<int64_t>(RowAreaDataOffset)); }
double TWYVStaticRowValue::GetDoubleValue() { return ReadAt<double>(RowAreaDataOffset); }

void TWYVStaticRowValue::WriteText(std::u16string_view Value) {
  const int32_t length = std::max(FColumn.Length(), 0);
  uint8_t* data = Area() + RowAreaDataOffset;
  if (FCharacterSet == 1) {
    if (IsVar()) {
      // t is the length without trailing spaces, and losing only those is not an error: with
      // length 3, "abc" followed by two spaces is stored as "abc", while "abcd" fails if
      // truncation errors are on and is cut to "abc" if not. Trailing spaces that fit are stored.
      size_t t = Value.size();
      while (t > 0 && Value[t - 1] == u' ') --t;
      if (FRowValues.RaiseTruncationErrors() && t > size_t(length)) FailTruncation(Value, true);
      const int32_t n = int32_t(std::min(Value.size(), size_t(length)));
      const uint16_t w = uint16_t(n);
      std::memcpy(data, &w, 2);
      // An empty view may carry a null pointer, which memcpy must not see.
      if (n > 0) std::memcpy(data + 2, Value.data(), size_t(n) * 2);
    } else {
      const int32_t l = FixedLength(FDataType, FSubType, length);
      // Fixed text is cut to its length and then filled with spaces: for length 5, "abcdefg" gives
      // "abcde" and "ab" gets three spaces.
      std::u16string padded(Value.substr(0, std::min(Value.size(), size_t(l))));
      padded.resize(size_t(l), u' ');
      std::memcpy(data, padded.data(), size_t(l) * 2);
    }
    return;
  }
  // ANSI buffer: the room is counted in bytes of the code page and a text
  // that does not fit is cut between characters.
  if (IsVar()) {
    size_t t = Value.size();
    while (t > 0 && Value[t - 1] == u' ') --t;
    std::string bytes = UnicodeToAnsi(Value, FCodePage);
    // The second conversion runs only when the whole text is too long, and tells whether more than
    // trailing spaces would be lost. Both sizes are taken after conversion, as one character may
    // need several bytes.
    if (FRowValues.RaiseTruncationErrors() && int32_t(bytes.size()) > length &&
        int32_t(UnicodeToAnsi(Value.substr(0, t), FCodePage).size()) > length) {
      FailTruncation(Value, true);
    }
    if (int32_t(bytes.size()) > length) bytes = AnsiTextPrefix(Value, FCodePage, length);
    const uint16_t w = uint16_t(bytes.size());
    std::memcpy(data, &w, 2);
    std::memcpy(data + 2, bytes.data(), bytes.size());
  } else {
    const int32_t l = FixedLength(FDataType, FSubType, length);
    // A character that would cross the end is left out whole and its room is filled with spaces:
    // two characters of two bytes each, in a length of 3, leave the first one and one space.
    std::string bytes = AnsiTextPrefix(Value, FCodePage, l);
    bytes.resize(size_t(l), ' ');
    std::memcpy(data, bytes.data(), size_t(l));
  }
}

void TWYVStaticRowValue::DropAreaCopy() {
  // Unlike UnloadBlobStream this does not ask FModified. For text and bytes the row area holds the
  // value and the stream is a copy that has gone stale. A BLOB is left alone, since its stream is
  // the value.
  if (FBlobStream == nullptr || !FBlobStreamLoaded || FDataType == tcLob) return;
  FBlobStreamLoaded = false;
  FBlobStream->Unload();
}

void TWYVStaticRowValue::WriteLobBytes(const void* Data, int32_t Count) {
  // Fetched through GetBlobStream so that the value counts as loaded. Otherwise SaveBlobStream
  // would pass over the new contents, and a later read would bring the old BLOB back into the
  // stream.
  TWYVMemoryStream& s = *GetBlobStream();
  const int32_t saved = s.Position();
  s.SetSize(0);
  s.SetSize(Count);
  if (Count > 0) std::memcpy(s.Memory(), Data, size_t(Count));
  // The reader's position is kept where it still fits: at 100 before, it becomes 40 when the new
  // contents have 40 bytes.
  s.Position(std::min(saved, s.Size()));
  // The row holds the plain byte count for now; SaveBlobStream replaces it with the size the
  // writer reports.
  WriteAt<int32_t>(RowAreaBlobSizeOffset, Count);
}

void TWYVStaticRowValue::SetStringValue(std::u16string_view Value) {
  if (FDataType == tcCharacter) {
    WriteText(Value);
    DropAreaCopy();
  } else if (FDataType == tcLob) {
    if (FCharacterSet == 1) {
      WriteLobBytes(Value.data(), int32_t(Value.size() * 2));
    } else {
      const std::string bytes = UnicodeToAnsi(Value, FCodePage);
      WriteLobBytes(bytes.data(), int32_t(bytes.size()));
    }
  }
  SetModified(true);
}

void TWYVStaticRowValue::SetUnicodeStringValue(std::u16string_view Value) { SetStringValue(Value); }

void TWYVStaticRowValue::SetAnsiStringValue(std::string_view Value) {
  // A code-page BLOB takes the bytes unchanged. Text columns go through UTF-16, so that
  // WriteText's rules for cutting and padding hold for them too.
  if (FCharacterSet == 0 && FDataType == tcLob) {
    WriteLobBytes(Value.data(), int32_t(Value.size()));
    SetModified(true);
    return;
  }
  SetStringValue(AnsiToUnicode(Value, FCodePage));
}

void TWYVStaticRowValue::SetBytesValue(std::span<const uint8_t> Value) {
  const int32_t length = std::max(FColumn.Length(), 0);
  const int32_t b = int32_t(std::min<size_t>(Value.size(), 0x7FFFFFFF));
  uint8_t* data = nullptr;
  // Only text and bytes live in the row area; a BLOB goes through its stream below.
  if (FDataType == tcCharacter || FDataType == tcBytes) data = Area() + RowAreaDataOffset;
  if (FDataType == tcCharacter) {
    const int32_t c = CharSize();
    if (IsVar()) {
      // Whole units only: 7 bytes for a UTF-16 column make 3 units, and the last byte is dropped.
      int32_t n = b / c;
      if (n > length) {
        if (FRowValues.RaiseTruncationErrors()) FailTruncation(BytesToHex(TWYVBytes(Value.begin(), Value.end())), true);
        n = length;
      }
      const uint16_t w = uint16_t(n);
      std::memcpy(data, &w, 2);
      std::memcpy(data + 2, Value.data(), size_t(n) * size_t(c));
    } else {
      const int32_t room = FixedLength(FDataType, FSubType, length) * c;
      const int32_t n = std::min(b, room);
      std::memcpy(data, Value.data(), size_t(n));
      // Raw bytes are filled up with zeros, not with the spaces WriteText uses: 4 bytes in a room
      // of 10 are followed by 6 zero bytes.
      std::memset(data + n, 0, size_t(room - n));
    }
  } else if (FDataType == tcBytes) {
    if (IsVar()) {
      int32_t n = b;
      // No trailing bytes are forgiven as spaces are in WriteText: 21 bytes for a length of 20
      // fail if truncation errors are on, and are cut to 20 if not.
      if (n > length) {
        if (FRowValues.RaiseTruncationErrors()) FailTruncation(BytesToHex(TWYVBytes(Value.begin(), Value.end())), true);
        n = length;
      }
      const uint16_t w = uint16_t(n);
      std::memcpy(data, &w, 2);
      std::memcpy(data + 2, Value.data(), size_t(n));
    } else {
      const int32_t room = FixedLength(FDataType, FSubType, length);
      const int32_t n = std::min(b, room);
      std::memcpy(data, Value.data(), size_t(n));
      std::memset(data + n, 0, size_t(room - n));
    }
  } else if (FDataType == tcLob) {
    WriteLobBytes(Value.data(), b);
  }
  // Needed for text and bytes, whose area has just changed under a loaded stream; for a BLOB it
  // does nothing.
  DropAreaCopy();
  SetModified(true);
}

void TWYVStaticRowValue::SetBlobStream(TWYVStream* Source, int32_t Size) {
  TWYVMemoryStream* s = GetBlobStream();
  if (s == nullptr) return;
  // Size 0 stands for the whole source, read from its start. With another Size the reading begins
  // where the source stands.
  if (Source != nullptr && Size == 0) {
    Source->SetPosition(0);
    Size = int32_t(Source->GetSize());
  }
  s->SetSize(Size);
  if (Source != nullptr && Size > 0) {
    const int32_t got = Source->Read(s->Memory(), Size);
    // A source that ends early shortens the value: 100 bytes asked for and 60 read leave 60,
    // without 40 unread bytes behind them.
    if (got < Size) s->SetSize(got);
  }
  s->Position(0);
  if (FDataType == tcLob) WriteAt<int32_t>(RowAreaBlobSizeOffset, s->Size());
}

// The typed setters write the number and the mark but leave the NULL flag alone. A caller that
// fills a NULL value must clear the flag as well, as AssignSameText does with SetNull(false)
// before it sets the text.
void TWYVStaticRowValue::SetBooleanValue(bool Value) {
  WriteAt<uint8_t>(RowAreaDataOffset, Value ? 1 : 0);
  SetModified(true);
}
void TWYVStaticRowValue::SetSmallIntValue(int16_t Value) {
  WriteAt(RowAreaDataOffset, Value);
  SetModified(true);
}
void TWYVStaticRowValue::SetIntegerValue(int32_t Value) {
  WriteAt(RowAreaDataOffset, Value);
  SetModified(true);
}
void TWYVStaticRowValue::SetLargeIntValue(int64_t Value) {
  WriteAt(RowAreaDataOffset, Value);
  SetModified(true);
}
void TWYVStaticRowValue::SetCurrencyValue(Currency Value) {
  WriteAt(RowAreaDataOffset, Value.Raw);
  SetModified(true);
}
void TWYVStaticRowValue::SetDoubleValue(double Value) {
  WriteAt(RowAreaDataOffset, Value);
  SetModified(true);
}

// ---- TWYVComputedRowValue -------------------------------------------------------

TWYVComputedRowValue::TWYVComputedRowValue(TWYVRowValues& Owner, TWYVColumn& ColumnToUse)
    : TWYVRowValue(Owner, ColumnToUse), FValue(std::make_unique<TWYVContainedRowExprValue>(Owner.CharacterSet())) {
  // Keeps an expression result that is too long for the column from raising a truncation error
  // when the row is merely read.
  FValue->SetRaiseTruncationErrors(false);
  FValue->SetDataType(ColumnToUse.DataType());
  FValue->SetSubType(ColumnToUse.SubType());
  FValue->SetLength(ColumnToUse.Length());
  FValue->SetScale(ColumnToUse.Scale());
  FValue->SetCollation(FCollation);
  FValue->SetNullFlag(true);
  FClearsAlone = false;  // a cleared flag also forgets the evaluation
}

TWYVComputedRowValue::~TWYVComputedRowValue() = default;

void TWYVComputedRowValue::SetEvaluated(bool Value) {
  // A call during an evaluation or a load returns at once, so an expression that leads back to its
  // own column gets the value as it stands and does not recurse without end.
  if (FEvaluating || FLoading) return;
  FEvaluating = true;
  const auto done = ScopeExit([this] { FEvaluating = false; });
  if (Value == FEvaluated) return;
  if (Value) {
    FRowValues.EvaluateComputedColumn(FColumn.ComputeExpr(), *FValue);
    // A new result may bring a new stream, so GetBlobStream has to rewind once more.
    FBlobPositioned = false;
    FRowValues.NoteValueChanged();
  }
  // Set last: when the evaluation fails the flag stays false, and the next read evaluates again.
  FEvaluated = Value;
}

// The getters below go through here. One that read FValue directly could return a result worked
// out before the row changed.
TWYVContainedRowExprValue& TWYVComputedRowValue::Evaluated_() {
  SetEvaluated(true);
  return *FValue;
}

void TWYVComputedRowValue::SetModified(bool Value) {
  // Cleared before the base call and whatever Value is, so the old result is forgotten even when
  // the base returns early because a call is already under way.
  FEvaluated = false;
  TWYVRowValue::SetModified(Value);
}

void TWYVComputedRowValue::Reset() {
  FEvaluated = false;
  TWYVRowValue::Reset();
}

// There is no row area to clear; the value is worked out again at the next read.
void TWYVComputedRowValue::InitializeNull() { FEvaluated = false; }

// Assigning is ignored without an error, since the contents come from the expression or from Load.
void TWYVComputedRowValue::Assign(TWYVValue&) {}

void TWYVComputedRowValue::Load(TWYVMemoryStream& Stream) {
  // While this is up, the setters below pass through to FValue and SetEvaluated returns at once,
  // so a read during the load does not evaluate over the incoming result. Afterwards the loaded
  // result counts as evaluated until the value is marked modified or reset.
  FLoading = true;
  const auto done = ScopeExit([this] {
    FEvaluated = true;
    FRowValues.NoteValueChanged();
    FLoading = false;
  });
  FValue->Load(Stream);
}

bool TWYVComputedRowValue::GetNull() { return Evaluated_().GetNull(); }
void TWYVComputedRowValue::SetNullFlag(bool Value) {
  // The setters below repeat this test, and a new one needs it too: without it a caller could
  // overwrite the result while FEvaluated still calls it current.
  if (FLoading) FValue->SetNullFlag(Value);
}
int32_t TWYVComputedRowValue::GetSize() { return Evaluated_().GetSize(); }
void TWYVComputedRowValue::SetSize(int32_t Value) {
  if (FLoading) FValue->SetSize(Value);
}
int32_t TWYVComputedRowValue::GetLength() { return Evaluated_().GetLength(); }
void TWYVComputedRowValue::SetLength(int32_t Value) {
  if (FLoading) FValue->SetLength(Value);
}
TWYVMemoryStream* TWYVComputedRowValue::GetBlobStream() {
  TWYVMemoryStream* s = Evaluated_().GetBlobStream();
  // Only the first request after an evaluation rewinds the stream. Later ones keep its position,
  // so a caller that fetches the stream again between partial reads goes on where it stopped.
  if (!FBlobPositioned && s != nullptr) {
    s->Position(0);
    FBlobPositioned = true;
  }
  return s;
}
std::u16string TWYVComputedRowValue::GetStringValue() { return Evaluated_().GetStringValue(); }
std::string TWYVComputedRowValue::GetAnsiStringValue() { return Evaluated_().GetAnsiStringValue(); }
std::u16string TWYVComputedRowValue::GetUnicodeStringValue() { return Evaluated_().GetUnicodeStringValue(); }
const char* TWYVComputedRowValue::GetAnsiStringBuffer(int32_t& Count) {
  return Evaluated_().GetAnsiStringBuffer(Count);
}
const char16_t* TWYVComputedRowValue::GetUnicodeStringBuffer(int32_t& Count) {
  return Evaluated_().GetUnicodeStringBuffer(Count);
}
TWYVBytes TWYVComputedRowValue::GetBytesValue() { return Evaluated_().GetBytesValue(); }
const uint8_t* TWYVComputedRowValue::GetBytesBuffer(int32_t& Length) { return Evaluated_().GetBytesBuffer(Length); }
bool TWYVComputedRowValue::GetBooleanValue() { return Evaluated_().GetBooleanValue(); }
int16_t TWYVComputedRowValue::GetSmallIntValue() { return Evaluated_().GetSmallIntValue(); }
int32_t TWYVComputedRowValue::GetIntegerValue() { return Evaluated_().GetIntegerValue(); }
int64_t TWYVComputedRowValue::GetLargeIntValue() { return Evaluated_().GetLargeIntValue(); }
Currency TWYVComputedRowValue::GetCurrencyValue() { return Evaluated_().GetCurrencyValue(); }
double TWYVComputedRowValue::GetDoubleValue() { return Evaluated_().GetDoubleValue(); }
void TWYVComputedRowValue::SetStringValue(std::u16string_view Value) {
  if (FLoading) FValue->SetStringValue(Value);
}
void TWYVComputedRowValue::SetAnsiStringValue(std::string_view Value) {
  if (FLoading) FValue->SetAnsiStringValue(Value);
}
void TWYVComputedRowValue::SetUnicodeStringValue(std::u16string_view Value) {
  if (FLoading) FValue->SetUnicodeStringValue(Value);
}
void TWYVComputedRowValue::SetBytesValue(std::span<const uint8_t> Value) {
  if (FLoading) FValue->SetBytesValue(Value);
}
void TWYVComputedRowValue::SetBlobStream(TWYVStream* Source, int32_t Size) {
  if (FLoading) FValue->SetBlobStream(Source, Size);
}
void TWYVComputedRowValue::SetBooleanValue(bool Value) {
  if (FLoading) FValue->SetBooleanValue(Value);
}
void TWYVComputedRowValue::SetSmallIntValue(int16_t Value) {
  if (FLoading) FValue->SetSmallIntValue(Value);
}
void TWYVComputedRowValue::SetIntegerValue(int32_t Value) {
  if (FLoading) FValue->SetIntegerValue(Value);
}
void TWYVComputedRowValue::SetLargeIntValue(int64_t Value) {
  if (FLoading) FValue->SetLargeIntValue(Value);
}
void TWYVComputedRowValue::SetCurrencyValue(Currency Value) {
  if (FLoading) FValue->SetCurrencyValue(Value);
}
void TWYVComputedRowValue::SetDoubleValue(double Value) {
  if (FLoading) FValue->SetDoubleValue(Value);
}


// --- Told copies of a row ---------------------------------------------------------------

bool TWYVStoredRowCopy::Add(int32_t Bit, TWYVStaticRowValue::TStoredCopy Kind, TWYVValue& To, TWYVValue& From) {
  // Bit is the caller's number for the pair, from 0 to 63 and used once, by which Copy reports it.
  // Every refusal comes before the plan is changed, and the caller then has to copy that pair
  // itself.
  if (Kind == TWYVStaticRowValue::TStoredCopy::None || Bit < 0 || Bit >= 64 || (FPairBits >> Bit & 1) != 0 ||
      &To == &From || !BothStoredRowValues(To, From))
    return false;
  auto& to = static_cast<TWYVStaticRowValue&>(To);
  auto& from = static_cast<TWYVStaticRowValue&>(From);
  // The pair as StoredCopyOf tells it, whatever the caller says.
  if (TWYVStaticRowValue::StoredCopyOf(To, From) != Kind) return false;
  TWYVRowValues& toList = to.RowValues();
  TWYVRowValues& fromList = from.RowValues();
  // Copy works with one buffer on each side, so the pairs must share one target list and one
  // source list. The two lists must differ, or an earlier pair could overwrite what a later one
  // still has to read.
  if ((FToList != nullptr && &toList != FToList) || (FFromList != nullptr && &fromList != FFromList) ||
      &toList == &fromList)
    return false;
  for (const TPair& pair : FPairs)
    if (pair.To == &to) return false;
  // Area's own bounds, checked against each row's buffer in Copy.
  const int32_t toOffset = to.Column().RowOffset();
  const int32_t fromOffset = from.Column().RowOffset();
  if (toOffset < RowHeaderSize || fromOffset < RowHeaderSize) return false;
  FToList = &toList;
  FFromList = &fromList;
  // The furthest end the pairs need: areas at 20 with size 6 and at 40 with size 10 give 50. One
  // size test per buffer in Copy then stands for a test per column.
  FToEnd = std::max(FToEnd, int64_t(toOffset) + to.Column().RowsetSize());
  FFromEnd = std::max(FFromEnd, int64_t(fromOffset) + from.Column().RowsetSize());
  // Offsets, lengths and the plain flag are fixed here, so the plan must be built again when the
  // columns' layout or references change. It keeps bare pointers to the values and lists, which
  // must outlive it.
  FPairs.push_back({&to, toOffset, fromOffset, from.Column().Length(), uint8_t(StoredNumberWidth(to.DataType())),
                    uint8_t(Bit), Kind, !to.Column().HasReferencingColumns()});
  FPairBits |= uint64_t(1) << Bit;
  return true;
}

// Returns the bits of the pairs it did not copy, 0 when nothing is left. With pairs 0, 1 and 2 and
// a NULL source in pair 1 the result is binary 010, and the caller copies that pair by the general
// path.
uint64_t TWYVStoredRowCopy::Copy() {
  if (FPairs.empty()) return 0;
  TWYVMemoryStream* toBuffer = FToList->BufferStream();
  TWYVMemoryStream* fromBuffer = FFromList->BufferStream();
  // A missing or short buffer raises nothing here. The pairs are handed back uncopied, and copying
  // them one by one lets Area raise the error with the column's name.
  if (toBuffer == nullptr || fromBuffer == nullptr || toBuffer->Size() < FToEnd || fromBuffer->Size() < FFromEnd)
    [[unlikely]]
    return FPairBits;
  // Both addresses are taken once for the whole loop, so nothing called from it may resize either
  // buffer.
  uint8_t* target = toBuffer->Memory();
  const uint8_t* source = fromBuffer->Memory();
  uint64_t left = 0;
  for (const TPair& pair : FPairs) {
    const bool copied =
        pair.Kind == TWYVStaticRowValue::TStoredCopy::Number
            ? TWYVStaticRowValue::CopyNumberAt(*pair.To, target + pair.ToOffset, source + pair.FromOffset,
                                               pair.Width, pair.Plain)
            : TWYVStaticRowValue::CopyTextAt(*pair.To, target + pair.ToOffset, source + pair.FromOffset,
                                             pair.FromLength, pair.Plain);
    if (!copied) left |= uint64_t(1) << pair.Bit;
  }
  return left;
}

}  // namespace wyv
