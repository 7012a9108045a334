/*
 * Binds one filter type to a module and runs text through it. FilterText opens the module
 * reference when needed, makes the call through its handle and hands back the module's output. The
 * module's name, handle and resolved pointer all live in FModuleRef, so references, renames and
 * closing are passed to it, and the class itself keeps just the type string. The list finds a
 * filter by its type and closes the members' modules together.
 */
#include "engine/catalog/config/wyvtextfilter.h"

#include <array>

#include "engine/catalog/config/wyvmodule.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 6> TextFiltersColumns{InfoVarChar(u"Name", 40),
                                                           InfoClob(u"Description"),
                                                           InfoVarChar(u"Type", 15),
                                                           InfoVarChar(u"ModuleName", 255),
                                                           InfoClob(u"CreateSQL", true),
                                                           InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> TextFiltersIndexes{u"Name"};
constexpr TWYVInfoTable TextFiltersTable{u"TextFilters", TextFiltersColumns, TextFiltersIndexes};

}  // namespace

TWYVTextFilter::TWYVTextFilter(TWYVConfigObject* OwnerConfig)
    : TWYVConfigObject(OwnerConfig), FModuleRef(*this, mtTextFilter) {}

// An exception that leaves a destructor ends the program, so the quiet form of closing is used
// here instead of CloseModule.
TWYVTextFilter::~TWYVTextFilter() { FModuleRef.CloseQuietly(); }

void TWYVTextFilter::SetFilterType(std::u16string_view Value) {
  // A change of case alone is dropped: setting "HTML" over "html" keeps "html" and leaves the
  // modified flag as it was.
  if (SameTextCaseInsensitive(Value, FFilterType)) return;
  FFilterType = Value;
  SetModified(true);
}

void TWYVTextFilter::FilterText(int32_t Collation, std::u16string_view FilterType, std::u16string_view TextToFilter,
                                std::u16string& FilteredText) {
  // Opening comes first because the call below needs a valid handle; with a handle already open
  // this does nothing. The FilterType passed on is the caller's argument, not this object's own
  // FFilterType.
  OpenModule();
  TWYVModule* module = &FModuleRef.RequireModule();
  module->CallTextFilter(FModuleRef.Handle(), Collation, FilterType, TextToFilter);
  // Assigned only after the call has returned, so an error while opening or filtering leaves the
  // caller's string unchanged.
  FilteredText = module->Text();
}

void TWYVTextFilter::ResetReferences() {
  TWYVConfigObject::ResetReferences();
  FModuleRef.Reset();
}

void TWYVTextFilter::AddDependency(TWYVConfigObject* SourceObject) {
  if (FModuleRef.RefersTo(SourceObject)) SourceObject->RegisterDependent(this);
}

void TWYVTextFilter::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  if (FModuleRef.RefersTo(SourceObject)) FModuleRef.Rename(NewName);
}

int64_t TWYVTextFilter::GetMemorySize() {
  // Each char16_t takes two bytes: a type of 4 characters and a module name of 7 add 2 * 11 = 22.
  return TWYVConfigObject::GetMemorySize() + 2 * int64_t(FFilterType.size() + ModuleName().size());
}

void TWYVTextFilter::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConfigObject::Assign(FromObject, CopyReferences);
  // A source of another class gives only its base fields. The type is copied directly rather than
  // through SetFilterType, so a difference in case is taken over too.
  if (auto* from = dynamic_cast<TWYVTextFilter*>(FromObject)) {
    FFilterType = from->FFilterType;
    FModuleRef.SetModuleName(from->ModuleName());
  }
}

bool TWYVTextFilter::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVTextFilter*>(ObjectToCompare);
  return other != nullptr && TWYVConfigObject::Compare(other, CompareID) && other->FFilterType == FFilterType &&
         SameTextCaseInsensitive(other->ModuleName(), ModuleName());
}

void TWYVTextFilter::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FFilterType);
  Stream.WriteString(ModuleName());
}

void TWYVTextFilter::Load(TWYVMemoryStream& Stream) {
  TWYVConfigObject::Load(Stream);
  // The fields carry no tags, so they must be read in exactly the order in which Save writes them:
  // type, then module name.
  Stream.ReadString(FFilterType);
  FModuleRef.SetModuleName(Stream.ReadString());
}

std::u16string TWYVTextFilter::GetCreateSQL(bool, bool, bool) {
  std::u16string sql = u"CREATE TEXT FILTER " + QuoteText(FName, u'"') + u"\r\nTYPE " +
                       QuoteText(FFilterType, u'\'') + u"\r\nMODULE " + QuoteText(FModuleRef.RequireModule().GetName(), u'"');
  // The text is trimmed before the test, so a description that trims to nothing adds no
  // DESCRIPTION clause.
  const std::u16string description = TrimSQLText(Description());
  if (!description.empty()) sql += u"\r\nDESCRIPTION " + QuoteText(description, u'\'');
  return sql;
}

std::u16string TWYVTextFilter::GetDropSQL(bool, bool) { return u"DROP TEXT FILTER " + QuoteText(FName, u'"'); }

TWYVTextFilter* TWYVTextFilters::FindByType(std::u16string_view SearchType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameTextCaseInsensitive(GetTextFilter(i)->FilterType(), SearchType)) return GetTextFilter(i);
  return nullptr;
}

void TWYVTextFilters::CloseModules() { CloseModulesOf<TWYVTextFilter>(*this); }

// The table is a constant with static storage: the pointer stays valid for the whole run and the
// caller must not free it.
const TWYVInfoTable* TWYVTextFilters::GetInfoTable() { return &TextFiltersTable; }

}  // namespace wyv
