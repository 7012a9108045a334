// Row values: the TWYVValue of one column of one row. A row value keeps no
// data of its own: a stored column's value reads and writes its column's area
// in the row buffer of its TWYVRowValues list in place (the layout is in
// wyvrowvalues.h), loads LOB data through the list only when asked, and a
// computed column's value evaluates the column's expression at the first read
// and keeps the result until a column the expression uses changes.
//
// A VarChar or VarByte count word above the column's length (a damaged file
// or a hostile peer's row) reads as the length, so no reader ever leaves the
// column's area. In an ANSI buffer text is counted in bytes of the value's
// code page and cut between characters.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

class TWYVColumn;
class TWYVRowValues;
class TWYVStaticRowValue;

inline constexpr char16_t SColumnNoun[] = u"column";
inline constexpr char16_t SReadOnlyTarget[] = u"The assignment target is read-only";

// Base of the two kinds of row value.
class TWYVRowValue : public TWYVValue {
 public:
  // Typed like ColumnToUse in Owner's character set; OriginalCollation is
  // the column's collation.
  TWYVRowValue(TWYVRowValues& Owner, TWYVColumn& ColumnToUse);

  TWYVRowValues& RowValues() const noexcept { return FRowValues; }
  TWYVColumn& Column() const noexcept { return FColumn; }
  int32_t OriginalCollation() const noexcept { return FOriginalCollation; }
  void ResetCollation() { SetCollation(FOriginalCollation); }
  bool Modified() const noexcept { return FModified; }
  bool LastModified() const noexcept { return FLastModified; }

  // Error 1011 "An error occurred with the column <name> (<detail>)".
  [[noreturn]] void RaiseTruncationError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] virtual void RaiseReadOnlyError();
  // RaiseReadOnlyError when the column is read-only.
  virtual void CheckReadOnly();
  // Stores the flag (LastModified keeps the former one). Setting it marks
  // every computed and generated column that reads this one modified too,
  // and the list modified; clearing does not propagate. Re-entry is ignored.
  virtual void SetModified(bool Value);
  // SetModified(false), without the virtual call where the class adds
  // nothing to it (every row change clears each value's flag).
  void ClearModified() {
    if (!FClearsAlone) return SetModified(false);
    if (FSettingModified) return;
    FLastModified = FModified;
    FModified = false;
  }
  // The two fields of a LOB area; 0 and ignored in the base.
  virtual int32_t GetBlobBlockNumber() { return 0; }
  virtual void SetBlobBlockNumber(int32_t) {}
  virtual int32_t GetBlobSize() { return 0; }
  virtual void SetBlobSize(int32_t) {}
  // Modified := false without propagation, then UnloadBlobStream.
  virtual void Reset();
  // Reset, without the virtual calls where it clears the flag alone (a
  // stored value without a data stream; every row a navigator takes
  // resets each value).
  void ResetValue() {
    if (!FResetsAlone) return Reset();
    FModified = false;
  }
  // Lazy LOB handling; nothing in the base.
  virtual void LoadBlobStream() {}
  virtual void SaveBlobStream(int32_t /*RowVersion*/) {}
  virtual void UnloadBlobStream() {}

 protected:
  TWYVRowValues& FRowValues;
  TWYVColumn& FColumn;
  int32_t FOriginalCollation;
  bool FModified = false;
  bool FLastModified = false;
  bool FSettingModified = false;
  // False in a class whose SetModified(false) does more than the base's.
  bool FClearsAlone = true;
  // True where Reset only clears the flag (set by the class that knows).
  bool FResetsAlone = false;
};

// The data stream of a character, bytes or LOB value: writing into it (not
// while it is being loaded) marks the value modified and not NULL.
class TWYVStaticRowValueBlobMemoryStream : public TWYVMemoryStream {
 public:
  explicit TWYVStaticRowValueBlobMemoryStream(TWYVStaticRowValue& Owner);
  bool Loading() const noexcept { return FLoading; }
  void SetLoading(bool Value) noexcept { FLoading = Value; }
  // Empties the stream without marking the value.
  void Unload();

  void SetSize(int64_t Value) override;
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  void Changed();
  TWYVStaticRowValue& FRowValue;
  bool FLoading = false;
};

