/*
 * Loads shared libraries that extend a configuration, calls the functions they export, and keeps
 * the stored definition of each such module. LoadModule opens and counts the library, checks its
 * type and character set, and fills FEntries; OpenModule then gives the handle that the Call
 * methods pass on, and CloseModule followed by ReleaseLibrary(false) undoes the two steps. Results
 * come back by asking for a length first and the data second, with text converted when the library
 * is used through its ANSI entries. FEntries, FSetupTypes and FModuleSetup describe the library
 * now open and are reset when it is closed. Parameter calls share one stream, so a later call
 * overwrites what an earlier one left there.
 */
#include "engine/catalog/config/wyvmodule.h"

#include <unordered_set>
#include <utility>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/catalog/config/wyvmodulereference.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvdynlib.h"

namespace wyv {

// The library interface's widths on this platform.
static_assert(sizeof(WYVInt32) == 4 && sizeof(WYVBoolean) == 1 && sizeof(WYVWideChar) == 2);
// Addresses travel through the interface as WYVNativeInt, for one the module pointer handed over
// as Instance, so the type must hold a whole pointer.
static_assert(sizeof(WYVNativeInt) == sizeof(void*));

namespace {

constexpr std::array<TWYVInfoColumn, 9> ModulesColumns{
    InfoVarChar(u"Name", 40),          InfoClob(u"Description"),     InfoVarChar(u"FilePath", 255),
    InfoVarChar(u"FileVersion", 15),   InfoClob(u"FileDescription"), InfoVarChar(u"Type", 30),
    InfoVarChar(u"CharacterSet", 30),  InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> ModulesIndexes{u"Name"};
constexpr TWYVInfoTable ModulesTable{u"Modules", ModulesColumns, ModulesIndexes};

// The module objects alive in the process: the callback accepts an
// Instance only when it is one of them.
struct TLiveModules {
  TWYVMutex Lock;
  std::unordered_set<const TWYVModule*> Items WYV_GUARDED_BY(Lock);
};
// The local static is built at the first call, so a module constructed during static
// initialisation still finds the registry ready.
TLiveModules& LiveModules() {
  static TLiveModules modules;
  return modules;
}

// Compares the address only and never dereferences it, so a value that points at no module can be
// asked about too.
bool IsLiveModule(const TWYVModule* Module) {
  TLiveModules& live = LiveModules();
  TWYVLockGuard<TWYVMutex> guard(live.Lock);
  return live.Items.contains(Module);
}

int32_t LastOSError() { return TWYVEnvironment::GetLastError(); }

// The ANSI code page of a collation's locale (its flag bits aside).
int32_t CollationCodePage(int32_t Collation) {
  // Collation is this function's own copy, so stripping the flags does not change the value the
  // caller goes on to pass to the library.
  RemoveCollationFlags(Collation);
  return GetLocaleCodePage(Collation);
}

// Calls an entry that answers text into Buf / *Len, given its leading text
// arguments (none, one, two, or two and PostCreate when PostCreate >= 0).
template <typename TChar>
WYVBoolean InvokeTextEntry(void* Fn, WYVNativeInt Handle, const std::vector<std::basic_string<TChar>>& Args,
                           int PostCreate, TChar* Buf, WYVInt32* Len) {
  using P = const TChar*;
  // Zero is a real value of the flag, so only a negative PostCreate means that the entry has no
  // such argument. This form reads two texts, and Args must hold both.
  if (PostCreate >= 0)
    return reinterpret_cast<WYVBoolean (*)(WYVNativeInt, P, P, WYVBoolean, TChar*, WYVInt32*)>(Fn)(
        Handle, Args[0].c_str(), Args[1].c_str(), WYVBoolean(PostCreate), Buf, Len);
  // Fn is an untyped address, so nothing checks these casts: the number of texts alone selects the
  // signature and must match what the export expects. The default branch reads exactly two texts.
  switch (Args.size()) {
    case 0: return reinterpret_cast<WYVBoolean (*)(WYVNativeInt, TChar*, WYVInt32*)>(Fn)(Handle, Buf, Len);
    case 1:
      return reinterpret_cast<WYVBoolean (*)(WYVNativeInt, P, TChar*, WYVInt32*)>(Fn)(Handle, Args[0].c_str(), Buf,
                                                                                      Len);
    default:
      return reinterpret_cast<WYVBoolean (*)(WYVNativeInt, P, P, TChar*, WYVInt32*)>(Fn)(
          Handle, Args[0].c_str(), Args[1].c_str(), Buf, Len);
  }
}

}  // namespace

// Any other value, mtUnloadable included, gives an empty text, which then appears as a gap in the
// error message built from it.
std::u16string GetModuleTypeText(int32_t ModuleType) {
  switch (ModuleType) {
    case mtExternalRoutines: return u"External Routines";
    case mtTextFilter: return u"Text Filter";
    case mtWordGenerator: return u"Word Generator";
    case mtMigrator: return u"Migrator";
    default: return {};
  }
}

std::u16string GetCharSetText(int32_t CharacterSet) {
  switch (CharacterSet) {
    case 0: return u"ANSI";
    case 1: return u"Unicode";
    default: return {};
  }
}

// Entry point for calls coming from a library, which passes back the Instance it got from
// SetModuleCallbackFunction. An exception must not travel into the library's frames, so each
// failure becomes the answer 0.
extern "C" WYVBoolean ModuleCallbackProc(WYVNativeInt Instance, WYVInt32 CallbackID, WYVNativeInt Data,
                                         WYVInt32* DataSize) noexcept {
  try {
    auto* module = reinterpret_cast<TWYVModule*>(Instance);
    // This test has to come before the first use of module: Instance comes from outside and may be
    // the address of a module already destroyed.
    if (!IsLiveModule(module)) return 0;
    TWYVConfig* config = module->Config();
    // The size goes through a local, so a library may pass a null DataSize; it then counts as 0
    // and nothing is written back.
    int32_t size = DataSize != nullptr ? *DataSize : 0;
    // A module without a configuration has nobody to hand the callback to, and the library still
    // gets 1 as its answer.
    if (config != nullptr) config->DoModuleCallback(module, CallbackID, Data, size);
    if (DataSize != nullptr) *DataSize = size;
    return 1;
  } catch (...) {
    return 0;
  }
}

// --- Life cycle and properties ----------------------------------------------------------

TWYVModule::TWYVModule(TWYVConfigObject* OwnerConfig) : TWYVLockableConfigObject(OwnerConfig) {
  TLiveModules& live = LiveModules();
  TWYVLockGuard<TWYVMutex> guard(live.Lock);
  live.Items.insert(this);
}

// The module leaves the registry first, so a callback the library makes while its handles are
// being closed below is refused instead of reaching a half destroyed object.
TWYVModule::~TWYVModule() {
  {
    TLiveModules& live = LiveModules();
    TWYVLockGuard<TWYVMutex> guard(live.Lock);
    live.Items.erase(this);
  }
  // The count can be above zero with no library open, because AcquireLibrary also counts attempts
  // that failed to load.
  if (FModuleInstance != nullptr || FModuleInstanceCount > 0) {
    try {
      ReleaseLibrary(true);
    } catch (...) {
    }
  }
  // The list is moved out of the member before the walk, so a RemoveReference made from within
  // ModuleFreed works on the empty member and does not disturb the loop.
  for (TWYVModuleReference* reference : std::exchange(FReferences, {})) reference->ModuleFreed();
}

// A library already open stays in use after the path changes; AcquireLibrary reads the path only
// when it has to open one.
void TWYVModule::SetPath(std::u16string_view Value) {
  if (Value == FPath) return;
  FPath = Value;
  SetModified(true);
}

// A relative path is taken from the configuration's directory. Without a configuration it is
// returned as it stands.
std::u16string TWYVModule::FullPath() {
  if (!IsRelativePath(FPath)) return FPath;
  TWYVConfig* config = Config();
  if (config == nullptr) return FPath;
  return IncludeTrailingBackslash(config->Path()) + FPath;
}

void TWYVModule::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

// Tells the type by asking the library itself: mtUnloadable when it cannot be opened, 0 when it
// opens but confirms none of the types or has no validation entry.
int32_t TWYVModule::ModuleType() {
  AcquireLibrary();
  int32_t result = mtUnloadable;
  if (FModuleInstance != nullptr) {
    result = 0;
    if (auto validate = Entry<TWYVModuleValidate>(meValidate)) {
      // The first type confirmed wins, so the order matters for a library of several types: one
      // that is both a text filter and a migrator answers mtTextFilter.
      for (int32_t type : {mtExternalRoutines, mtTextFilter, mtWordGenerator, mtMigrator}) {
        if (validate(type) != 0) {
          result = type;
          break;
        }
      }
    }
  }
  ReleaseLibrary(false);
  return result;
}

// Answers -1 when the library cannot be opened, lacks the entry or accepts neither set. ANSI is
// asked first, so a library that accepts both answers 0.
int32_t TWYVModule::ModuleCharSet() {
  AcquireLibrary();
  int32_t result = -1;
  if (FModuleInstance != nullptr) {
    if (auto validate = Entry<TWYVModuleValidateCharSet>(meValidateCharSet)) {
      if (validate(0) != 0)
        result = 0;
      else if (validate(1) != 0)
        result = 1;
    }
  }
  ReleaseLibrary(false);
  return result;
}

bool TWYVModule::ObjectMigratorModule() {
  AcquireLibrary();
  const bool result = FModuleInstance != nullptr && FEntries[meGetObjectNames] != nullptr;
  ReleaseLibrary(false);
  return result;
}

// Folds each value other than 0 and 1 into -1, which makes AcquireLibrary and ResolveEntryPoints
// leave the text entries unresolved.
int32_t TWYVModule::ConfigCharSet() {
  const int32_t charSet = GetConfigCharacterSet();
  return charSet == 0 || charSet == 1 ? charSet : -1;
}

// An unknown character set is treated as Unicode here. When the set changes, the old stream is
// destroyed, so a reference taken earlier is good only while the set stays the same.
TWYVMemoryStream& TWYVModule::ParamsStream() {
  const int32_t charSet = ConfigCharSet() == 0 ? 0 : 1;
  if (FParamsStream == nullptr || FParamsStream->CharacterSet() != charSet)
    FParamsStream = std::make_unique<TWYVMemoryStream>(charSet);
  return *FParamsStream;
}

std::u16string TWYVModule::ExportName(TWYVModuleEntry Which) const {
  return FromUtf8(ModuleEntries[size_t(Which)].ExportName);
}

// A reference is listed once however often it is added, so it gets one ModuleFreed.
void TWYVModule::AddReference(TWYVModuleReference* Reference) {
  for (TWYVModuleReference* known : FReferences)
    if (known == Reference) return;
  FReferences.push_back(Reference);
}

void TWYVModule::RemoveReference(TWYVModuleReference* Reference) noexcept { std::erase(FReferences, Reference); }

// --- The library ------------------------------------------------------------------------

void* TWYVModule::LibraryOpen(const std::u16string& FileName, std::u16string& LoaderError) {
  std::string path = ToUtf8(FileName);
  // A bare file name would be searched for among the system's libraries.
  if (path.find('/') == std::string::npos) path = "./" + path;
  // LoaderError is written only on failure; AcquireLibrary clears it beforehand and keeps it for
  // LoadModule to report.
  void* library = platform::DynLibOpen(path);
  if (library == nullptr) LoaderError = FromUtf8(platform::DynLibLastError());
  return library;
}

void* TWYVModule::LibrarySymbol(void* Library, const char* ExportName) {
  return platform::DynLibSymbol(Library, ExportName);
}

bool TWYVModule::LibraryClose(void* Library, std::u16string& LoaderError) {
  if (platform::DynLibClose(Library)) return true;
  LoaderError = FromUtf8(platform::DynLibLastError());
  return false;
}

// Does not raise when the library fails to open: the text stays in FLoadError and the call is
// counted all the same. Each call therefore needs its own ReleaseLibrary(false), also when
// FModuleInstance is still null afterwards.
void TWYVModule::AcquireLibrary() {
  if (FModuleInstance == nullptr) {
    TWYVConfig* config = Config();
    // The event comes before FullPath is read, so a path set by its handler is the one opened. A
    // new attempt after a failed one, with the count still above 0, does not announce itself
    // again.
    if (FModuleInstanceCount == 0 && config != nullptr) config->DoModuleLoad(this);
    // A shared library has no version resource to read.
    FModuleVersion.clear();
    FModuleDescription.clear();
    FLoadError.clear();
    ForgetEntryPoints();
    FModuleInstance = LibraryOpen(FullPath(), FLoadError);
    if (FModuleInstance != nullptr) {
      // The character set is fixed at load time, and ResolveEntryPoints uses this same value
      // later, so entries resolved at different moments agree on one kind of text.
      FEntryCharSet = ConfigCharSet();
      try {
        for (int32_t i = 0; i < meEntryCount; ++i) {
          const TWYVModuleEntryInfo& info = ModuleEntries[size_t(i)];
          // Only entries common to all types are looked up now; those of one type wait for
          // ResolveEntryPoints. Entries whose form depends on the character set are skipped when
          // that set is unknown.
          if (info.ModuleType != 0 || (info.TextVariants && FEntryCharSet < 0)) continue;
          FEntries[size_t(i)] = LibrarySymbol(FModuleInstance, info.ExportName);
        }
      } catch (const std::exception& e) {
        // A table filled halfway is dropped as a whole. The library stays open and counted, and
        // later calls find their entries missing.
        ForgetEntryPoints();
        if (config != nullptr) config->DoModuleLoadError(this, e);
      }
    }
  }
  // Counted after the load attempt, since the test above needs the number of loads that were held
  // before this one.
  ++FModuleInstanceCount;
}

// FSetupTypes must go together with the addresses: a type left in it would make LoadModule skip
// resolving entries that are now null.
void TWYVModule::ForgetEntryPoints() noexcept {
  FEntries.fill(nullptr);
  FSetupTypes.clear();
}

// Each holder's handle is set to 0 before the library is asked to close it, and also when there is
// no close entry, so no holder keeps a handle into a library about to go. A failure is swallowed
// so that the remaining handles still get their turn.
void TWYVModule::CloseReferencedHandles() noexcept {
  auto close = Entry<TWYVModuleClose>(meCloseModule);
  for (TWYVModuleReference* reference : FReferences) {
    const WYVNativeInt handle = std::exchange(reference->FModuleHandle, 0);
    if (handle == 0 || close == nullptr) continue;
    try {
      close(handle);
    } catch (...) {
    }
  }
}

// Gives back one load, or with Force all of them. After two AcquireLibrary calls the first release
// takes the count from 2 to 1 and returns; the second reaches 0 and closes the library, unless the
// configuration caches modules.
void TWYVModule::ReleaseLibrary(bool Force) {
  if (Force) {
    // The handles that filters, generators and migrators hold die with the
    // library: they are closed while it is still there, and so are the
    // loads they stood for.
    CloseReferencedHandles();
    FModuleInstanceCount = 0;
  }
  // The test keeps a release without a matching load, and the forced case, at 0 instead of going
  // negative.
  if (FModuleInstanceCount > 0) --FModuleInstanceCount;
  TWYVConfig* config = Config();
  const bool cached = config != nullptr && config->CacheModuleDLLs();
  if (!Force && (FModuleInstanceCount > 0 || cached)) {
    // With caching the library stays open at count 0 and its entries stay valid, yet the unload
    // event is still sent. Only a forced release closes it while caching is on.
    if (cached && FModuleInstanceCount == 0) config->DoModuleUnload(this);
    return;
  }
  // Every address into the library goes with it, so a later call finds the
  // entry missing instead of jumping into unmapped code.
  FModuleSetup = false;
  // The member is null before the library is closed, so code that runs during the close or in the
  // event below already sees the module as not loaded.
  void* library = std::exchange(FModuleInstance, nullptr);
  ForgetEntryPoints();
  std::u16string failure;
  // With nothing open there is nothing that can fail, so a null library counts as freed.
  bool freed = library == nullptr || LibraryClose(library, failure);
  try {
    if (config != nullptr) config->DoModuleUnload(this);
  } catch (const std::exception& e) {
    // If closing failed too, the loader's text is kept, and the handler's exception does not
    // replace it.
    if (freed) failure = ExceptionText(e);
    freed = false;
  }
  // Raised last, when the count, the entries and the instance are already reset, so the module can
  // be loaded again after the error.
  if (!freed) UnloadModuleError(failure);
}

// On success the load stays counted and the caller owes a ReleaseLibrary(false). Type 0 only makes
// sure that the library opens; it checks no type and leaves FModuleSetup as it is.
void TWYVModule::LoadModule(int32_t TypeOfModule) {
  AcquireLibrary();
  try {
    // FModuleSetup is cleared whenever the instance is, so when it is set the library is open and
    // has already been given the callback.
    if (!FModuleSetup) {
      if (FModuleInstance == nullptr) LoadModuleError(FLoadError);
      if (TypeOfModule != 0) {
        // The library is checked before it receives the callback and before its entries are looked
        // up. FModuleSetup is set last, so a failure in one of these steps makes the next load
        // repeat them all.
        ValidateModule(TypeOfModule);
        SetModuleCallbackFunction();
        ResolveEntryPoints(TypeOfModule);
        FModuleSetup = true;
      }
    } else if (TypeOfModule != 0) {
      ValidateModule(TypeOfModule);
      // A library of several types gets the entries of each type it is used as.
      if (!FSetupTypes.contains(TypeOfModule)) ResolveEntryPoints(TypeOfModule);
    }
  } catch (...) {
    // Gives back the load counted at the top. An error while releasing is dropped so that the one
    // that stopped the load is the one the caller sees.
    try {
      ReleaseLibrary(false);
    } catch (...) {
    }
    throw;
  }
}

// Fills the slots of one type and leaves those of other types alone. A missing export is no error
// here: its slot becomes null and RequireEntry reports it when it is needed.
void TWYVModule::ResolveEntryPoints(int32_t TypeOfModule) {
  for (int32_t i = 0; i < meEntryCount; ++i) {
    const TWYVModuleEntryInfo& info = ModuleEntries[size_t(i)];
    if (info.ModuleType != TypeOfModule) continue;
    FEntries[size_t(i)] = info.TextVariants && FEntryCharSet < 0
                              ? nullptr
                              : LibrarySymbol(FModuleInstance, info.ExportName);
  }
  // Recorded after the loop, so a lookup that throws leaves the type unmarked and it is resolved
  // again next time.
  FSetupTypes.insert(TypeOfModule);
}

// The two checks treat a missing export differently: without the type check the library is
// rejected, without the character set check it is accepted.
void TWYVModule::ValidateModule(int32_t TypeOfModule) {
  auto validate = Entry<TWYVModuleValidate>(meValidate);
  if (validate == nullptr || validate(TypeOfModule) == 0)
    ModuleError(FormatPlaceholders(SModuleWrongType, {GetModuleTypeText(TypeOfModule)}));
  auto validateCharSet = Entry<TWYVModuleValidateCharSet>(meValidateCharSet);
  // The raw value is passed, not the folded one of ConfigCharSet, so the library itself judges a
  // set other than 0 and 1.
  const int32_t charSet = GetConfigCharacterSet();
  if (validateCharSet != nullptr && validateCharSet(charSet) == 0)
    ModuleError(FormatPlaceholders(SModuleWrongCharSet, {GetCharSetText(charSet)}));
}

// Works without a prior LoadModule, since ModuleType takes and gives back its own load.
void TWYVModule::CheckModuleType(int32_t TypeOfModule) {
  if (ModuleType() != TypeOfModule)
    ModuleError(FormatPlaceholders(SModuleWrongType, {GetModuleTypeText(TypeOfModule)}));
}

void TWYVModule::CheckModuleCharSet(int32_t CharSetOfModule) {
  if (ModuleCharSet() != CharSetOfModule)
    ModuleError(FormatPlaceholders(SModuleWrongCharSet, {GetCharSetText(CharSetOfModule)}));
}

void TWYVModule::SetModuleCallbackFunction() {
  auto setCallback = Entry<TWYVModuleSetCallback>(meSetCallback);
  // The callback is optional: a library without this export is used without one. If the export
  // exists, a refusal is an error.
  if (setCallback == nullptr) return;
  if (setCallback(reinterpret_cast<WYVNativeInt>(this), &ModuleCallbackProc) == 0)
    ModuleCallError(u"SetWYVModuleCallbackFunction", LastOSError());
}

// The library must have been acquired before, as the entry comes from FEntries. The caller owns
// the handle and returns it through CloseModule.
WYVNativeInt TWYVModule::OpenModule() {
  auto open = Entry<TWYVModuleOpen>(meOpenModule);
  WYVNativeInt handle = 0;
  // Handle 0 means "closed" to every holder: a module that answers it
  // could never be closed or asked for its messages.
  if (open == nullptr || open(&handle) == 0 || handle == 0) ModuleCallError(u"OpenWYVModule", LastOSError());
  return handle;
}

void TWYVModule::CloseModule(WYVNativeInt& ModuleHandle) {
  if (ModuleHandle == 0) return;
  // The caller's handle is zeroed before the library is called, so a close that fails or throws is
  // not tried again with the same handle.
  const WYVNativeInt handle = std::exchange(ModuleHandle, 0);
  auto close = Entry<TWYVModuleClose>(meCloseModule);
  if (close == nullptr) ModuleCallError(u"CloseWYVModule", LastOSError());
  bool closed = false;
  try {
    closed = close(handle) != 0;
  } catch (const std::exception& e) {
    // An exception thrown by the library's code is turned into a module error, so callers meet one
    // kind of failure.
    ModuleError(ExceptionText(e));
  } catch (...) {
    ModuleError(u"CloseWYVModule");
  }
  if (!closed) ModuleCallError(u"CloseWYVModule", LastOSError());
}

// --- Errors -------------------------------------------------------------------------------

void TWYVModule::RaiseModuleError(std::u16string_view Msg) {
  // The other error helpers end up here, which puts the object's type and name into each message.
  // Callers count on not getting control back: RequireEntry, for one, would otherwise return null.
  const std::u16string typeName = GetTypeName();
  const std::u16string name = GetName();
  RaiseError(WYV_ERR_MODULE, SModuleError, {typeName, name, Msg});
}

void TWYVModule::ModuleError(std::u16string_view Msg) { RaiseModuleError(Msg); }

void TWYVModule::LoadModuleError(std::u16string_view LoaderText) {
  RaiseModuleError(FormatPlaceholders(SModuleLoadError, {std::u16string(LoaderText)}));
}

void TWYVModule::ModuleCallError(std::u16string_view CallName, int32_t OSErrorCode) {
  RaiseModuleError(
      FormatPlaceholders(SModuleCallError, {std::u16string(CallName), GetSystemErrorMessage(OSErrorCode)}));
}

void TWYVModule::ModuleExecutionError(std::u16string_view ModuleMsg) {
  RaiseModuleError(FormatPlaceholders(SModuleExecutionError, {std::u16string(ModuleMsg)}));
}

void TWYVModule::UnloadModuleError(std::u16string_view Msg) {
  RaiseModuleError(FormatPlaceholders(SModuleUnloadError, {std::u16string(Msg)}));
}

// Lets callers cast and call the result without a null test. Entries of one type are there only
// after LoadModule was called with that type.
void* TWYVModule::RequireEntry(TWYVModuleEntry Which) {
  void* entry = FEntries[size_t(Which)];
  if (entry == nullptr) ModuleCallError(ExportName(Which), LastOSError());
  return entry;
}

// Guards against a length the library reports wrongly. When 10 characters were offered, an answer
// of 12 or of -1 raises an error before any data is taken over.
void TWYVModule::CheckResultLength(TWYVModuleEntry Which, int32_t Length, int64_t Offered) {
  if (Length < 0 || Length > Offered)
    ModuleError(FormatPlaceholders(SModuleInvalidLength, {ExportName(Which), IntegerToString(Length)}));
}

// Calls the entry twice: with a null buffer to learn the length, then with a buffer to fill. If
// the library first answers 5, six characters are allocated, 5 are offered, and a final answer of
// 4 gives a text of 4. Lengths count characters, not bytes.
template <typename TChar, typename TCall>
std::basic_string<TChar> TWYVModule::FetchResult(WYVNativeInt ModuleHandle, TWYVModuleEntry Which, TCall&& Call) {
  // When the error text itself is refused, asking for the reason would come back to the same entry
  // and recurse without end, so that case raises the call error directly.
  auto refused = [&] {
    if (Which == meErrorMsg) ModuleCallError(ExportName(Which), LastOSError());
    RaiseModuleErrorMsg(ModuleHandle, ExportName(Which));
  };
  WYVInt32 length = 0;
  if (!Call(static_cast<TChar*>(nullptr), &length)) refused();
  // Room for the terminating zero is added to what the module asked for.
  CheckResultLength(Which, length, MaxResultSize / int64_t(sizeof(TChar)) - 1);
  std::basic_string<TChar> buffer(size_t(length) + 1, TChar(0));
  WYVInt32 filled = length;
  if (!Call(buffer.data(), &filled)) refused();
  // The second answer may be shorter than the first but not longer, as only length characters were
  // offered.
  CheckResultLength(Which, filled, length);
  buffer.resize(size_t(filled));
  return buffer;
}

// The same two calls as in FetchResult, but counting bytes and filling the shared ParamsStream. On
// true the data stands there from position 0, ready to be read.
template <typename TCall>
bool TWYVModule::FetchParamData(WYVNativeInt ModuleHandle, TWYVModuleEntry Which, TCall&& Call) {
  TWYVMemoryStream& stream = ParamsStream();
  WYVInt32 length = 0;
  if (!Call(static_cast<void*>(nullptr), &length)) RaiseModuleErrorMsg(ModuleHandle, ExportName(Which));
  CheckResultLength(Which, length, MaxResultSize);
  // The stream has not been touched yet and may still hold the parameters sent to the library, so
  // a caller must not read it when the answer is false.
  if (length == 0) return false;
  stream.SetSize(0);
  stream.SetSize(length);
  stream.Position(0);
  stream.Clear(0);
  WYVInt32 filled = length;
  if (!Call(static_cast<void*>(stream.Memory()), &filled)) RaiseModuleErrorMsg(ModuleHandle, ExportName(Which));
  CheckResultLength(Which, filled, length);
  // Cuts the stream to what the library really wrote, so the unused tail is not read as
  // parameters.
  stream.SetSize(filled);
  stream.Position(0);
  return filled > 0;
}

// Turns a refused call into an error that carries the library's own explanation, fetched through
// the same handle. Callers rely on it not returning.
void TWYVModule::RaiseModuleErrorMsg(WYVNativeInt ModuleHandle, std::u16string_view CallName) {
  // A refusal is never taken for success, also when no handle can ask why.
  if (ModuleHandle == 0) ModuleExecutionError(FormatPlaceholders(SModuleCallRefused, {std::u16string(CallName)}));
  void* fn = FEntries[meErrorMsg];
  if (fn == nullptr) ModuleCallError(u"GetWYVModuleErrorMsg", LastOSError());
  std::u16string message;
  if (UnicodeCalls()) {
    message = FetchResult<char16_t>(ModuleHandle, meErrorMsg, [&](char16_t* Buf, WYVInt32* Len) {
      return reinterpret_cast<TWYVModuleErrorMsgU>(fn)(ModuleHandle, Buf, Len) != 0;
    });
  } else {
    message = AnsiToUnicode(FetchResult<char>(ModuleHandle, meErrorMsg, [&](char* Buf, WYVInt32* Len) {
      return reinterpret_cast<TWYVModuleErrorMsgA>(fn)(ModuleHandle, Buf, Len) != 0;
    }));
  }
  RaiseModuleError(FormatPlaceholders(SModuleExecutionError, {message}));
}

// --- Calls --------------------------------------------------------------------------------

void TWYVModule::CallRoutine(WYVNativeInt ModuleHandle, std::u16string_view RoutineName,
                             TWYVParamValues& ParamValues) {
  // One stream serves both ways: the input parameters are saved into it, and after the call
  // FetchParamData overwrites them with the output.
  TWYVMemoryStream& stream = ParamsStream();
  stream.SetSize(0);
  ParamValues.Save(stream);
  void* fn = RequireEntry(meCallRoutine);
  // No parameters are passed as a null pointer with size 0.
  void* data = stream.Size() > 0 ? stream.Memory() : nullptr;
  bool done;
  if (UnicodeCalls()) {
    // A view need not end in a zero, which the library expects, so the name is copied into a
    // string.
    const std::u16string name(RoutineName);
    done = reinterpret_cast<TWYVModuleCallRoutineU>(fn)(ModuleHandle, name.c_str(), data, stream.Size()) != 0;
  } else {
    const std::string name = UnicodeToAnsi(RoutineName);
    done = reinterpret_cast<TWYVModuleCallRoutineA>(fn)(ModuleHandle, name.c_str(), data, stream.Size()) != 0;
  }
  if (!done) RaiseModuleErrorMsg(ModuleHandle, u"CallWYVRoutine");
  // Looked up after the routine has run, so a library without this entry raises the error although
  // the routine's work is done.
  auto output = reinterpret_cast<TWYVModuleOutputParams>(RequireEntry(meOutputParams));
  if (FetchParamData(ModuleHandle, meOutputParams,
                     [&](void* Buf, WYVInt32* Len) { return output(ModuleHandle, Buf, Len) != 0; }))
    ParamValues.LoadOutputParams(stream);
}

void TWYVModule::CallTextFilter(WYVNativeInt ModuleHandle, int32_t Collation, std::u16string_view FilterType,
                                std::u16string_view TextToFilter) {
  // The filtered text is left in FText and not returned, and it is replaced only when the whole
  // exchange succeeds.
  void* fn = RequireEntry(meCallTextFilter);
  if (UnicodeCalls()) {
    const std::u16string type(FilterType), text(TextToFilter);
    if (reinterpret_cast<TWYVModuleCallTextFilterU>(fn)(ModuleHandle, type.c_str(), text.c_str(),
                                                        WYVInt32(text.size())) == 0)
      RaiseModuleErrorMsg(ModuleHandle, u"CallWYVTextFilter");
    auto output = reinterpret_cast<TWYVModuleOutputTextU>(RequireEntry(meOutputText));
    FText = FetchResult<char16_t>(ModuleHandle, meOutputText, [&](char16_t* Buf, WYVInt32* Len) {
      return output(ModuleHandle, Buf, Len) != 0;
    });
    return;
  }
  const int32_t codePage = CollationCodePage(Collation);
  // The text follows the code page of the collation, while the filter type uses the default one.
  // The length passed on is that of the converted text, which may differ from the UTF-16 length.
  const std::string type = UnicodeToAnsi(FilterType), text = UnicodeToAnsi(TextToFilter, codePage);
  if (reinterpret_cast<TWYVModuleCallTextFilterA>(fn)(ModuleHandle, type.c_str(), text.c_str(),
                                                      WYVInt32(text.size())) == 0)
    RaiseModuleErrorMsg(ModuleHandle, u"CallWYVTextFilter");
  auto output = reinterpret_cast<TWYVModuleOutputTextA>(RequireEntry(meOutputText));
  FText = AnsiToUnicode(FetchResult<char>(ModuleHandle, meOutputText,
                                          [&](char* Buf, WYVInt32* Len) { return output(ModuleHandle, Buf, Len) != 0; }),
                        codePage);
}

void TWYVModule::CallWordGenerator(WYVNativeInt ModuleHandle, int32_t Collation, std::u16string_view Text,
                                   int32_t& Position, std::u16string& Word, bool SearchWords) {
  void* fn = RequireEntry(meCallWordGenerator);
  // The library works on copies, so Position and Word keep their old values when the call fails or
  // its answer is rejected.
  WYVInt32 position = Position;
  WYVInt32 wordLength = 0;
  std::u16string word;
  if (UnicodeCalls()) {
    const std::u16string text(Text);
    // The library is told WordBufferLength; the extra character keeps a zero behind a word that
    // fills the buffer completely.
    std::u16string buffer(size_t(WordBufferLength) + 1, u'\0');
    if (reinterpret_cast<TWYVModuleCallWordGeneratorU>(fn)(ModuleHandle, Collation, text.c_str(),
                                                           WYVInt32(text.size()), buffer.data(), WordBufferLength,
                                                           &wordLength, &position, SearchWords ? 1 : 0) == 0)
      RaiseModuleErrorMsg(ModuleHandle, u"CallWYVWordGenerator");
    // A word reported as longer than the buffer is an error and is not cut short.
    CheckResultLength(meCallWordGenerator, wordLength, WordBufferLength);
    word.assign(buffer.data(), size_t(wordLength));
  } else {
    const int32_t codePage = CollationCodePage(Collation);
    const std::string text = UnicodeToAnsi(Text, codePage);
    std::string buffer(size_t(WordBufferLength) + 1, '\0');
    if (reinterpret_cast<TWYVModuleCallWordGeneratorA>(fn)(ModuleHandle, Collation, text.c_str(),
                                                           WYVInt32(text.size()), buffer.data(), WordBufferLength,
                                                           &wordLength, &position, SearchWords ? 1 : 0) == 0)
      RaiseModuleErrorMsg(ModuleHandle, u"CallWYVWordGenerator");
    CheckResultLength(meCallWordGenerator, wordLength, WordBufferLength);
    word = AnsiToUnicode(std::string_view(buffer.data(), size_t(wordLength)), codePage);
  }
  // A word that leaves the position where it was would be returned again
  // and again by every caller that walks the text.
  if (!word.empty() && position <= Position)
    ModuleError(FormatPlaceholders(SModuleStalledPosition, {ExportName(meCallWordGenerator)}));
  // A word found from position 4 gets here with a new position of 5 or more. An empty word is
  // accepted with any position.
  Position = position;
  Word = std::move(word);
}

void TWYVModule::CallGetParams(WYVNativeInt ModuleHandle, TWYVParamValues& ParamValues) {
  auto get = reinterpret_cast<TWYVModuleGetParams>(RequireEntry(meGetParams));
  // When the library has no parameters, ParamValues keeps what it held before the call.
  if (FetchParamData(ModuleHandle, meGetParams,
                     [&](void* Buf, WYVInt32* Len) { return get(ModuleHandle, Buf, Len) != 0; })) {
    // A list the module described badly is left empty, never half loaded.
    try {
      ParamValues.Load(ParamsStream());
    } catch (...) {
      ParamValues.RemoveAll();
      throw;
    }
  }
}

void TWYVModule::CallSetParams(WYVNativeInt ModuleHandle, TWYVParamValues& ParamValues) {
  // A library without the entry is reported before the shared stream is overwritten.
  auto set = reinterpret_cast<TWYVModuleSetParams>(RequireEntry(meSetParams));
  TWYVMemoryStream& stream = ParamsStream();
  stream.SetSize(0);
  ParamValues.Save(stream);
  void* data = stream.Size() > 0 ? stream.Memory() : nullptr;
  if (set(ModuleHandle, data, stream.Size()) == 0) RaiseModuleErrorMsg(ModuleHandle, u"SetWYVParams");
}

// Common path of the entries that answer one text, such as a list of names or a statement. Args
// holds at most two texts, in the order the export takes them, and a PostCreate of 0 or 1 adds the
// flag after them.
std::u16string TWYVModule::FetchText(WYVNativeInt ModuleHandle, TWYVModuleEntry Which,
                                     std::initializer_list<std::u16string_view> Args, int PostCreate) {
  void* fn = RequireEntry(Which);
  if (UnicodeCalls()) {
    // These copies add the terminating zero and outlive both calls that FetchResult makes through
    // the lambda.
    const std::vector<std::u16string> args(Args.begin(), Args.end());
    return FetchResult<char16_t>(ModuleHandle, Which, [&](char16_t* Buf, WYVInt32* Len) {
      return InvokeTextEntry<char16_t>(fn, ModuleHandle, args, PostCreate, Buf, Len) != 0;
    });
  }
  std::vector<std::string> args;
  // No collation is known here, so the names and the answer are converted with the default code
  // page.
  for (std::u16string_view arg : Args) args.push_back(UnicodeToAnsi(arg));
  return AnsiToUnicode(FetchResult<char>(ModuleHandle, Which, [&](char* Buf, WYVInt32* Len) {
    return InvokeTextEntry<char>(fn, ModuleHandle, args, PostCreate, Buf, Len) != 0;
  }));
}

// The names arrive as one comma separated text, which SetCommaText splits into the list. The other
// calls for names work the same way.
void TWYVModule::CallGetObjectNames(WYVNativeInt ModuleHandle, TWYVStringsList& ObjectNames) {
  ObjectNames.SetCommaText(FetchText(ModuleHandle, meGetObjectNames, {}));
}

void TWYVModule::CallGetCreateObjectStatement(WYVNativeInt ModuleHandle, std::u16string_view ObjectName,
                                              std::u16string_view ObjectType, bool PostCreate,
                                              std::u16string& CreateObjectStatement) {
  // The flag becomes 1 or 0, never a negative number, so InvokeTextEntry chooses the form with the
  // extra boolean in both cases.
  CreateObjectStatement = FetchText(ModuleHandle, meGetCreateObject, {ObjectName, ObjectType}, PostCreate ? 1 : 0);
}

void TWYVModule::CallGetTableNames(WYVNativeInt ModuleHandle, TWYVStringsList& TableNames) {
  TableNames.SetCommaText(FetchText(ModuleHandle, meGetTableNames, {}));
}

void TWYVModule::CallGetCreateTableStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                             std::u16string& CreateTableStatement) {
  CreateTableStatement = FetchText(ModuleHandle, meGetCreateTable, {TableName});
}

void TWYVModule::CallGetIndexNames(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                   TWYVStringsList& IndexNames) {
  IndexNames.SetCommaText(FetchText(ModuleHandle, meGetIndexNames, {TableName}));
}

void TWYVModule::CallGetCreateIndexStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                             std::u16string_view IndexName, std::u16string& CreateIndexStatement) {
  // The table comes before its index, and both are plain texts to the compiler, so swapping them
  // would go unnoticed until the library is called.
  CreateIndexStatement = FetchText(ModuleHandle, meGetCreateIndex, {TableName, IndexName});
}

