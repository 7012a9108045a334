// Drives text filters, word generators, migrators and routine calls through a
// fake in-process module whose every answer comes from the input: whether a
// call succeeds, the lengths it reports at the first and second call, the
// text and parameter bytes it writes, the word positions it moves to,
// missing entry points, refused opens and closes, and calls back into the
// engine with true or false instances. Every failure must be the engine's
// coded error; nothing may read or write past a buffer, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvtype.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

// The input, read a byte at a time; 0 once it is used up.
struct TInput {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  // Byte() stops moving Pos at Size and keeps returning 0, so code that draws more bytes than the
  // input holds still runs on, with zeros.
  size_t Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  bool Done() const { return Pos >= Size; }
};
// The entry points below are handed out as bare function addresses and carry no context of their
// own, so they all reach the input through this global. The target reassigns it at the start of a
// run.
TInput In;
TWYVModuleCallback Callback = nullptr;
WYVNativeInt CallbackInstance = 0;

// Fails for 32 of the 256 byte values. Used-up input reads as 0, and 0 % 8 is 0, so from then on
// each answer is a refusal.
bool Answer() { return In.Byte() % 8 != 0; }

// A reported length: mostly small, sometimes negative or beyond any cap.
WYVInt32 InputLength() {
  // The negative case covers -1 down to -256; used-up input lands there and gives -1. The default
  // case stays within 0 to 63.
  switch (In.Byte() % 8) {
    case 0: return -1 - WYVInt32(In.Byte());
    case 1: return 0x7FFFFFFF;
    case 2: return (1 << 28) + 1;
    default: return WYVInt32(In.Byte() % 64);
  }
}

void MaybeCallBack() {
  if (In.Byte() % 8 != 0 || Callback == nullptr) return;
  WYVInt32 size = WYVInt32(In.Byte());
  // An even byte passes the instance FSetCallback stored; an odd one passes a made-up value, which
  // the engine then has to tell from its own.
  const WYVNativeInt instance = In.Byte() % 2 == 0 ? CallbackInstance : WYVNativeInt(0x5A5A);
  Callback(instance, WYVInt32(In.Byte()), 0, In.Byte() % 4 == 0 ? nullptr : &size);
}

// The two-call answer of a text: writes at most what the engine offered.
template <typename TChar>
WYVBoolean FillText(TChar* Buf, WYVInt32* Len) {
  // A refusal leaves *Len untouched. A null Buf is the length query and writes only *Len;
  // otherwise *Len comes in as the room offered and bounds the writes, and a zero or negative
  // value writes nothing.
  if (!Answer()) return 0;
  if (Buf == nullptr) {
    *Len = InputLength();
    return 1;
  }
  for (WYVInt32 i = 0; i < *Len; ++i) Buf[i] = TChar(sizeof(TChar) == 2 ? (In.Byte() | In.Byte() << 8) : In.Byte());
  // After the text is written, one byte value in four replaces the length with an unrelated one,
  // so the engine may be told of more text than its buffer holds, or of a negative amount.
  if (In.Byte() % 4 == 0) *Len = InputLength();
  return 1;
}

WYVBoolean FillBytes(void* Buf, WYVInt32* Len) {
  if (!Answer()) return 0;
  if (Buf == nullptr) {
    *Len = InputLength();
    return 1;
  }
  auto* bytes = static_cast<uint8_t*>(Buf);
  for (WYVInt32 i = 0; i < *Len; ++i) bytes[i] = In.Byte();
  if (In.Byte() % 4 == 0) *Len = InputLength();
  return 1;
}

