/*
 * Moves column values between variants, the field buffer format and a dataset. A conversion builds
 * a temporary engine value shaped by the field's type and size, and lets that value parse, convert
 * and save or load the raw bytes. TField holds no record data: reads and writes go through its
 * dataset, either as a buffer or, for BLOB types, as a stream. The typed getters start from
 * Value(), and SetAsString ends in SetValue(). Engine errors raised by the conversions leave as
 * EConvertError.
 */
#include "engine/components/framework/wyvfwfields.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvbcd.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {

// The engine value whose raw form with the framework switch is a field
// type's buffer format.
struct TFieldValueShape {
  int32_t CharacterSet = csAnsi;
  int32_t DataType = tcNone;
  int32_t SubType = subNone;
};

// Types without a case get tcNone. They are the same types for which FieldDataSize answers 0, so a
// type added here needs its size there too, and the buffer conversions turn such types away before
// using the shape.
TFieldValueShape FieldValueShape(TFieldType DataType) {
  switch (DataType) {
    case ftString: return {csAnsi, tcCharacter, subNone};
    case ftFixedChar: return {csAnsi, tcCharacter, subFixed};
    case ftGuid: return {csAnsi, tcCharacter, subGuid};
    case ftWideString: return {csUnicode, tcCharacter, subNone};
    case ftFixedWideChar: return {csUnicode, tcCharacter, subFixed};
    case ftBytes: return {csAnsi, tcBytes, subFixed};
    case ftVarBytes: return {csAnsi, tcBytes, subNone};
    case ftBoolean: return {csAnsi, tcBoolean, subNone};
    case ftSmallint: return {csAnsi, tcSmallInt, subNone};
    case ftInteger:
    case ftAutoInc: return {csAnsi, tcInteger, subNone};
    case ftLargeint: return {csAnsi, tcBigInt, subNone};
    case ftFloat: return {csAnsi, tcFloat, subNone};
    case ftBCD: return {csAnsi, tcDecimal, subNone};
    case ftDate: return {csAnsi, tcDate, subNone};
    case ftTime: return {csAnsi, tcTime, subNone};
    case ftDateTime: return {csAnsi, tcTimestamp, subNone};
    default: return {};
  }
}

// A contained value shaped for the field type and size.
std::unique_ptr<TWYVContainedValue> MakeFieldValue(TFieldType DataType, int32_t Size) {
  const TFieldValueShape shape = FieldValueShape(DataType);
  auto value = std::make_unique<TWYVContainedValue>(shape.CharacterSet);
  value->SetDataType(shape.DataType);
  value->SetSubType(shape.SubType);
  if (shape.DataType == tcDecimal) {
    // For decimals Size is the number of decimal places, held to 0 through 4: a Size of 6 gives
    // scale 4, and -1 gives 0.
    value->SetScale(std::clamp(Size, 0, 4));
  } else if (shape.DataType == tcCharacter || shape.DataType == tcBytes) {
    value->SetLength(std::max(Size, 0));
  }
  return value;
}

// The engine's conversion errors become the framework's.
[[noreturn]] void RaiseFieldConversion() {
  // The bare throw re-raises the exception being handled, so this may only be called inside a
  // catch block; elsewhere it would terminate the program. Exceptions other than EWYVBaseException
  // pass through unchanged.
  try {
    throw;
  } catch (const EWYVBaseException& e) {
    throw EConvertError(e.Message());
  }
}

}  // namespace

int32_t FieldDataSize(TFieldType DataType, int32_t Size) {
  // A negative Size counts as 0, so text still has room for its terminator. With Size 10, ftString
  // takes 11 bytes, ftWideString 22, ftVarBytes 12 and ftBytes 10.
  const int32_t size = std::max(Size, 0);
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return size + 1;
    case ftWideString:
    case ftFixedWideChar: return (size + 1) * 2;
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    case ftBoolean:
    case ftSmallint: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftDateTime: return 8;
    case ftBCD: return int32_t(sizeof(TBcd));
    default: return 0;
  }
}

bool IsBlobFieldType(TFieldType DataType) {
  return DataType == ftBlob || DataType == ftMemo || DataType == ftWideMemo || DataType == ftGraphic ||
         DataType == ftFmtMemo || DataType == ftTypedBinary || DataType == ftOraBlob || DataType == ftOraClob;
}

