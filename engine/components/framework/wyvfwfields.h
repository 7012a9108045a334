// The framework's field definitions and fields: what a dataset says about its
// columns (TFieldDef), the objects through which an application reads and
// writes the current record (TField), and the field buffer format in which a
// field's data crosses between a field and its dataset.
//
// Field buffer format (the bytes GetFieldData writes and SetFieldData reads):
//   ftString, ftFixedChar, ftGuid   8-bit characters, then a zero byte (Size + 1)
//   ftWideString, ftFixedWideChar   UTF-16 code units, then a zero unit ((Size + 1) * 2)
//   ftBytes                         exactly Size bytes
//   ftVarBytes                      UInt16 byte count, then the bytes (Size + 2)
//   ftBoolean                       Int16, -1 true and 0 false
//   ftSmallint 2, ftInteger and ftAutoInc 4, ftLargeint 8 (Int64), ftFloat 8 (double)
//   ftBCD                           the 34-byte TBcd record (wyvbcd.h), Size decimal places
//   ftDate, ftTime                  the engine's Int32 date and time
//   ftDateTime                      the engine's timestamp as a double
//   ftBlob, ftMemo, ftWideMemo      none: the data is read and written through
//                                   the dataset's CreateBlobStream
// It is the engine value's raw form with the framework switch on
// (TWYVValue::SaveRaw/LoadRaw), so a dataset over engine values copies it
// without converting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwcomponent.h"
#include "engine/components/framework/wyvfwparams.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {

class TDataSet;
class TWYVContainedValue;

// Where a field's value comes from: a column of the dataset, the
// application's OnCalcFields, another dataset's Lookup, or a column that the
// dataset computes itself.
enum TFieldKind : int32_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

// Attributes of a field definition (a set).
enum TFieldAttribute : uint32_t { faHiddenCol = 1u << 0, faReadonly = 1u << 1, faRequired = 1u << 2 };

// Bytes of a field of this type and size in the field buffer format; 0 for
// BLOB fields and ftUnknown.
int32_t FieldDataSize(TFieldType DataType, int32_t Size);
// Whether the field type keeps its data in a BLOB stream.
bool IsBlobFieldType(TFieldType DataType);
// Converts between a variant and the field buffer format. Writing a null or
// empty variant answers false and writes nothing; a value that does not
// convert raises the framework's EConvertError. Reading gives the typed
// variant: text as UTF-16 string, ftBCD as Currency, dates and times as
// VariantDateTime, bytes as TBytes.
bool VariantToFieldBuffer(TFieldType DataType, int32_t Size, const Variant& Value, void* Buffer);
Variant FieldBufferToVariant(TFieldType DataType, int32_t Size, const void* Buffer);

class TFieldDef {
 public:
  TFieldDef(std::u16string_view Name, TFieldType DataType, int32_t Size, int32_t FieldNo)
      : FName(Name), FDataType(DataType), FSize(Size), FFieldNo(FieldNo) {}

  const std::u16string& Name() const noexcept { return FName; }
  TFieldType DataType() const noexcept { return FDataType; }
  int32_t Size() const noexcept { return FSize; }
  // 1-based position among the definitions.
  int32_t FieldNo() const noexcept { return FFieldNo; }
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  // The dataset computes the column itself (fkInternalCalc fields).
  bool InternalCalcField() const noexcept { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) noexcept { FInternalCalcField = Value; }
  uint32_t Attributes() const noexcept { return FAttributes; }
  void SetAttributes(uint32_t Value) noexcept { FAttributes = Value; }

 private:
  std::u16string FName;
  TFieldType FDataType;
  int32_t FSize;
  int32_t FFieldNo;
  bool FRequired = false;
  bool FInternalCalcField = false;
  uint32_t FAttributes = 0;
};