WYVBoolean FValidate(WYVInt32) { return In.Byte() % 16 != 0; }
// The instance and callback are stored before the answer is drawn, so MaybeCallBack can use them
// even when this call reports failure.
WYVBoolean FSetCallback(WYVNativeInt Instance, TWYVModuleCallback ModuleCallback) {
  CallbackInstance = Instance;
  Callback = ModuleCallback;
  return Answer();
}
// The callback runs before the answer, so the engine is re-entered while its open is still in
// progress. Success may still yield handle 0; otherwise the handle lies between 0x1000 and 0x10FF.
WYVBoolean FOpen(WYVNativeInt* Handle) {
  MaybeCallBack();
  if (!Answer()) return 0;
  *Handle = In.Byte() % 16 == 0 ? 0 : WYVNativeInt(0x1000 + In.Byte());
  return 1;
}
WYVBoolean FClose(WYVNativeInt) { return Answer(); }
template <typename TChar>
WYVBoolean FErrorMsg(WYVNativeInt, TChar* Buf, WYVInt32* Len) {
  return FillText(Buf, Len);
}
template <typename TChar>
WYVBoolean FCallRoutine(WYVNativeInt, const TChar*, void*, WYVInt32) {
  MaybeCallBack();
  return Answer();
}
WYVBoolean FParamData(WYVNativeInt, void* Buf, WYVInt32* Len) { return FillBytes(Buf, Len); }
WYVBoolean FSetParams(WYVNativeInt, void*, WYVInt32) { return Answer(); }
template <typename TChar>
WYVBoolean FCallTextFilter(WYVNativeInt, const TChar*, const TChar*, WYVInt32) {
  MaybeCallBack();
  return Answer();
}
template <typename TChar>
WYVBoolean FText(WYVNativeInt, TChar* Buf, WYVInt32* Len) {
  return FillText(Buf, Len);
}
template <typename TChar>
WYVBoolean FWordGenerator(WYVNativeInt, WYVInt32, const TChar*, WYVInt32, TChar* Word, WYVInt32 WordLength,
                          WYVInt32* ResultWordLength, WYVInt32* Position, WYVBoolean) {
  if (!Answer()) return 0;
  // The length is usually 0 to 31 but can be negative or huge. Writing stops at WordLength while
  // the full n is reported: n = 30 with room for 10 writes ten letters and reports 30. The
  // position then moves by a signed byte, -128 to 127, so it can stand still or go backwards.
  const WYVInt32 n = In.Byte() % 8 == 0 ? InputLength() : WYVInt32(In.Byte() % 32);
  for (WYVInt32 i = 0; i < n && i < WordLength; ++i) Word[i] = TChar('a' + In.Byte() % 26);
  *ResultWordLength = n;
  *Position += int8_t(In.Byte());
  return 1;
}
template <typename TChar>
WYVBoolean FOneName(WYVNativeInt, const TChar*, TChar* Buf, WYVInt32* Len) {
  return FillText(Buf, Len);
}
template <typename TChar>
WYVBoolean FTwoNames(WYVNativeInt, const TChar*, const TChar*, TChar* Buf, WYVInt32* Len) {
  return FillText(Buf, Len);
}
template <typename TChar>
WYVBoolean FCreateObject(WYVNativeInt, const TChar*, const TChar*, WYVBoolean, TChar* Buf, WYVInt32* Len) {
  return FillText(Buf, Len);
}
// Rows ranges from -8 to 247 and is set even when the call then answers with failure.
template <typename TChar>
WYVBoolean FRows(WYVNativeInt, const TChar*, WYVInt32* Rows) {
  *Rows = WYVInt32(In.Byte()) - 8;
  return Answer();
}

// Entries with the same signature share one fake. The cast to void* drops the type, so the
// compiler can't check that a fake's parameters agree with how the engine calls that entry; a
// changed entry signature has to be changed here by hand.
template <typename TChar>
void* FakeEntry(TWYVModuleEntry Which) {
  switch (Which) {
    case meValidate:
    case meValidateCharSet: return reinterpret_cast<void*>(&FValidate);
    case meSetCallback: return reinterpret_cast<void*>(&FSetCallback);
    case meOpenModule: return reinterpret_cast<void*>(&FOpen);
    case meErrorMsg: return reinterpret_cast<void*>(&FErrorMsg<TChar>);
    case meCloseModule: return reinterpret_cast<void*>(&FClose);
    case meCallRoutine: return reinterpret_cast<void*>(&FCallRoutine<TChar>);
    case meOutputParams:
    case meGetParams: return reinterpret_cast<void*>(&FParamData);
    case meSetParams: return reinterpret_cast<void*>(&FSetParams);
    case meCallTextFilter: return reinterpret_cast<void*>(&FCallTextFilter<TChar>);
    case meCallWordGenerator: return reinterpret_cast<void*>(&FWordGenerator<TChar>);
    case meOutputText:
    case meGetObjectNames:
    case meGetTableNames:
    case meGetViewNames:
    case meGetFunctionNames:
    case meGetProcedureNames: return reinterpret_cast<void*>(&FText<TChar>);
    case meGetIndexNames:
    case meGetTriggerNames:
    case meGetCreateTable:
    case meGetCreateView:
    case meGetCreateFunction:
    case meGetCreateProcedure:
    case meGetInsert: return reinterpret_cast<void*>(&FOneName<TChar>);
    case meGetCreateIndex:
    case meGetCreateTrigger: return reinterpret_cast<void*>(&FTwoNames<TChar>);
    case meGetCreateObject: return reinterpret_cast<void*>(&FCreateObject<TChar>);
    case meGetRowsToInsert: return reinterpret_cast<void*>(&FRows<TChar>);
    default: return nullptr;
  }
}