void TWYVModule::CallGetTriggerNames(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                     TWYVStringsList& TriggerNames) {
  TriggerNames.SetCommaText(FetchText(ModuleHandle, meGetTriggerNames, {TableName}));
}

void TWYVModule::CallGetCreateTriggerStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                               std::u16string_view TriggerName,
                                               std::u16string& CreateTriggerStatement) {
  CreateTriggerStatement = FetchText(ModuleHandle, meGetCreateTrigger, {TableName, TriggerName});
}

void TWYVModule::CallGetViewNames(WYVNativeInt ModuleHandle, TWYVStringsList& ViewNames) {
  ViewNames.SetCommaText(FetchText(ModuleHandle, meGetViewNames, {}));
}

void TWYVModule::CallGetCreateViewStatement(WYVNativeInt ModuleHandle, std::u16string_view ViewName,
                                            std::u16string& CreateViewStatement) {
  CreateViewStatement = FetchText(ModuleHandle, meGetCreateView, {ViewName});
}

void TWYVModule::CallGetFunctionNames(WYVNativeInt ModuleHandle, TWYVStringsList& FunctionNames) {
  FunctionNames.SetCommaText(FetchText(ModuleHandle, meGetFunctionNames, {}));
}

void TWYVModule::CallGetCreateFunctionStatement(WYVNativeInt ModuleHandle, std::u16string_view FunctionName,
                                                std::u16string& CreateFunctionStatement) {
  CreateFunctionStatement = FetchText(ModuleHandle, meGetCreateFunction, {FunctionName});
}

