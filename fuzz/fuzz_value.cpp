// Feeds arbitrary bytes to the stream readers of typed values and value
// lists (the value stream form of keys, parameters and results). The first
// bytes choose the character sets and the type attributes; the rest is the
// stream. Every failure must be the engine's coded error; whatever loads
// must save, load into a value of the same attributes and save to the same
// bytes, and compare equal to what it was loaded from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalues.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::SameBytes;

struct Attributes {
  int32_t DataType, SubType, Length;
};

// Type attributes worth reaching: every data type with its subtypes and a
// few lengths.
constexpr Attributes kKinds[] = {
    {tcCharacter, subNone, 0},      {tcCharacter, subNone, 5},       {tcCharacter, subFixed, 4},
    {tcCharacter, subGuid, 38},     {tcBytes, subNone, 0},           {tcBytes, subNone, 3},
    {tcBytes, subFixed, 6},         {tcBytes, subGuid, 16},          {tcLob, subNone, 0},
    {tcLob, subClob, 0},            {tcBoolean, subNone, 0},         {tcSmallInt, subNone, 0},
    {tcInteger, subNone, 0},        {tcBigInt, subNone, 0},          {tcFloat, subNone, 0},
    {tcDecimal, subNone, 0},        {tcDate, subNone, 0},            {tcTime, subNone, 0},
    {tcTimestamp, subNone, 0},      {tcYearMonthInterval, subYearToMonth, 0},
    {tcDayTimeInterval, subDay | subHour | subMinute | subSecond | subMSecond, 0},
};
constexpr size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

std::unique_ptr<TWYVContainedValue> MakeValue(int32_t CharacterSet, const Attributes& A) {
  auto v = std::make_unique<TWYVContainedValue>(CharacterSet);
  v->SetDataType(A.DataType);
  v->SetSubType(A.SubType);
  v->SetLength(A.Length);
  return v;
}

// An owning list whose entries take their attributes from a pattern.
class PatternValues : public TWYVValues {
 public:
  PatternValues(int32_t CharacterSet, uint8_t Pattern)
      : TWYVValues(CharacterSet), FCharSet(CharacterSet), FPattern(Pattern) {}
  std::unique_ptr<TWYVValue> CreateValue(int32_t Index) override {
    return MakeValue(FCharSet, kKinds[(size_t(FPattern) + size_t(Index) * 7) % kKindCount]);
  }

 private:
  int32_t FCharSet;
  uint8_t FPattern;
};

void OneValue(int32_t StreamSet, int32_t ValueSet, const Attributes& A, const uint8_t* Data, size_t Size) {
  TWYVMemoryStream in(StreamSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  auto v = MakeValue(ValueSet, A);
  try {
    v->Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream saved(StreamSet);
  v->Save(saved);
  saved.Position(0);
  auto w = MakeValue(ValueSet, A);
  w->Load(saved);
  TWYVMemoryStream again(StreamSet);
  w->Save(again);
  if (!SameBytes(saved, again)) std::abort();
  try {
    if (v->Compare(*w, 0, false, 0) != 0) std::abort();
  } catch (const EWYVException&) {
    // A value that cannot be compared (a conversion error) says so.
  }
}

void ValueList(int32_t CharacterSet, uint8_t Pattern, const uint8_t* Data, size_t Size) {
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  PatternValues list(CharacterSet, Pattern);
  try {
    list.Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream saved(CharacterSet);
  list.Save(saved);
  saved.Position(0);
  PatternValues back(CharacterSet, Pattern);
  back.Load(saved);
  TWYVMemoryStream again(CharacterSet);
  back.Save(again);
  if (!SameBytes(saved, again) || back.Count() != list.Count()) std::abort();
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_value) {
  if (Size < 2 || Size > (1 << 16)) return 0;
  const uint8_t mode = Data[0];
  const int32_t streamSet = (mode & 1) ? csUnicode : csAnsi;
  const int32_t valueSet = (mode & 2) ? csUnicode : csAnsi;
  if (mode & 4)
    ValueList(streamSet, Data[1], Data + 2, Size - 2);
  else
    OneValue(streamSet, valueSet, kKinds[Data[1] % kKindCount], Data + 2, Size - 2);
  return 0;
}