// Only its address matters: it serves as a non-null library handle.
int FakeLibrary = 0;

// A module whose library is the fake above.
class TFakeModule : public TWYVModule {
 public:
  using TWYVModule::TWYVModule;
  // The stand-in loader must free its library while it is still this class.
  ~TFakeModule() override {
    // Destructors are noexcept by default, so an error escaping from here would terminate the
    // process, and LibraryClose below can report failure.
    try {
      ReleaseLibrary(true);
    } catch (const EWYVException&) {
    }
  }

 protected:
  void* LibraryOpen(const std::u16string&, std::u16string& LoaderError) override {
    if (In.Byte() % 16 == 0) {
      LoaderError = u"fake loader refused";
      return nullptr;
    }
    // Drawn again at each successful open, so a reloaded library may lack a different entry than
    // before.
    FMissing = In.Byte();
    return &FakeLibrary;
  }
  void* LibrarySymbol(void*, const char* ExportName) override {
    for (int32_t i = 0; i < meEntryCount; ++i) {
      if (std::strcmp(ModuleEntries[size_t(i)].ExportName, ExportName) != 0) continue;
      // The remainder names the one entry to withhold: FMissing = 35 gives 3, so entry 3 is
      // reported as absent. A remainder that is no entry's index leaves them all present.
      if (FMissing % 32 == uint8_t(i)) return nullptr;
      // The fakes must use the character width of the configuration: char16_t for character set 1,
      // char otherwise.
      return GetConfigCharacterSet() == 1 ? FakeEntry<char16_t>(TWYVModuleEntry(i))
                                          : FakeEntry<char>(TWYVModuleEntry(i));
    }
    return nullptr;
  }
  bool LibraryClose(void*, std::u16string& LoaderError) override {
    if (In.Byte() % 16 != 0) return true;
    LoaderError = u"fake loader could not close";
    return false;
  }

 private:
  uint8_t FMissing = 0xFF;
};

// One parameter of each kind, input, output and result, so a routine call has values to pass in as
// well as values to read back from the bytes FParamData makes up.
void RoutineParams(TWYVParamValues& Params) {
  TWYVParamValue& in = Params.CreateNew();
  in.SetName(u"x");
  in.SetParamType(ptInput);
  in.SetDataType(tcInteger);
  in.AsInteger(5);
  TWYVParamValue& out = Params.CreateNew();
  out.SetName(u"r");
  out.SetParamType(ptOutput);
  out.SetDataType(tcCharacter);
  out.SetLength(20);
  TWYVParamValue& result = Params.CreateNew();
  result.SetName(u"s");
  result.SetParamType(ptResult);
  result.SetDataType(tcInteger);
}

