// Parameter values: the named, typed, directed values of a prepared
// statement, a procedure or function call, a script and a user-defined
// server request.
//
// Stream form of one parameter with type information (little-endian):
//   Int32 parameter type, name (Int32 character count, then the characters
//   in the stream's character set), Int32 data type, subtype, defined length,
//   scale, collation, then the value's stream form (null flag and data).
// Without type information only the value's stream form is written.
// A parameter list (requests 251, 261, 361 and 10000): Int32 count, then each
// parameter with type information. Output form (their replies): for each
// output parameter in list order, the value's stream form only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvvalues.h"

namespace wyv {

// Parameter types.
inline constexpr int32_t ptUnknown = 0;
inline constexpr int32_t ptInput = 1;
inline constexpr int32_t ptOutput = 2;
inline constexpr int32_t ptInputOutput = 3;
inline constexpr int32_t ptResult = 4;

// The largest defined length a parameter read from a stream may have
// (characters or bytes); a larger one is a corrupt stream, not an allocation.
inline constexpr int32_t WYV_MAX_PARAM_DEFINED_LENGTH = 1024 * 1024;

// A contained value with a parameter type and a name. It always uses its
// defined length, so text and bytes longer than the parameter's length raise
// the truncation error (or are cut when truncation errors are off). Its value
// errors name the parameter: "An error occurred with the parameter <name>
// (<inner message>)".
class TWYVParamValue : public TWYVContainedValue {
 public:
  explicit TWYVParamValue(int32_t CharacterSetToUse);

  bool GetDefaultUseDefinedLength() const override { return true; }
  TWYVParamValue* AsParamValue() noexcept override { return this; }

  int32_t ParamType() const noexcept { return FParamType; }
  void SetParamType(int32_t Value) noexcept { FParamType = Value; }
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  // Output, input/output and result parameters.
  bool IsOutput() const noexcept {
    return FParamType == ptOutput || FParamType == ptInputOutput || FParamType == ptResult;
  }

  [[noreturn]] void RaiseTruncationError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(std::u16string_view Value, bool IncludeValue) override;

  // With SaveTypeInfo the type, name and type attributes first.
  virtual void Save(TWYVMemoryStream& Stream, bool SaveTypeInfo);
  // With LoadTypeInfo: type and name, then DataType, SubType, Length, Scale
  // and Collation through the setters, before the data is read (so the
  // defined length applies to it). Memory follows the bytes that arrive:
  // the defined length alone sizes nothing, and Char, GUID or Byte data
  // shorter than its width is refused. Bad input raises error 600.
  virtual void Load(TWYVMemoryStream& Stream, bool LoadTypeInfo);
  void Save(TWYVMemoryStream& Stream) override { Save(Stream, true); }
  void Load(TWYVMemoryStream& Stream) override { Load(Stream, true); }

 private:
  // Raises error 600 when the non-NULL data at the stream's position holds
  // fewer units than a fixed-width value's defined length.
  void CheckFixedWidthData(TWYVMemoryStream& Stream);

  int32_t FParamType = ptUnknown;
  std::u16string FName;
};

// The owning list of parameter values, with look-up by name.
class TWYVParamValues : public TWYVValues {
 public:
  explicit TWYVParamValues(int32_t CharacterSetToUse) : TWYVValues(CharacterSetToUse, true) {}

  std::unique_ptr<TWYVValue> CreateValue(int32_t Index) override;
  // The parameter at Index (nullptr for an empty entry or another kind of
  // value).
  TWYVParamValue* Params(int32_t Index) const;
  // The first parameter whose name equals ParamName ignoring case, else
  // RaiseParamNotFound.
  TWYVParamValue& FindByName(std::u16string_view ParamName);
  // Error 401 "The parameter <name> does not exist".
  [[noreturn]] virtual void RaiseParamNotFound(std::u16string_view ParamName);
  // A new parameter (CreateValue at position Count), added to the list.
  TWYVParamValue& CreateNew();
  // Owning list: frees every parameter, count 0. Otherwise nothing.
  void RemoveAll();
  // The value stream form of each output parameter, in list order.
  virtual void SaveOutputParams(TWYVMemoryStream& Stream);
  virtual void LoadOutputParams(TWYVMemoryStream& Stream);

 protected:
  TWYVParamValues(int32_t CharacterSetToUse, bool OwnsValues) : TWYVValues(CharacterSetToUse, OwnsValues) {}
};

// The same list pointing at parameter values owned elsewhere (the local
// statement, procedure and script managers).
class TWYVReferencedParamValues : public TWYVParamValues {
 public:
  explicit TWYVReferencedParamValues(int32_t CharacterSetToUse) : TWYVParamValues(CharacterSetToUse, false) {}
  bool GetDefaultOwnsValues() const override { return false; }
};

}  // namespace wyv