// A stored column's value, read and written in the buffer at its RowOffset.
class TWYVStaticRowValue : public TWYVRowValue {
 public:
  TWYVStaticRowValue(TWYVRowValues& Owner, TWYVColumn& ColumnToUse);
  ~TWYVStaticRowValue() override;

  bool BlobStreamLoaded() const noexcept { return FBlobStreamLoaded; }
  void SetBlobStreamLoaded(bool Value) noexcept;
  // The data stream without loading it (null for types without one).
  TWYVStaticRowValueBlobMemoryStream* RawBlobStream() const noexcept { return FBlobStream.get(); }
  // The stored count of a VarChar or VarByte, never above the length.
  int32_t VarCount();
  // To.Assign(From) for two stored values of the same fixed-size number
  // type (SmallInt, Integer, BigInt, Float, Date, Time, Timestamp), From not
  // NULL: the number copied byte for byte, To left as the typed copy of
  // Assign leaves it. False (nothing done) for any other pair.
  static bool CopyStoredNumber(TWYVValue& To, TWYVValue& From);
  // To.Assign(From) for two stored UTF-16 VarChar values of one length,
  // From not NULL: the count and the characters copied area to area, To
  // left as Assign leaves it (its bytes past the count untouched, its
  // flags and marks those of the text path). False (nothing done) for any
  // other pair.
  static bool CopyStoredText(TWYVValue& To, TWYVValue& From);
  // Which of the two copies above takes the pair, from what they check
  // before any value (the classes, types and lengths, never the source's
  // NULL): told once for values whose columns stay, so that a copy of row
  // after row skips those checks (CopyStoredAs).
  enum class TStoredCopy : uint8_t { None, Number, Text };
  static TStoredCopy StoredCopyOf(TWYVValue& To, TWYVValue& From);
  // CopyStoredNumber (Number) or CopyStoredText (Text) of a pair
  // StoredCopyOf answered Kind for; false (nothing done) for None or a
  // NULL source.
  static bool CopyStoredAs(TStoredCopy Kind, TWYVValue& To, TWYVValue& From);
  // To.Assign(From + Delta) for two stored Integer values (To may be
  // From), From not NULL and the sum an Integer: the sum written into To's
  // area (and into Sum), To left as Assign of the evaluated Integer leaves
  // it. False (nothing done) for any other pair, a NULL or a sum out of
  // range (the evaluated way then raises what it raises).
  static bool AddStoredInteger(TWYVValue& To, TWYVValue& From, int64_t Delta, int32_t& Sum);
  // For two stored values of the same integer type (SmallInt, Integer,
  // BigInt): 1 when they differ (NULL equals only NULL), 0 when they do
  // not, read from their areas; -1 (nothing read) for any other pair.
  static int32_t StoredIntegersDiffer(TWYVValue& A, TWYVValue& B);

  // ---- TWYVRowValue -----------------------------------------------------------
  int32_t GetBlobBlockNumber() override;
  void SetBlobBlockNumber(int32_t Value) override;
  int32_t GetBlobSize() override;
  void SetBlobSize(int32_t Value) override;
  // Loads once until unloaded: character and bytes columns copy their area
  // (reading only), LOB columns read the chain through the list. A stored
  // size beyond what the column can hold raises error 600.
  void LoadBlobStream() override;
  // A loaded, modified LOB writes its chain through the list and stores the
  // returned block number and stored size.
  void SaveBlobStream(int32_t RowVersion) override;
  // Not for a modified value nor a column with ID 0.
  void UnloadBlobStream() override;

