// The framework's parameter list: named, typed parameters with a variant
// value, as the components hand them to queries, scripts and server
// procedures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {

// The framework's field types, numbered as the framework numbers them.
enum TFieldType : int32_t {
  ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
  ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference,
  ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd,
  ftFixedWideChar, ftWideMemo
};

// A parameter's direction: ptUnknown, ptInput, ptOutput, ptInputOutput or
// ptResult, numbered as the engine numbers them (wyvparam.h).
using TParamType = int32_t;

class TParam {
 public:
  TParam(std::u16string_view Name, TFieldType DataType, TParamType ParamType)
      : FName(Name), FDataType(DataType), FParamType(ParamType) {}

  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  TParamType ParamType() const noexcept { return FParamType; }
  void SetParamType(TParamType Value) noexcept { FParamType = Value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }
  const Variant& Value() const noexcept { return FValue; }
  // Setting a value marks the parameter bound.
  void SetValue(Variant Value) {
    FValue = std::move(Value);
    FBound = true;
  }
  // Whether the value was given by the user: a query takes the value of an
  // unbound parameter from its master's field of the same name.
  bool Bound() const noexcept { return FBound; }
  void SetBound(bool Value) noexcept { FBound = Value; }
  bool IsNull() const noexcept { return FValue.IsEmpty() || FValue.IsNull(); }
  void Clear() { FValue = Variant::Null(); }

 private:
  std::u16string FName;
  TFieldType FDataType;
  TParamType FParamType;
  int32_t FSize = 0;
  Variant FValue = Variant::Null();
  bool FBound = false;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int32_t Count() const noexcept { return int32_t(FItems.size()); }
  TParam& Items(int32_t Index) const { return *FItems.at(size_t(Index)); }
  TParam& CreateParam(TFieldType DataType, std::u16string_view Name, TParamType ParamType);
  void Clear() { FItems.clear(); }
  // The first parameter with this name ignoring case, or nullptr.
  TParam* FindParam(std::u16string_view Name) const;
  // FindParam, or the database error "Parameter '%s' not found".
  TParam& ParamByName(std::u16string_view Name) const;
  // Copies every parameter of Source (names, types, sizes and values).
  void Assign(const TParams& Source);

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace wyv