// One input byte picks one operation. The objects and RoutineHandle belong to the caller and carry
// over between steps, so the input also decides the order of loads, calls, closes and unloads.
// Errors are left to the caller's loop.
void Step(TWYVConfig& Config, TWYVModule& Module, TWYVTextFilter& Filter, TWYVWordGenerator& Generator,
          TWYVMigrator& Migrator, WYVNativeInt& RoutineHandle) {
  std::u16string text;
  TWYVStringsList names;
  int32_t number = 0;
  switch (In.Byte() % 16) {
    case 0: Filter.FilterText(In.Byte() % 2 == 0 ? 0 : 0x409, u"HTML", u"<b>fuzz</b> \u00E9t\u00E9", text); break;
    case 1: {
      int32_t position = 1;
      // FWordGenerator may leave the position unchanged or move it back, so progress through the
      // text can't end this loop; the cap of eight and the check for remaining input do.
      for (int i = 0; i < 8 && !In.Done(); ++i) {
        Generator.GetNextTextIndexWord(0, u"some words to cut", position, text, In.Byte() % 2 == 0);
        if (text.empty()) break;
      }
      break;
    }
    case 2: Migrator.OpenModule(); break;
    case 3: Migrator.GetParams(); break;
    case 4: Migrator.SetParams(); break;
    case 5: Migrator.GetTableNames(names); break;
    case 6: Migrator.GetCreateObjectStatement(u"T", u"TABLE", In.Byte() % 2 == 0, text); break;
    case 7: Migrator.GetCreateIndexStatement(u"T", u"I", text); break;
    case 8: Migrator.GetIndexNames(u"T", names); break;
    case 9: Migrator.GetRowsToInsert(u"T", number); break;
    case 10: Migrator.GetInsertStatement(u"T", text); break;
    case 11: {
      // Zero means no handle has been obtained yet. A nonzero one is reused by later steps and
      // isn't cleared by cases 12 and 13.
      if (RoutineHandle == 0) {
        Module.LoadModule(100);
        try {
          RoutineHandle = Module.OpenModule();
        } catch (...) {
          // The load above has to be given back when the open fails, since no handle is left to
          // show that it was taken. Rethrowing lets the caller's loop treat it like other errors.
          Module.UnloadModule();
          throw;
        }
      }
      TWYVParamValues params(Config.CharacterSet());
      RoutineParams(params);
      Module.CallRoutine(RoutineHandle, u"Routine", params);
      break;
    }
    case 12: Config.CloseModules(); break;
    case 13: Config.UnloadAllModules(); break;
    case 14: number = Module.ModuleType() + Module.ModuleCharSet(); break;
    default: Filter.CloseModule(); break;
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_module) {
  // These globals outlive a run, and the target is called many times in one process. Without the
  // reset, a callback from an earlier run could be called after its configuration was destroyed.
  In = TInput{Data, Size, 0};
  Callback = nullptr;
  CallbackInstance = 0;
  TWYVConfig config;
  // Set before the module is created, because LibrarySymbol picks the char or char16_t fakes by
  // this value.
  config.SetCharacterSet(In.Byte() % 2);
  config.SetCacheModuleDLLs(In.Byte() % 4 == 0);
  // Reached when a fake calls back into the engine. IDs divisible by 3, including 0, throw from
  // inside the handler while the module call is still on the stack; others answer with the ID as
  // size, so 5 gives 5.
  config.OnModuleCallback = [](TWYVModule*, int32_t ID, intptr_t, int32_t& DataSize) {
    if (ID % 3 == 0) RaiseError(9999, u"handler failed");
    DataSize = ID;
  };
  auto fake = std::make_unique<TFakeModule>(&config);
  fake->SetName(u"Fake");
  fake->SetPath(u"/fake/module.so");
  // Ownership passes to the configuration, and the returned pointer is used from here on. The
  // filter, generator and migrator all share this one module, so their loads and closes affect
  // each other.
  auto* module = config.Modules()->Add(std::move(fake));
  auto filter = std::make_unique<TWYVTextFilter>(&config);
  filter->SetName(u"F");
  filter->SetModule(module);
  auto* textFilter = config.TextFilters()->Add(std::move(filter));
  auto generator = std::make_unique<TWYVWordGenerator>(&config);
  generator->SetName(u"G");
  generator->SetModule(module);
  auto* wordGenerator = config.WordGenerators()->Add(std::move(generator));
  auto migrator = std::make_unique<TWYVMigrator>(&config);
  migrator->SetName(u"M");
  migrator->SetModule(module);
  auto* dataMigrator = config.Migrators()->Add(std::move(migrator));
  WYVNativeInt routineHandle = 0;
  // Each step takes at least its selecting byte, so the input runs out eventually; the cap of 48
  // bounds the time spent on long inputs.
  for (int step = 0; step < 48 && !In.Done(); ++step) {
    try {
      Step(config, *module, *textFilter, *wordGenerator, *dataMigrator, routineHandle);
    } catch (const EWYVException&) {
    }
  }
  // Runs even if no handle was obtained, passing 0. FClose can refuse, and does once the input is
  // used up, so an engine error is expected here too.
  try {
    module->CloseModule(routineHandle);
  } catch (const EWYVException&) {
  }
  return 0;
}