  // ---- TWYVValue ----------------------------------------------------------------
  // A fixed-width number (or Boolean) of this value's own type, not NULL,
  // is written in place with the bytes and flags the general Assign
  // leaves, without its typed setters' separate marks.
  void Assign(TWYVValue& FromValue) override;
  // A fixed-width scalar's area cleared in place, with the same bytes and
  // flags as SetNull(true); other types through SetNull.
  void InitializeNull() override;
  bool GetNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() override;
  void SetSize(int32_t) override {}
  int32_t GetLength() override;
  void SetLength(int32_t) override {}
  TWYVMemoryStream* GetBlobStream() override;
  std::u16string GetStringValue() override;
  std::string GetAnsiStringValue() override;
  std::u16string GetUnicodeStringValue() override;
  const char* GetAnsiStringBuffer(int32_t& Count) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Count) override;
  TWYVBytes GetBytesValue() override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBooleanValue() override;
  int16_t GetSmallIntValue() override;
  int32_t GetIntegerValue() override;
  int64_t GetLargeIntValue() override;
  Currency GetCurrencyValue() override;
  double GetDoubleValue() override;
  void SetStringValue(std::u16string_view Value) override;
  void SetAnsiStringValue(std::string_view Value) override;
  void SetUnicodeStringValue(std::u16string_view Value) override;
  void SetBytesValue(std::span<const uint8_t> Value) override;
  void SetBlobStream(TWYVStream* Source, int32_t Size) override;
  void SetBooleanValue(bool Value) override;
  void SetSmallIntValue(int16_t Value) override;
  void SetIntegerValue(int32_t Value) override;
  void SetLargeIntValue(int64_t Value) override;
  void SetCurrencyValue(Currency Value) override;
  void SetDoubleValue(double Value) override;

 private:
  // The column's area (RowOffset .. RowOffset + RowsetSize) in the bound
  // buffer; error 600 when no buffer is bound or it is too short.
  uint8_t* Area();
  int32_t CharSize() const noexcept;
  bool IsVar() const noexcept;
  template <typename T>
  T ReadAt(int32_t Offset);
  template <typename T>
  void WriteAt(int32_t Offset, T Value);
  // The stored characters as UTF-16.
  std::u16string StoredText();
  void WriteText(std::u16string_view Value);
  void WriteLobBytes(const void* Data, int32_t Count);
  // A character or bytes column's stream is a copy of its area: a setter
  // that changes the area drops the copy so the next read sees the change.
  void DropAreaCopy();
  // SetModified(true) twice, as a typed setter after its flag leaves the
  // value: modified and last modified, the list modified.
  void MarkSetTwice();
  // CopyStoredNumber's and CopyStoredText's pairs (StoredCopyOf) and
  // their copies once the pair is known (CopyStoredAs).
  static bool StoredNumberPair(const TWYVStaticRowValue& To, const TWYVStaticRowValue& From) noexcept;
  static bool StoredTextPair(const TWYVStaticRowValue& To, const TWYVStaticRowValue& From) noexcept;
  static bool CopyNumberArea(TWYVStaticRowValue& To, TWYVStaticRowValue& From);
  static bool CopyTextArea(TWYVStaticRowValue& To, TWYVStaticRowValue& From);
  // The two copies between areas already found (Target in To's bound
  // buffer, Source in the source's): what CopyNumberArea and CopyTextArea
  // do once Area has answered for both (Width: the number's bytes; Plain:
  // no other column reads To's, so its marks are set in place).
  static bool CopyNumberAt(TWYVStaticRowValue& To, uint8_t* Target, const uint8_t* Source, size_t Width, bool Plain);
  static bool CopyTextAt(TWYVStaticRowValue& To, uint8_t* Target, const uint8_t* Source, int32_t SourceLength,
                         bool Plain);
  // MarkSetTwice, its fields set in place when Plain.
  void MarkCopied(bool Plain);
  friend class TWYVStoredRowCopy;
  // Assign's case of a number of this value's own type (see Assign);
  // false (nothing done) for any other value.
  bool AssignSameNumber(TWYVValue& FromValue);
  // Assign's case of a character value into a character column the
  // general path fills from UTF-16 (this column's or the source's
  // characters are UTF-16): the source's characters read in place through
  // GetUnicodeStringBuffer; false (nothing done) when it offers none.
  bool AssignSameText(TWYVValue& FromValue);

  bool FBlobStreamLoaded = false;
  std::unique_ptr<TWYVStaticRowValueBlobMemoryStream> FBlobStream;
};

// The cache of a computed value: held to the column's defined length and cut,
// not refused, when a result is longer.
class TWYVContainedRowExprValue : public TWYVContainedValue {
 public:
  explicit TWYVContainedRowExprValue(int32_t CharacterSetToUse) : TWYVContainedValue(CharacterSetToUse, true) {}
  bool GetDefaultUseDefinedLength() const override { return true; }
};

// A computed column's value: evaluated through the list at the first read
// after creation, a reset or a change of a column it reads.
class TWYVComputedRowValue : public TWYVRowValue {
 public:
  TWYVComputedRowValue(TWYVRowValues& Owner, TWYVColumn& ColumnToUse);
  ~TWYVComputedRowValue() override;

