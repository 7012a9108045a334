/*
 * Splits text into index words, either with the built-in extraction or through a loaded module,
 * and describes the list of such generators to the information tables. Module access goes through
 * FModuleRef, which carries the module name, the resolved module and the open handle; only the
 * name is copied, compared and stored. A change to a generator is passed on to the lists that the
 * configuration names as its referrers, while a change to a module arrives through AddDependency
 * and AlterReference.
 */
#include "engine/catalog/config/wyvwordgenerator.h"

#include <array>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvwords.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 5> WordGeneratorsColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description"),
                                                              InfoVarChar(u"ModuleName", 255),
                                                              InfoClob(u"CreateSQL", true),
                                                              InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> WordGeneratorsIndexes{u"Name"};
constexpr TWYVInfoTable WordGeneratorsTable{u"WordGenerators", WordGeneratorsColumns, WordGeneratorsIndexes};

}  // namespace

TWYVWordGenerator::TWYVWordGenerator(TWYVConfigObject* OwnerConfig)
    : TWYVConfigObject(OwnerConfig), FModuleRef(*this, mtWordGenerator) {}

// A destructor must not let an exception out, since that would end the process, so the closing
// form that swallows errors is used here instead of CloseModule.
TWYVWordGenerator::~TWYVWordGenerator() { FModuleRef.CloseQuietly(); }

void TWYVWordGenerator::GetNextTextIndexWord(int32_t Collation, std::u16string_view Text, int32_t& Position,
                                             std::u16string& Word, bool SearchWords) {
  if (ModuleName().empty()) {
    ExtractNextWord(Collation, Text, Position, Word, SearchWords);
    return;
  }
  // Opening must come before the call, which passes the handle. After the first word it returns at
  // once, because the handle stays open.
  OpenModule();
  FModuleRef.RequireModule().CallWordGenerator(FModuleRef.Handle(), Collation, Text, Position, Word, SearchWords);
}

void TWYVWordGenerator::ResetReferences() {
  TWYVConfigObject::ResetReferences();
  FModuleRef.Reset();
}

void TWYVWordGenerator::FindDependencies() {
  // Without a configuration there are no referrers to reach, so this method and the two after it
  // then do nothing.
  if (TWYVConfig* config = Config())
    for (TWYVConfigObject* list : config->WordGeneratorReferrers()) list->AddDependency(this);
}

void TWYVWordGenerator::AlterReferences(std::u16string_view NewName) {
  if (TWYVConfig* config = Config())
    for (TWYVConfigObject* list : config->WordGeneratorReferrers()) list->AlterReference(this, NewName);
}

void TWYVWordGenerator::DropReferences() {
  if (TWYVConfig* config = Config())
    for (TWYVConfigObject* list : config->WordGeneratorReferrers()) list->DropReference(this);
}

void TWYVWordGenerator::AddDependency(TWYVConfigObject* SourceObject) {
  if (FModuleRef.RefersTo(SourceObject)) SourceObject->RegisterDependent(this);
}

void TWYVWordGenerator::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  if (FModuleRef.RefersTo(SourceObject)) FModuleRef.Rename(NewName);
}

int64_t TWYVWordGenerator::GetMemorySize() {
  // A UTF-16 unit takes two bytes, so a module name of 10 units adds 20.
  return TWYVConfigObject::GetMemorySize() + 2 * int64_t(ModuleName().size());
}

void TWYVWordGenerator::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVWordGenerator*>(FromObject)) FModuleRef.SetModuleName(from->ModuleName());
}

bool TWYVWordGenerator::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVWordGenerator*>(ObjectToCompare);
  return other != nullptr && TWYVConfigObject::Compare(other, CompareID) &&
         SameTextCaseInsensitive(other->ModuleName(), ModuleName());
}

void TWYVWordGenerator::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConfigObject::Save(Stream, CRCOnly);
  // The name follows the base record in both modes. Load reads in the same order, so a new field
  // has to be placed alike in both.
  Stream.WriteString(ModuleName());
}

void TWYVWordGenerator::Load(TWYVMemoryStream& Stream) {
  TWYVConfigObject::Load(Stream);
  FModuleRef.SetModuleName(Stream.ReadString());
}

std::u16string TWYVWordGenerator::GetCreateSQL(bool, bool, bool) {
  // Returning here also keeps RequireModule from being asked for a module that was never named.
  if (ModuleName().empty()) return {};
  std::u16string sql = u"CREATE WORD GENERATOR " + QuoteText(FName, u'"') + u"\r\nMODULE " +
                       QuoteText(FModuleRef.RequireModule().GetName(), u'"');
  const std::u16string description = TrimSQLText(Description());
  if (!description.empty()) sql += u"\r\nDESCRIPTION " + QuoteText(description, u'\'');
  return sql;
}

std::u16string TWYVWordGenerator::GetDropSQL(bool, bool) {
  return u"DROP WORD GENERATOR " + QuoteText(FName, u'"');
}

const TWYVInfoTable* TWYVWordGenerators::GetInfoTable() { return &WordGeneratorsTable; }

}  // namespace wyv
