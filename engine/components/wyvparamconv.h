// Conversions between the framework's parameter list (TParams) and the
// engine's parameter values (TWYVParamValues).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/components/framework/wyvfwparams.h"

namespace wyv {

class TWYVParamValues;

// Engine data type of a field type (its low seven bits count): character 1,
// bytes 2, large object 3, Boolean 4, SmallInt 5, Integer 6, BigInt 7,
// Float 8, Decimal 9, Date 10, Time 11, Timestamp 12; anything else 0.
int32_t FieldTypeToDataType(TFieldType FieldType);
// 130 fixed length, 150 CLOB, 140 GUID, else 0.
int32_t FieldTypeToSubType(TFieldType FieldType);
// The field type of an engine data type in a character set (csAnsi or
// csUnicode; any other gives ftUnknown), before subtypes are looked at.
TFieldType DataTypeToFieldType(int32_t DataType, int32_t CharacterSet);
// 1 to 4 keep their number; anything else is ptUnknown.
TParamType ParamTypeFromEngine(int32_t ParamType);

// Rebuilds Params from the engine values.
void ParamValuesToParams(TParams& Params, TWYVParamValues& Values);
// Rebuilds the engine values from Params.
void ParamsToParamValues(TParams& Params, TWYVParamValues& Values);
// Adds the parameters Params lacks and corrects the types of the others.
void SyncParamsFromValues(TParams& Params, TWYVParamValues& Values);
// Fills the existing engine values from Params.
void ParamsToExistingValues(TParams& Params, TWYVParamValues& Values);
// The values of output, input-output and result parameters into the
// engine values, and back.
void CopyOutputParamsToValues(TParams& Params, TWYVParamValues& Values);
void CopyOutputValuesToParams(TParams& Params, TWYVParamValues& Values);
// A parameter of type ptUnknown becomes ptInput.
void DefaultParamTypes(TParams& Params);
// Raises the framework's conversion error with Message.
[[noreturn]] void RaiseConversionError(std::u16string_view Message);

}  // namespace wyv
