/*
 * Translates parameter types and values between the framework's list and the engine's, pairing
 * entries by position, so entry i of one list belongs to entry i of the other. The type functions
 * at the top serve the list functions below them. ParamValuesToParams and ParamsToParamValues
 * empty their target and build it anew, while the others work on the entries already there. Around
 * a statement's run the order is SyncParamsFromValues to learn the types, ParamsToExistingValues
 * before execution and CopyOutputValuesToParams after it.
 */
#include "engine/components/wyvparamconv.h"

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"

namespace wyv {

namespace {

// The same numbers stand as plain literals in the switches of FieldTypeToDataType and
// DataTypeToFieldType, so a change here has to be made there too.
constexpr int32_t dtCharacter = 1;
constexpr int32_t dtBytes = 2;
constexpr int32_t dtLargeObject = 3;
constexpr int32_t dtDecimal = 9;
constexpr int32_t stFixed = 130;
constexpr int32_t stGuid = 140;
constexpr int32_t stClob = 150;

// Input-output parameters count as output here and as input in ParamsToExistingValues, so their
// values travel both ways.
bool IsOutput(TParamType Type) { return Type == ptOutput || Type == ptInputOutput || Type == ptResult; }

Variant ValueOf(TWYVParamValue& Value) { return Value.Null() ? Variant::Null() : Value.AsVariant(); }

// A null parameter only sets the null mark; its Value() is not read.
void SetValueFrom(TWYVParamValue& Value, const TParam& Param) {
  if (Param.IsNull()) {
    Value.SetNull(true);
  } else {
    Value.AsVariant(Param.Value());
  }
}

}  // namespace

int32_t FieldTypeToDataType(TFieldType FieldType) {
  switch (TFieldType(int32_t(FieldType) & 0x7F)) {
    // A GUID travels as character data and is told apart by the subtype 140 from
    // FieldTypeToSubType.
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftFixedWideChar: return 1;
    case ftSmallint: return 5;
    // Several field types share one number, so a round trip can change the type: ftWord becomes 6
    // and comes back as ftInteger, just as ftCurrency becomes 8 and comes back as ftFloat.
    case ftInteger: case ftWord: case ftAutoInc: return 6;
    case ftBoolean: return 4;
    case ftFloat: case ftCurrency: return 8;
    case ftBCD: return 9;
    case ftDate: return 10;
    case ftTime: return 11;
    case ftDateTime: return 12;
    case ftBytes: case ftVarBytes: return 2;
    case ftBlob: case ftMemo: case ftGraphic: case ftTypedBinary: case ftWideMemo: return 3;
    case ftLargeint: return 7;
    default: return 0;
  }
}

int32_t FieldTypeToSubType(TFieldType FieldType) {
  switch (FieldType) {
    case ftBytes: case ftFixedChar: case ftFixedWideChar: return stFixed;
    case ftMemo: case ftWideMemo: return stClob;
    case ftGuid: return stGuid;
    default: return 0;
  }
}

TFieldType DataTypeToFieldType(int32_t DataType, int32_t CharacterSet) {
  // The character set is tested before the data type, so even an Integer value gives ftUnknown
  // when its set is neither of the two.
  if (CharacterSet != csAnsi && CharacterSet != csUnicode) return ftUnknown;
  switch (DataType) {
    case 1: return CharacterSet == csAnsi ? ftString : ftWideString;
    case 2: return ftVarBytes;
    case 3: return ftBlob;
    case 4: return ftBoolean;
    case 5: return ftSmallint;
    case 6: return ftInteger;
    case 7: return ftLargeint;
    case 8: return ftFloat;
    case 9: return ftBCD;
    case 10: return ftDate;
    case 11: return ftTime;
    case 12: return ftDateTime;
    // FieldTypeToDataType never yields 13 or 14. A value of type 13 becomes ftInteger and would go
    // back as 6.
    case 13: return ftInteger;
    case 14: return ftLargeint;
    default: return ftUnknown;
  }
}

TParamType ParamTypeFromEngine(int32_t ParamType) {
  return (ParamType >= ptInput && ParamType <= ptResult) ? ParamType : ptUnknown;
}

void ParamValuesToParams(TParams& Params, TWYVParamValues& Values) {
  Params.Clear();
  for (int32_t i = 0; i < Values.Count(); ++i) {
    TWYVParamValue& value = *Values.Params(i);
    TFieldType type = DataTypeToFieldType(value.DataType(), value.CharacterSet());
    // The subtype refines the first guess. A GUID is accepted over both character and bytes, and
    // for large objects the subtype alone decides, whatever the character set gave.
    if (value.DataType() == dtCharacter) {
      if (value.SubType() == stFixed) type = ftFixedChar;
      if (value.SubType() == stGuid) type = ftGuid;
    } else if (value.DataType() == dtBytes) {
      if (value.SubType() == stFixed) type = ftBytes;
      if (value.SubType() == stGuid) type = ftGuid;
    } else if (value.DataType() == dtLargeObject) {
      type = value.SubType() == stClob ? ftMemo : ftBlob;
    }
    TParam& param = Params.CreateParam(type, value.Name(), ParamTypeFromEngine(value.ParamType()));
    param.SetValue(ValueOf(value));
  }
}

// Brings over types, sizes and, for new entries, names and kinds, but no values. Unlike
// ParamValuesToParams it chooses wide types for fixed characters and CLOBs in Unicode. Parameters
// beyond the last engine value stay untouched.
void SyncParamsFromValues(TParams& Params, TWYVParamValues& Values) {
  for (int32_t i = 0; i < Values.Count(); ++i) {
    TWYVParamValue& value = *Values.Params(i);
    const bool unicode = value.CharacterSet() == csUnicode;
    TFieldType type = DataTypeToFieldType(value.DataType(), value.CharacterSet());
    if (value.DataType() == dtCharacter) {
      if (value.SubType() == stFixed) type = unicode ? ftFixedWideChar : ftFixedChar;
      // A GUID held as Unicode characters keeps the ftWideString chosen above.
      if (value.SubType() == stGuid && value.CharacterSet() == csAnsi) type = ftGuid;
    } else if (value.DataType() == dtBytes) {
      if (value.SubType() == stFixed) type = ftBytes;
      if (value.SubType() == stGuid) type = ftGuid;
    } else if (value.DataType() == dtLargeObject) {
      type = value.SubType() == stClob ? (unicode ? ftWideMemo : ftMemo) : ftBlob;
    }
    TParam* param = nullptr;
    // Before step i the list holds at least i entries, so a created parameter lands exactly at
    // index i.
    if (Params.Count() < i + 1) {
      param = &Params.CreateParam(type, value.Name(), ParamTypeFromEngine(value.ParamType()));
    } else {
      param = &Params.Items(i);
      if (param->DataType() != type) param->SetDataType(type);
    }
    // For decimals Size holds the scale, which ParamsToExistingValues reads back: a scale of 2
    // becomes Size 2. Other types get 0.
    param->SetSize(value.DataType() == dtDecimal ? value.Scale() : 0);
  }
}

void ParamsToParamValues(TParams& Params, TWYVParamValues& Values) {
  Values.RemoveAll();
  for (int32_t i = 0; i < Params.Count(); ++i) {
    TParam& param = Params.Items(i);
    TWYVParamValue& value = Values.CreateNew();
    value.SetName(param.Name());
    value.SetParamType(ParamTypeFromEngine(param.ParamType()));
    value.SetDataType(FieldTypeToDataType(param.DataType()));
    value.SetSubType(FieldTypeToSubType(param.DataType()));
    if (value.DataType() == dtCharacter || value.DataType() == dtBytes) value.SetLength(0);
    // The scale is always 4 here; the parameter's Size is not consulted, unlike in
    // ParamsToExistingValues.
    if (value.DataType() == dtDecimal) value.SetScale(4);
    SetValueFrom(value, param);
  }
}

void ParamsToExistingValues(TParams& Params, TWYVParamValues& Values) {
  // Clearing every value first keeps those of an earlier run from being sent again for output
  // parameters or for positions that Params does not reach.
  for (int32_t i = 0; i < Values.Count(); ++i) Values.Params(i)->SetNull(true);
  for (int32_t i = 0; i < Values.Count() && i < Params.Count(); ++i) {
    TParam& param = Params.Items(i);
    TWYVParamValue& value = *Values.Params(i);
    value.SetName(param.Name());
    // Only a value without a type takes one from the parameter. A type the engine has already
    // settled stays, along with its scale or length.
    if (value.DataType() == 0) {
      value.SetDataType(FieldTypeToDataType(param.DataType()));
      value.SetSubType(FieldTypeToSubType(param.DataType()));
      if (value.DataType() == dtDecimal) {
        value.SetScale(param.Size());
      } else {
        value.SetLength(param.Size());
      }
    }
    // A parameter still of kind ptUnknown is not sent and its value stays null. DefaultParamTypes
    // turns such parameters into input ones beforehand.
    if (param.ParamType() == ptInput || param.ParamType() == ptInputOutput) SetValueFrom(value, param);
  }
}

void CopyOutputParamsToValues(TParams& Params, TWYVParamValues& Values) {
  for (int32_t i = 0; i < Params.Count() && i < Values.Count(); ++i) {
    TParam& param = Params.Items(i);
    if (IsOutput(param.ParamType())) SetValueFrom(*Values.Params(i), param);
  }
}

void CopyOutputValuesToParams(TParams& Params, TWYVParamValues& Values) {
  // Stops at the shorter list, so surplus entries on either side keep what they had.
  for (int32_t i = 0; i < Params.Count() && i < Values.Count(); ++i) {
    TParam& param = Params.Items(i);
    if (IsOutput(param.ParamType())) param.SetValue(ValueOf(*Values.Params(i)));
  }
}

void DefaultParamTypes(TParams& Params) {
  for (int32_t i = 0; i < Params.Count(); ++i) {
    if (Params.Items(i).ParamType() == ptUnknown) Params.Items(i).SetParamType(ptInput);
  }
}

void RaiseConversionError(std::u16string_view Message) { throw EConvertError(std::u16string(Message)); }

}  // namespace wyv