// The definitions of a dataset's columns. Update() asks the dataset for them
// when they are out of date (SetUpdated(false)).
class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet& DataSet) : FDataSet(DataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int32_t Count() const noexcept { return int32_t(FItems.size()); }
  TFieldDef& Items(int32_t Index) const { return *FItems.at(size_t(Index)); }
  // Appends a definition numbered Count + 1.
  TFieldDef& Add(std::u16string_view Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  void Clear() { FItems.clear(); }
  // The first definition of that name ignoring case, or nullptr.
  TFieldDef* Find(std::u16string_view Name) const;
  bool Updated() const noexcept { return FUpdated; }
  void SetUpdated(bool Value) noexcept { FUpdated = Value; }
  // Rebuilds the definitions through the dataset when out of date.
  void Update();

 private:
  TDataSet& FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

using TFieldNotifyEvent = std::function<void(class TField* Sender)>;

// A field of a dataset: one column of the current record (or a calculated or
// looked-up value) read and written as a variant or typed value. A field
// made by the application (persistent) joins its dataset through
// SetDataSet; default fields are made by the dataset from its definitions.
class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner, TFieldType DataType = ftUnknown, int32_t Size = 0);
  ~TField() override;

  TDataSet* DataSet() const noexcept { return FDataSet; }
  // Leaves the previous dataset and joins Value (both must be closed).
  void SetDataSet(TDataSet* Value);

  const std::u16string& FieldName() const noexcept { return FFieldName; }
  void SetFieldName(std::u16string_view Value) { FFieldName = Value; }
  TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  // Characters, bytes or (ftBCD) decimal places.
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }
  TFieldKind FieldKind() const noexcept { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) noexcept { FFieldKind = Value; }
  bool Calculated() const noexcept { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  bool IsBlob() const noexcept { return IsBlobFieldType(FDataType); }
  // Bytes in the field buffer format.
  int32_t DataSize() const noexcept { return FieldDataSize(FDataType, FSize); }

  // The definition's FieldNo for a bound data field; -1 for calculated and
  // lookup fields; 0 while unbound.
  int32_t FieldNo() const noexcept { return FFieldNo; }
  // Position of a calculated or lookup field in the dataset's
  // calculated-field area: a flag byte (1 = has a value), then DataSize bytes.
  int32_t Offset() const noexcept { return FOffset; }

  const std::u16string& DisplayLabel() const noexcept { return FDisplayLabel; }
  void SetDisplayLabel(std::u16string_view Value) { FDisplayLabel = Value; }
  // DisplayLabel, or FieldName when no label was given.
  const std::u16string& DisplayName() const noexcept {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
  }
  const std::u16string& Origin() const noexcept { return FOrigin; }
  void SetOrigin(std::u16string_view Value) { FOrigin = Value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  // A BLOB field written through a stream since the record was loaded.
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }

  // Lookup fields: KeyFields of this dataset (";"-separated) are searched
  // as LookupKeyFields of LookupDataSet, whose LookupResultField gives the
  // value.
  const std::u16string& KeyFields() const noexcept { return FKeyFields; }
  void SetKeyFields(std::u16string_view Value) { FKeyFields = Value; }
  TDataSet* LookupDataSet() const noexcept { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value) noexcept { FLookupDataSet = Value; }
  const std::u16string& LookupKeyFields() const noexcept { return FLookupKeyFields; }
  void SetLookupKeyFields(std::u16string_view Value) { FLookupKeyFields = Value; }
  const std::u16string& LookupResultField() const noexcept { return FLookupResultField; }
  void SetLookupResultField(std::u16string_view Value) { FLookupResultField = Value; }

  // The dataset's data in the field buffer format; true when not null. A
  // null Buffer only asks whether there is a value.
  bool GetData(void* Buffer);
  // Hands the data to the dataset; a null Buffer makes the field null.
  void SetData(const void* Buffer);
  // Runs OnValidate with the pending data (ValidatingBuffer); a dataset's
  // SetFieldData calls it before taking a data field's new data.
  void Validate(const void* Buffer);

  bool IsNull();
  void Clear() { SetValue(Variant::Null()); }
  // Null variant for a null field.
  Variant Value();
  void SetValue(const Variant& Value);
  std::u16string AsString();
  void SetAsString(std::u16string_view Value);
  int32_t AsInteger();
  void SetAsInteger(int32_t Value) { SetValue(Variant(Value)); }
  int64_t AsLargeInt();
  double AsFloat();
  bool AsBoolean();
  // The value before the edit (state dsOldValue) and the edited value
  // (dsNewValue), read through the dataset's state-field access.
  Variant OldValue();
  Variant NewValue();

  // Called by Validate before the dataset takes new data; may raise to
  // refuse it.
  TFieldNotifyEvent OnValidate;
  // Called after the dataset took a new value (its deFieldChange event).
  TFieldNotifyEvent OnChange;

  // Pending data of a SetData while OnValidate runs (nullptr: null).
  const void* ValidatingBuffer() const noexcept { return FValidating; }

 private:
  friend class TDataSet;

  TDataSet* FDataSet = nullptr;
  std::u16string FFieldName;
  TFieldType FDataType;
  int32_t FSize;
  TFieldKind FFieldKind = fkData;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  std::u16string FDisplayLabel;
  std::u16string FOrigin;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FModified = false;
  bool FDefault = false;  // made by the dataset from a definition
  std::u16string FKeyFields;
  TDataSet* FLookupDataSet = nullptr;
  std::u16string FLookupKeyFields;
  std::u16string FLookupResultField;
  const void* FValidating = nullptr;
};

}  // namespace wyv