bool VariantToFieldBuffer(TFieldType DataType, int32_t Size, const Variant& Value, void* Buffer) {
  // An ftBytes field of Size 0 has no buffer bytes either, so it ends here just like a BLOB type.
  if (Value.IsNull() || Value.IsEmpty() || FieldDataSize(DataType, Size) == 0) return false;
  auto value = MakeFieldValue(DataType, Size);
  try {
    value->AsVariant(Value);
    // Text and bytes longer than the field are cut to it.
    if (value->DataType() == tcCharacter) {
      // The length is counted in the units of the character set, UTF-16 code units here and 8-bit
      // characters below. With Size 5, "abcdefg" becomes "abcde", which with its terminator fills
      // the buffer that FieldDataSize measured.
      if (value->CharacterSet() == csUnicode) {
        std::u16string text = value->GetUnicodeStringValue();
        if (int32_t(text.size()) > Size) value->SetUnicodeStringValue(std::u16string_view(text).substr(0, size_t(Size)));
      } else {
        std::string text = value->GetAnsiStringValue();
        if (int32_t(text.size()) > Size) value->SetAnsiStringValue(std::string_view(text).substr(0, size_t(Size)));
      }
    } else if (value->DataType() == tcBytes && value->SubType() == subNone) {
      TBytes bytes = value->GetBytesValue();
      // Only ftVarBytes gets here; ftBytes is shaped as subFixed and skips this cut.
      if (int32_t(bytes.size()) > Size) {
        bytes.resize(size_t(Size));
        value->SetBytesValue(bytes);
      }
    }
    return value->SaveRaw(Buffer, /*VCLFormat=*/true);
  } catch (const EWYVBaseException&) {
    RaiseFieldConversion();
  }
}

Variant FieldBufferToVariant(TFieldType DataType, int32_t Size, const void* Buffer) {
  const int32_t bytes = FieldDataSize(DataType, Size);
  if (Buffer == nullptr || bytes == 0) return Variant::Null();
  auto value = MakeFieldValue(DataType, Size);
  try {
    value->LoadRaw(Buffer, /*VCLFormat=*/true, bytes);
    return value->AsVariant();
  } catch (const EWYVBaseException&) {
    RaiseFieldConversion();
  }
}

// ---- TFieldDefs ----------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::u16string_view Name, TFieldType DataType, int32_t Size, bool Required) {
  // Count() is read before the vector grows, so the first definition is numbered 1. Each
  // definition is allocated on its own, so the returned reference stays valid when later additions
  // move the vector's storage, until Clear().
  FItems.push_back(std::make_unique<TFieldDef>(Name, DataType, Size, Count() + 1));
  FItems.back()->SetRequired(Required);
  return *FItems.back();
}

TFieldDef* TFieldDefs::Find(std::u16string_view Name) const {
  for (const auto& item : FItems) {
    if (SameTextCaseInsensitive(item->Name(), Name)) return item.get();
  }
  return nullptr;
}

void TFieldDefs::Update() {
  if (FUpdated) return;
  FDataSet.InitFieldDefs();
  // Set only after InitFieldDefs returns; if that raises, the definitions stay out of date and the
  // next Update() asks again.
  FUpdated = true;
}

// ---- TField ---------------------------------------------------------------------------

TField::TField(TComponent* AOwner, TFieldType DataType, int32_t Size)
    : TComponent(AOwner), FDataType(DataType), FSize(Size) {}

TField::~TField() {
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) {
    // Checked before RemoveField, so a raise here leaves the field joined to its old dataset.
    FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (Value != nullptr) {
    Value->CheckInactive();
    Value->AddField(this);
  }
  FDataSet = Value;
}

bool TField::GetData(void* Buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  return FDataSet->GetFieldData(this, Buffer);
}

void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  FValidating = Buffer;
  // The destructor clears FValidating even when OnValidate raises to refuse the data, so no
  // pointer to the caller's buffer outlives the call.
  struct Reset {
    const void*& Slot;
    ~Reset() { Slot = nullptr; }
  } reset{FValidating};
  OnValidate(this);
}

void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  FDataSet->SetFieldData(this, Buffer);
}

// A null Buffer asks only whether there is a value, so nothing is copied.
bool TField::IsNull() { return !GetData(nullptr); }

