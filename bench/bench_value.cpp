// Typed values on their hot paths: comparing two contained texts and two
// integers, saving and loading a parameter list, and a typed setter and
// getter round. None of these should allocate per call.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvtype.h"

namespace {

std::unique_ptr<wyv::TWYVContainedValue> Text(const char16_t* T) {
  auto v = std::make_unique<wyv::TWYVContainedValue>(wyv::csUnicode);
  v->SetDataType(wyv::tcCharacter);
  v->AsString(T);
  return v;
}

void BM_CompareText(benchmark::State& State) {
  // The texts share their first 12 units ("Mueller, Han") and part at the next, 's' against 'n',
  // so a compare has to walk nearly the whole text. The two blanks at the end of a make the
  // lengths differ too, 15 against 14.
  auto a = Text(u"Mueller, Hans  ");
  auto b = Text(u"Mueller, Hanna");
  for (auto _ : State) benchmark::DoNotOptimize(a->Compare(*b, 0, false, 0));
}

void BM_CompareInteger(benchmark::State& State) {
  wyv::TWYVContainedValue a(wyv::csUnicode), b(wyv::csUnicode);
  a.SetDataType(wyv::tcInteger);
  b.SetDataType(wyv::tcInteger);
  a.AsInteger(5);
  b.AsInteger(7);
  for (auto _ : State) benchmark::DoNotOptimize(a.Compare(b, 0, false, 0));
}

void BM_SetGetInteger(benchmark::State& State) {
  wyv::TWYVContainedValue v(wyv::csUnicode);
  v.SetDataType(wyv::tcBigInt);
  int32_t i = 0;
  for (auto _ : State) {
    // Stores through the 32-bit setter into a tcBigInt value and reads back through the 64-bit
    // getter; the number changes on every pass.
    v.AsInteger(++i);
    benchmark::DoNotOptimize(v.AsLargeInt());
  }
}

void BM_SaveLoadParams(benchmark::State& State) {
  wyv::TWYVParamValues params(wyv::csUnicode);
  // Four integer and four character parameters, alternating. All are set through the text setter,
  // the integer ones included.
  for (int i = 0; i < 8; ++i) {
    wyv::TWYVParamValue& p = params.CreateNew();
    p.SetParamType(wyv::ptInput);
    p.SetName(u"Param");
    p.SetDataType(i % 2 == 0 ? wyv::tcInteger : wyv::tcCharacter);
    p.SetLength(40);
    p.AsString(u"12345");
  }
  wyv::TWYVMemoryStream stream(wyv::csUnicode);
  for (auto _ : State) {
    // Emptied and rewound first, so that each pass writes from the start instead of adding to the
    // last pass's data.
    stream.SetSize(0);
    stream.Position(0);
    params.Save(stream);
    // Save and Load share one stream position; without the rewind Load would start where Save
    // stopped.
    stream.Position(0);
    // Loads into the object just saved, so the next pass saves what this one loaded.
    params.Load(stream);
  }
}

}  // namespace

BENCHMARK(BM_CompareText);
BENCHMARK(BM_CompareInteger);
BENCHMARK(BM_SetGetInteger);
BENCHMARK(BM_SaveLoadParams);
BENCHMARK_MAIN();