void TWYVModule::CallGetProcedureNames(WYVNativeInt ModuleHandle, TWYVStringsList& ProcedureNames) {
  ProcedureNames.SetCommaText(FetchText(ModuleHandle, meGetProcedureNames, {}));
}

void TWYVModule::CallGetCreateProcedureStatement(WYVNativeInt ModuleHandle, std::u16string_view ProcedureName,
                                                 std::u16string& CreateProcedureStatement) {
  CreateProcedureStatement = FetchText(ModuleHandle, meGetCreateProcedure, {ProcedureName});
}

void TWYVModule::CallGetRowsToInsert(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                     int32_t& RowsToInsert) {
  void* fn = RequireEntry(meGetRowsToInsert);
  // The library sees the caller's current value and may change it; the caller's variable is
  // updated only after success.
  WYVInt32 rows = RowsToInsert;
  bool done;
  if (UnicodeCalls()) {
    const std::u16string name(TableName);
    done = reinterpret_cast<TWYVModuleGetRowsToInsertU>(fn)(ModuleHandle, name.c_str(), &rows) != 0;
  } else {
    const std::string name = UnicodeToAnsi(TableName);
    done = reinterpret_cast<TWYVModuleGetRowsToInsertA>(fn)(ModuleHandle, name.c_str(), &rows) != 0;
  }
  if (!done) RaiseModuleErrorMsg(ModuleHandle, u"GetWYVRowsToInsert");
  RowsToInsert = rows;
}