Variant TField::Value() {
  if (IsBlob()) {
    if (FDataSet == nullptr) return Variant::Null();
    std::unique_ptr<TStream> stream = FDataSet->CreateBlobStream(this, bmRead);
    if (stream == nullptr || stream->Size() == 0) return Variant::Null();
    TBytes bytes(size_t(stream->Size()));
    stream->SetPosition(0);
    const int32_t read = stream->Read(bytes.data(), int32_t(bytes.size()));
    // Read may deliver fewer bytes than Size() promised; the result shrinks to what arrived, and a
    // negative count gives no bytes.
    bytes.resize(size_t(std::max(read, 0)));
    if (FDataType == ftWideMemo) {
      // Counted in whole UTF-16 units: 6 bytes give 3 units. The copy through memcpy avoids
      // reading the byte array as char16_t.
      std::u16string text(bytes.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
      return Variant(std::move(text));
    }
    if (FDataType == ftMemo) return Variant(std::string(bytes.begin(), bytes.end()));
    return Variant(std::move(bytes));
  }
  // At least one byte, because data() of an empty vector may be null and GetData would take that
  // as a mere question for a value.
  std::vector<uint8_t> buffer(size_t(std::max(DataSize(), 1)));
  if (!GetData(buffer.data())) return Variant::Null();
  return FieldBufferToVariant(FDataType, FSize, buffer.data());
}

void TField::SetValue(const Variant& Value) {
  if (IsBlob()) {
    if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
    std::unique_ptr<TStream> stream = FDataSet->CreateBlobStream(this, bmWrite);
    if (stream == nullptr) return;
    // The variant's held type decides what is written, without conversion: UTF-16 "abc" writes 6
    // bytes, 8-bit "abc" writes 3. A null variant, or one of another type, writes nothing to the
    // stream opened above.
    if (Value.Is<TBytes>()) {
      const TBytes& bytes = Value.Get<TBytes>();
      stream->Write(bytes.data(), int32_t(bytes.size()));
    } else if (Value.Is<std::u16string>()) {
      const std::u16string& text = Value.Get<std::u16string>();
      stream->Write(text.data(), int32_t(text.size() * 2));
    } else if (Value.Is<std::string>()) {
      const std::string& text = Value.Get<std::string>();
      stream->Write(text.data(), int32_t(text.size()));
    }
    return;
  }
  std::vector<uint8_t> buffer(size_t(std::max(DataSize(), 1)));
  if (VariantToFieldBuffer(FDataType, FSize, Value, buffer.data())) {
    SetData(buffer.data());
  } else {
    // A null or empty variant, or a type without a buffer size, makes the field null.
    SetData(nullptr);
  }
}

std::u16string TField::AsString() {
  if (IsNull()) return {};
  auto value = MakeFieldValue(FDataType, FSize);
  try {
    // The variant is loaded into a value of the field's own type first, so the text follows that
    // type and scale.
    value->AsVariant(Value());
    return value->AsString();
  } catch (const EWYVBaseException&) {
    RaiseFieldConversion();
  }
}

void TField::SetAsString(std::u16string_view Value) {
  if (IsBlob()) {
    SetValue(Variant(std::u16string(Value)));
    return;
  }
  auto value = MakeFieldValue(FDataType, FSize);
  try {
    // The engine value parses the text as the field's type, so a bad number raises EConvertError
    // before the dataset is touched.
    value->AsString(Value);
  } catch (const EWYVBaseException&) {
    RaiseFieldConversion();
  }
  // Stays outside the try block, so engine errors raised by the dataset while it takes the data
  // keep their own type.
  SetValue(value->AsVariant());
}

namespace {
// Runs Getter on a contained value of the field's type holding Value.
template <typename T, typename Getter>
T ConvertFieldVariant(TFieldType DataType, int32_t Size, const Variant& Value, Getter Get) {
  // A null field reads as 0, 0.0 or false, so callers who must tell null from zero need IsNull().
  if (Value.IsNull()) return T{};
  auto value = MakeFieldValue(DataType, Size);
  try {
    value->AsVariant(Value);
    // Runs inside the try block, so a failing getter also surfaces as EConvertError.
    return Get(*value);
  } catch (const EWYVBaseException&) {
    RaiseFieldConversion();
  }
}
}  // namespace

int32_t TField::AsInteger() {
  return ConvertFieldVariant<int32_t>(FDataType, FSize, Value(), [](TWYVValue& v) { return v.AsInteger(); });
}

int64_t TField::AsLargeInt() {
  return ConvertFieldVariant<int64_t>(FDataType, FSize, Value(), [](TWYVValue& v) { return v.AsLargeInt(); });
}

double TField::AsFloat() {
  return ConvertFieldVariant<double>(FDataType, FSize, Value(), [](TWYVValue& v) { return v.AsDouble(); });
}

bool TField::AsBoolean() {
  return ConvertFieldVariant<bool>(FDataType, FSize, Value(), [](TWYVValue& v) { return v.AsBoolean(); });
}

Variant TField::OldValue() {
  if (FDataSet == nullptr) return Variant::Null();
  // The dataset picks the record version by the state passed here; this field's own state isn't
  // changed.
  return FDataSet->GetStateFieldValue(dsOldValue, this);
}

Variant TField::NewValue() {
  if (FDataSet == nullptr) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsNewValue, this);
}

}  // namespace wyv
