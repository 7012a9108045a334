/*
 * Checks the conversions between the components' parameters and the engine's parameter values, in
 * both directions. Field types map to a pair of numbers, data type and subtype, and the way back
 * also depends on the character set. Whole lists are then converted: parameters are turned into
 * values before a run, and output values are copied back into the same parameters afterwards. The
 * conversion loses detail, since several field types share one engine type, so a round trip need
 * not return the type it began with.
 */
#include <gtest/gtest.h>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvparamconv.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"

namespace wyv {
namespace {

TEST(ParamConversion, FieldTypesToEngineTypes) {
  struct Case {
    TFieldType Field;
    int32_t DataType;
    int32_t SubType;
  };
  // Several field types fall together: ftInteger, ftWord and ftAutoInc all become 6, and ftFloat
  // and ftCurrency both become 8. The subtype separates some that share a data type, such as
  // ftString (1, 0) and ftGuid (1, 140). Types without an engine counterpart, such as ftCursor,
  // give 0 for both.
  const Case cases[] = {
      {ftString, 1, 0},       {ftFixedChar, 1, 130}, {ftWideString, 1, 0},   {ftGuid, 1, 140},
      {ftFixedWideChar, 1, 130}, {ftSmallint, 5, 0}, {ftInteger, 6, 0},      {ftWord, 6, 0},
      {ftAutoInc, 6, 0},      {ftBoolean, 4, 0},     {ftFloat, 8, 0},        {ftCurrency, 8, 0},
      {ftBCD, 9, 0},          {ftDate, 10, 0},       {ftTime, 11, 0},        {ftDateTime, 12, 0},
      {ftBytes, 2, 130},      {ftVarBytes, 2, 0},    {ftBlob, 3, 0},         {ftMemo, 3, 150},
      {ftGraphic, 3, 0},      {ftTypedBinary, 3, 0}, {ftWideMemo, 3, 150},   {ftLargeint, 7, 0},
      {ftUnknown, 0, 0},      {ftCursor, 0, 0},      {ftFMTBcd, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Field));
    EXPECT_EQ(FieldTypeToDataType(c.Field), c.DataType);
    EXPECT_EQ(FieldTypeToSubType(c.Field), c.SubType);
  }
  // Only the low seven bits of a field type count for the data type.
  EXPECT_EQ(FieldTypeToDataType(TFieldType(ftInteger | 0x80)), 6);
}

// The character set decides between ftString and ftWideString for type 1. Types 13 and 14 convert
// only in this direction here, as no field type in the table above yields them. Numbers outside
// the known ranges give ftUnknown or ptUnknown and do not raise.
TEST(ParamConversion, EngineTypesToFieldTypesPerCharacterSet) {
  EXPECT_EQ(DataTypeToFieldType(1, csAnsi), ftString);
  EXPECT_EQ(DataTypeToFieldType(1, csUnicode), ftWideString);
  EXPECT_EQ(DataTypeToFieldType(13, csUnicode), ftInteger);
  EXPECT_EQ(DataTypeToFieldType(14, csAnsi), ftLargeint);
  EXPECT_EQ(DataTypeToFieldType(0, csAnsi), ftUnknown);
  EXPECT_EQ(DataTypeToFieldType(6, 7), ftUnknown);
  EXPECT_EQ(ParamTypeFromEngine(3), ptInputOutput);
  EXPECT_EQ(ParamTypeFromEngine(9), ptUnknown);
}

TEST(ParamConversion, FixedWideCharacterParametersRoundTrip) {
  TParams params;
  TParam& param = params.CreateParam(ftFixedWideChar, u"Code", ptInput);
  param.SetValue(std::u16string(u"AB"));
  TWYVParamValues values(csUnicode);
  ParamsToParamValues(params, values);
  ASSERT_EQ(values.Count(), 1);
  EXPECT_EQ(values.Params(0)->DataType(), 1);
  EXPECT_EQ(values.Params(0)->SubType(), 130);
  EXPECT_EQ(values.Params(0)->Name(), u"Code");

  TParams back;
  ParamValuesToParams(back, values);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Items(0).DataType(), ftFixedChar);
  EXPECT_EQ(back.Items(0).ParamType(), ptInput);

  // The same values give ftFixedWideChar here but ftFixedChar through ParamValuesToParams, so the
  // two functions are not interchangeable.
  TParams synced;
  SyncParamsFromValues(synced, values);
  ASSERT_EQ(synced.Count(), 1);
  EXPECT_EQ(synced.Items(0).DataType(), ftFixedWideChar);
}

TEST(ParamConversion, CurrencyIsFloatAndBcdIsDecimalWithScale4) {
  TParams params;
  params.CreateParam(ftCurrency, u"Price", ptInput).SetValue(2.5);
  // No value is set for this parameter, so its engine value must be null while still carrying type
  // and scale.
  params.CreateParam(ftBCD, u"Amount", ptOutput);
  TWYVParamValues values(csUnicode);
  ParamsToParamValues(params, values);
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values.Params(0)->DataType(), 8);
  EXPECT_FALSE(values.Params(0)->Null());
  EXPECT_EQ(values.Params(1)->DataType(), 9);
  EXPECT_EQ(values.Params(1)->Scale(), 4);
  EXPECT_TRUE(values.Params(1)->Null());
  EXPECT_EQ(values.Params(1)->ParamType(), ptOutput);
}

TEST(ParamConversion, OutputValuesComeBackIntoTheirParameters) {
  TParams params;
  params.CreateParam(ftInteger, u"In", ptInput).SetValue(int32_t(1));
  params.CreateParam(ftInteger, u"Out", ptOutput);
  TWYVParamValues values(csUnicode);
  ParamsToParamValues(params, values);
  // Both engine values are overwritten, the input with 10 and the output with 42. Only the 42 may
  // reach the parameters.
  values.Params(0)->AsVariant(Variant(int32_t(10)));
  values.Params(1)->AsVariant(Variant(int32_t(42)));
  CopyOutputValuesToParams(params, values);
  EXPECT_EQ(params.Items(0).Value(), Variant(int32_t(1)));  // an input keeps its value
  ASSERT_TRUE(params.Items(1).Value().Is<int32_t>());
  EXPECT_EQ(params.Items(1).Value().Get<int32_t>(), 42);
}

TEST(ParamConversion, UnknownParameterTypesBecomeInput) {
  TParams params;
  params.CreateParam(ftInteger, u"A", ptUnknown);
  params.CreateParam(ftInteger, u"B", ptOutput);
  // Only ptUnknown is replaced; a direction that is already set stays.
  DefaultParamTypes(params);
  EXPECT_EQ(params.Items(0).ParamType(), ptInput);
  EXPECT_EQ(params.Items(1).ParamType(), ptOutput);
  EXPECT_THROW(RaiseConversionError(u"Invalid SQL-formatted float string"), EConvertError);
}

}  // namespace
}  // namespace wyv