void TWYVModule::CallGetInsertStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                        std::u16string& InsertStatement) {
  InsertStatement = FetchText(ModuleHandle, meGetInsert, {TableName});
}

// --- Metadata object ----------------------------------------------------------------------

void TWYVModule::FindDependencies() {
  // The module does not know who uses it, so each list that may refer to modules is asked to add
  // it. Without a configuration there are no such lists and nothing happens.
  if (TWYVConfig* config = Config())
    for (TWYVConfigObject* list : config->ModuleReferrers()) list->AddDependency(this);
}

void TWYVModule::AlterReferences(std::u16string_view NewName) {
  // The lists are handed the module itself along with the new name, so they match by object and
  // not by the old name.
  if (TWYVConfig* config = Config())
    for (TWYVConfigObject* list : config->ModuleReferrers()) list->AlterReference(this, NewName);
}

void TWYVModule::DropReferences() {
  if (TWYVConfig* config = Config())
    for (TWYVConfigObject* list : config->ModuleReferrers()) list->DropReference(this);
}

// Two bytes for each UTF-16 unit of the path: a path of 10 units adds 20.
int64_t TWYVModule::GetMemorySize() { return TWYVLockableConfigObject::GetMemorySize() + 2 * int64_t(FPath.size()); }

void TWYVModule::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVLockableConfigObject::Assign(FromObject, CopyReferences);
  // Of the module's own data only the path is copied; the lock slot stays as it is. A source of
  // another class gives only what the base class copies.
  if (auto* from = dynamic_cast<TWYVModule*>(FromObject)) SetPath(from->FPath);
}