  bool Evaluated() const noexcept { return FEvaluated; }
  // True runs the expression (once; not while evaluating or loading). A
  // failed evaluation leaves the value not evaluated.
  void SetEvaluated(bool Value);
  void Evaluate() { SetEvaluated(true); }
  TWYVContainedRowExprValue& CachedValue() noexcept { return *FValue; }

  void SetModified(bool Value) override;
  void Reset() override;
  // A row made NULL (a new row, or the NULL row of an outer join's
  // optional side) forgets the evaluation: the next read computes the
  // value from the row's own values, not those of the row read before.
  void InitializeNull() override;

  // Does nothing: a computed column cannot be assigned.
  void Assign(TWYVValue& FromValue) override;
  // The loaded data become the evaluated result.
  void Load(TWYVMemoryStream& Stream) override;
  bool GetNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() override;
  void SetLength(int32_t Value) override;
  TWYVMemoryStream* GetBlobStream() override;
  std::u16string GetStringValue() override;
  std::string GetAnsiStringValue() override;
  std::u16string GetUnicodeStringValue() override;
  const char* GetAnsiStringBuffer(int32_t& Count) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Count) override;
  TWYVBytes GetBytesValue() override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBooleanValue() override;
  int16_t GetSmallIntValue() override;
  int32_t GetIntegerValue() override;
  int64_t GetLargeIntValue() override;
  Currency GetCurrencyValue() override;
  double GetDoubleValue() override;
  void SetStringValue(std::u16string_view Value) override;
  void SetAnsiStringValue(std::string_view Value) override;
  void SetUnicodeStringValue(std::u16string_view Value) override;
  void SetBytesValue(std::span<const uint8_t> Value) override;
  void SetBlobStream(TWYVStream* Source, int32_t Size) override;
  void SetBooleanValue(bool Value) override;
  void SetSmallIntValue(int16_t Value) override;
  void SetIntegerValue(int32_t Value) override;
  void SetLargeIntValue(int64_t Value) override;
  void SetCurrencyValue(Currency Value) override;
  void SetDoubleValue(double Value) override;

 private:
  TWYVContainedRowExprValue& Evaluated_();

  bool FEvaluating = false;
  bool FEvaluated = false;
  bool FLoading = false;
  bool FBlobPositioned = false;
  std::unique_ptr<TWYVContainedRowExprValue> FValue;
};

// The told copies (TWYVStaticRowValue::StoredCopyOf) of one row's values
// into another row's, row after row: each pair's areas are found once, and
// a row's copy checks each list's bound buffer once for every pair instead
// of each value's area for itself. Each pair copied is left exactly as
// CopyStoredAs leaves it (bytes, flags, marks). INSERT ... SELECT's grouped
// rows copy their source row so.
class TWYVStoredRowCopy {
 public:
  // Pair Bit (0..63) copied by Kind from From into To. False (nothing
  // added) for None, a bit or target already added, values that are not
  // both stored row values, or values of other lists than the earlier
  // pairs' (every target in one list, every source in one list).
  bool Add(int32_t Bit, TWYVStaticRowValue::TStoredCopy Kind, TWYVValue& To, TWYVValue& From);
  // The pairs added (bit i set for pair i).
  uint64_t Pairs() const noexcept { return FPairBits; }
  // Each pair copied as CopyStoredAs copies it, in the order added; the
  // bits of the pairs not copied (a NULL source; every pair when a list's
  // buffer is missing or too short, for the caller's checked copy to
  // report), whose values are left untouched.
  uint64_t Copy();

 private:
  struct TPair {
    TWYVStaticRowValue* To = nullptr;
    int32_t ToOffset = 0;
    int32_t FromOffset = 0;
    int32_t FromLength = 0;
    uint8_t Width = 0;
    uint8_t Bit = 0;
    TWYVStaticRowValue::TStoredCopy Kind = TWYVStaticRowValue::TStoredCopy::None;
    bool Plain = false;
  };
  std::vector<TPair> FPairs;
  TWYVRowValues* FToList = nullptr;
  TWYVRowValues* FFromList = nullptr;
  // The end of the farthest area of each list: a buffer at least this
  // long holds every pair's area.
  int64_t FToEnd = 0;
  int64_t FFromEnd = 0;
  uint64_t FPairBits = 0;
};

}  // namespace wyv