void TWYVModule::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  // Records of older versions end with the path. Load makes the same test, and the two must agree
  // or the fields that follow would be read from the wrong place.
  if (GetConfigVersion().Raw < WYV_ATTRIBUTES_VERSION_RAW) return;
  TWYVConfig* config = Config();
  // Saving can change the object: a module that has no slot yet is given one here and keeps it in
  // FLockSlot. This happens with CRCOnly as well.
  if (FLockSlot == 0 && config != nullptr && config->FixModuleLockSlot()) FLockSlot = config->GetNewModuleLockSlot();
  Stream.WriteInteger(FLockSlot);
}

void TWYVModule::Load(TWYVMemoryStream& Stream) {
  TWYVLockableConfigObject::Load(Stream);
  Stream.ReadString(FPath);
  if (GetConfigVersion().Raw < WYV_ATTRIBUTES_VERSION_RAW) return;
  // The slot is in every record of these versions; with FixModuleLockSlot
  // it is read past (so the next field stays in place) but not kept.
  const int32_t slot = Stream.ReadInteger();
  // A slot outside the file's module ranges would lay this module's bytes
  // over another object's.
  if (slot < 0 || slot > ConfigLockSlotCount)
    MetadataError(FormatPlaceholders(SInvalidLockSlot, {IntegerToString(slot)}));
  // The slot is stored only after the range test, which lets 0 through as well as
  // ConfigLockSlotCount itself. Without a configuration the slot read is kept.
  TWYVConfig* config = Config();
  if (config == nullptr || !config->FixModuleLockSlot()) FLockSlot = slot;
}

// For a module named geo the result is CREATE MODULE "geo", then PATH with the quoted path on the
// next line. Restricted keeps the PATH clause but empties its value, and DESCRIPTION is left out
// when nothing remains after trimming.
std::u16string TWYVModule::GetCreateSQL(bool, bool, bool Restricted) {
  std::u16string sql = u"CREATE MODULE " + QuoteText(FName, u'"') + u"\r\nPATH " +
                       QuoteText(Restricted ? std::u16string_view() : std::u16string_view(FPath), u'\'');
  const std::u16string description = TrimSQLText(Description());
  if (!description.empty()) sql += u"\r\nDESCRIPTION " + QuoteText(description, u'\'');
  return sql;
}

std::u16string TWYVModule::GetDropSQL(bool, bool) { return u"DROP MODULE " + QuoteText(FName, u'"'); }

// GetLockOffset and GetLockRange both work from FLockSlot, so a change of the slot moves the
// module's locks.
int32_t TWYVModule::GetLockOffset(TWYVLockType LockType) {
  return SlottedLockOffset(ModuleLockBase, FLockSlot, LockType);
}

int32_t TWYVModule::GetLockRange(TWYVLockType LockType) { return SlottedLockRange(FLockSlot, LockType); }

// --- TWYVModules --------------------------------------------------------------------------

const TWYVInfoTable* TWYVModules::GetInfoTable() { return &ModulesTable; }

// Looks ahead in the record for its name and puts the position back, so the record can afterwards
// be read in full from its start.
int32_t TWYVModules::FindMergeMember(TWYVMemoryStream& Stream, int32_t From) {
  const int32_t start = Stream.Position();
  // The integer in front of the name is read only to step over it; this has to match the order in
  // which the record begins.
  Stream.ReadInteger();
  std::u16string name;
  Stream.ReadString(name);
  Stream.Position(start);
  // Only members from From onwards are compared, ignoring case. With From 2 and five members, 2 to
  // 4 are tried; a negative From starts at 0, and one past the end finds nothing.
  for (int32_t k = std::max(From, 0); k < Count(); ++k)
    if (SameTextCaseInsensitive(Objects(k)->GetName(), name)) return k;
  return -1;
}

}  // namespace wyv
