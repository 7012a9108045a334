/*
 * Implements an index of a table or view and the list that holds it: key definition, SQL text,
 * stored record, dependency tracking and the choice of an index for a query token. The owning
 * constraint, filter type column and word generator are kept as IDs or a name; the pointers beside
 * them are a cache that the getters fill and ResetReferences empties. Index type and word length
 * feed the index columns' sizes, so the setters and Load recalculate these after a change.
 * Validate checks the limits and gives a text index without a word generator the configured
 * default. The list's searches walk the indexes in order and answer a position or -1.
 */
#include "engine/catalog/schema/wyvindex.h"

#include <limits>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

namespace {

constexpr TWYVInfoColumn IndexesColumns[] = {
    InfoVarChar(u"TableName", 40),       InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),            InfoVarChar(u"Type", 15),
    InfoVarChar(u"OwnerConstraint", 40), InfoColumn(u"IndexedWordLength", tcInteger),
    InfoVarChar(u"FilterTypeColumn", 40), InfoVarChar(u"WordGenerator", 40),
    InfoClob(u"CreateSQL", true),        InfoClob(u"DropSQL", true),
};
// Each name here repeats a column name from IndexesColumns above, so a column renamed there has to
// be renamed here too.
constexpr std::u16string_view IndexesIndexes[] = {u"TableName", u"Name", u"Type"};
constexpr TWYVInfoTable IndexesTable{u"Indexes", IndexesColumns, IndexesIndexes};


}  // namespace

// --- Construction and owners -------------------------------------------------------

TWYVIndex::TWYVIndex(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVCatalogObject(OwnerConfig, OwnerCatalog),
      FIndexColumns(std::make_unique<TWYVIndexColumns>(OwnerConfig, OwnerCatalog)) {
  // Gives the column list its way back to this index; the list is created before the constructor
  // body runs, so the link can't be passed any earlier.
  FIndexColumns->SetParent(this);
}

TWYVIndex::~TWYVIndex() = default;

// Null both for an index without a parent and for one whose parent is not an index list, so
// callers must test the result.
TWYVIndexes* TWYVIndex::OwnerList() const { return dynamic_cast<TWYVIndexes*>(FParent); }

TWYVTableDefinitionOwner* TWYVIndex::OwnerTable() const { return tabledefinition::OwnerOf(FParent); }

Currency TWYVIndex::RecordVersion() { return tabledefinition::RecordVersion(FCatalog, FParent); }

// The raw value is the version times 10000: 2.03 is 20300. A catalog at 20300 or above stores the
// generator's name, one at 20200 its ID. Save, Load, GetWordGenerator, SetWordGenerator and
// Validate all ask here, so that they agree on which of the two fields counts.
bool TWYVIndex::NamesGeneratorByName() { return RecordVersion().Raw >= WYV_INDEX_GENERATOR_NAME_VERSION_RAW; }

int32_t TWYVIndex::GetConfigCharacterSet() {
  // An index inside a list takes the character set of that list's catalog; the base answer serves
  // an index that stands outside one.
  if (auto* list = dynamic_cast<TWYVCatalogObjects*>(FParent)) return list->CatalogCharacterSet();
  return TWYVCatalogObject::GetConfigCharacterSet();
}

int32_t TWYVIndex::KeyCharacterSet() { return FIndexColumns->CatalogCharacterSet(); }

// --- Properties -------------------------------------------------------------------

void TWYVIndex::SetIndexType(int32_t Value) {
  if (Value == FIndexType) return;
  FIndexType = Value;
  // The sizes depend on the index type, so they are recalculated once the new type is in place.
  // The same order holds in SetTextWordLength.
  FIndexColumns->CalculateSizes();
  MarkModified();
}

void TWYVIndex::SetTextWordLength(int32_t Value) {
  if (Value == FTextWordLength) return;
  FTextWordLength = Value;
  FIndexColumns->CalculateSizes();
  MarkModified();
}

TWYVConstraint* TWYVIndex::GetOwnerConstraint() {
  if (FOwnerConstraint != nullptr) return FOwnerConstraint;
  TWYVTableDefinitionOwner* table = OwnerTable();
  if (table == nullptr || !table->IsBaseTable() || table->DefinitionConstraints() == nullptr) return nullptr;
  // The second argument asks for an error when the ID is not found. It is off during maintenance,
  // when the constraint may be absent for a while; the result is then null and, as null is not
  // taken as a cached value, the next call searches again.
  FOwnerConstraint = static_cast<TWYVConstraint*>(
      table->DefinitionConstraints()->FindByID(FOwnerConstraintID, !table->InMaintenance()));
  return FOwnerConstraint;
}

void TWYVIndex::SetOwnerConstraint(TWYVConstraint* Value) {
  // The pointer is replaced before the IDs are compared: another object with the same ID refreshes
  // the cache without marking the index modified, because what is stored stays the same.
  FOwnerConstraint = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FOwnerConstraintID) return;
  FOwnerConstraintID = id;
  MarkModified();
}

TWYVColumn* TWYVIndex::GetTextFilterTypeColumn() {
  // ID 0 means no filter type column and is answered before the list is touched, so an index
  // without an owning list can still be asked.
  if (FTextFilterTypeColumnID == 0) return nullptr;
  if (FTextFilterTypeColumn != nullptr) return FTextFilterTypeColumn;
  TWYVIndexes* list = OwnerList();
  TWYVColumns* columns = list != nullptr ? list->GetColumns() : nullptr;
  if (columns == nullptr) MetadataError(u"The index has no table columns");
  FTextFilterTypeColumn = static_cast<TWYVColumn*>(columns->FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

void TWYVIndex::SetTextFilterTypeColumn(TWYVColumn* Value) {
  FTextFilterTypeColumn = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FTextFilterTypeColumnID) return;
  FTextFilterTypeColumnID = id;
  MarkModified();
}

TWYVWordGenerator* TWYVIndex::GetWordGenerator() {
  if (FWordGenerator != nullptr) return FWordGenerator;
  TWYVConfig* config = Config();
  if (config == nullptr) return nullptr;
  if (TWYVWordGenerators* generators = config->WordGenerators()) {
    if (NamesGeneratorByName()) {
      // An empty name, or ID 0 in the branch below, means no generator was chosen, and the search
      // is skipped in favour of the default.
      if (!FWordGeneratorName.empty())
        FWordGenerator = static_cast<TWYVWordGenerator*>(generators->FindByName(FWordGeneratorName, false));
    } else if (FWordGeneratorID != 0) {
      FWordGenerator = static_cast<TWYVWordGenerator*>(generators->FindByID(FWordGeneratorID, false));
    }
  }
  // Also reached when the stored name or ID matches no generator. The default is then cached and
  // used, but the stored name or ID stays as it was, so a later ResetReferences lets the search
  // find the chosen generator again.
  if (FWordGenerator == nullptr) FWordGenerator = config->DefaultWordGenerator();
  return FWordGenerator;
}

void TWYVIndex::SetWordGenerator(TWYVWordGenerator* Value) {
  FWordGenerator = Value;
  if (Value == nullptr) {
    if (FWordGeneratorName.empty()) return;
    FWordGeneratorName.clear();
    MarkModified();
    return;
  }
  if (NamesGeneratorByName()) {
    // The second test keeps an empty stored name from counting as equal, so a first generator is
    // stored in every case. A name that differs in case alone is not a change.
    if (SameTextCaseInsensitive(Value->GetName(), FWordGeneratorName) && !FWordGeneratorName.empty()) return;
    FWordGeneratorName = Value->GetName();
  } else {
    if (Value->ID() == FWordGeneratorID) return;
    FWordGeneratorID = Value->ID();
  }
  MarkModified();
}

bool TWYVIndex::ResultSetIndex() {
  const std::u16string name = GetName();
  // The hidden flag has to be set as well: a visible index that happens to carry one of these
  // names is an ordinary index.
  return FHidden && (SameTextCaseInsensitive(name, u"__OrderBy") || SameTextCaseInsensitive(name, u"__Distinct") ||
                     SameTextCaseInsensitive(name, u"__GroupBy"));
}

// --- Text -----------------------------------------------------------------------------

int32_t TWYVIndex::FirstColumnCollation() {
  // Text functions work under one collation even when the index has several columns: that of the
  // first. Collation 0 stands in while there are no columns.
  return FIndexColumns->Count() > 0 ? FIndexColumns->GetIndexColumn(0)->Collation() : 0;
}

std::u16string TWYVIndex::FilterText(std::u16string_view FilterType, std::u16string_view TextToFilter) {
  TWYVConfig* config = Config();
  TWYVTextFilter* filter =
      config != nullptr && config->TextFilters() != nullptr ? config->TextFilters()->FindByType(FilterType) : nullptr;
  if (filter == nullptr) return std::u16string(TextToFilter);
  std::u16string filtered;
  filter->FilterText(FirstColumnCollation(), FilterType, TextToFilter, filtered);
  return filtered;
}

std::unique_ptr<TWYVWordList> TWYVIndex::BuildWordList(std::u16string_view Value, bool SearchWords) {
  const int32_t collation = FirstColumnCollation();
  // The list gets the same collation that the words are cut under, so both steps treat characters
  // alike.
  auto words = std::make_unique<TWYVWordList>(collation);
  TWYVWordGenerator* generator = GetWordGenerator();
  // The built-in rules also serve a generator that names no module, since there is nothing to call
  // for it.
  const bool builtIn = generator == nullptr || generator->SystemObject() || generator->ModuleName().empty();
  // A negative length would turn into a huge size_t, so it is brought to 0 first.
  const size_t wordLength = size_t(FTextWordLength > 0 ? FTextWordLength : 0);
  int32_t position = 1;
  std::u16string word;
  for (;;) {
    if (builtIn)
      ExtractNextWord(collation, Value, position, word, SearchWords);
    else
      generator->GetNextTextIndexWord(collation, Value, position, word, SearchWords);
    // An empty word is the sole way out of this loop, so an extractor has to move position forward
    // and return an empty word at the end of the text. The test comes before the cut below, so a
    // word shortened to nothing doesn't end the loop.
    if (word.empty()) break;
    // The cut counts UTF-16 units. With length 5, "catalog" is kept as "catal", so a stored word
    // and a searched word match when both are cut to the same length.
    if (word.size() > wordLength) word.resize(wordLength);
    words->Add(word);
  }
  return words;
}

// --- Alter state and collations ------------------------------------------------------------

TWYVAlterStates TWYVIndex::GetAlterState(TWYVIndex* OldIndex) {
  // Set even if nothing differs: being asked for the alter state is what marks the index as
  // altered.
  FAltered = true;
  TWYVAlterStates states{asIndexAltered};
  // Without an old index there is nothing to compare with, so a rebuild is asked for. The columns
  // are compared with their IDs, because stored keys depend on the exact source columns.
  if (OldIndex == nullptr || !FIndexColumns->Compare(OldIndex->FIndexColumns.get(), true))
    states.Include(asRebuildIndex);
  // These settings decide which words a row puts in the index, so a change to one of them makes
  // the stored words out of date. Generator ID and name are both compared, which covers either
  // catalog version. For the other index types they are ignored.
  if (OldIndex != nullptr && FIndexType == WYV_INDEX_TEXT &&
      (FTextWordLength != OldIndex->FTextWordLength ||
       FTextFilterTypeColumnID != OldIndex->FTextFilterTypeColumnID ||
       FWordGeneratorID != OldIndex->FWordGeneratorID ||
       !SameTextCaseInsensitive(FWordGeneratorName, OldIndex->FWordGeneratorName)))
    states.Include(asRebuildIndex);
  return states;
}

void TWYVIndex::ResetCollation(TWYVColumn& Column) {
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i) FIndexColumns->GetIndexColumn(i)->ResetCollation(Column);
}

// --- SQL text ---------------------------------------------------------------------------------

std::u16string TWYVIndex::FilterTypeColumnName() {
  // The ID is tested first, so an index without a filter type column gives an empty name without a
  // look-up.
  TWYVColumn* column = FTextFilterTypeColumnID != 0 ? GetTextFilterTypeColumn() : nullptr;
  return column != nullptr ? column->GetName() : std::u16string();
}

std::u16string TWYVIndex::WordGeneratorSQLName() {
  TWYVWordGenerator* generator = GetWordGenerator();
  return generator != nullptr ? generator->GetName() : std::u16string();
}

std::u16string TWYVIndex::GetDefinitionSQL(bool IncludeDescription) {
  const bool text = FIndexType == WYV_INDEX_TEXT;
  std::u16string sql = text ? u"TEXT INDEX " : u"INDEX ";
  sql += QuoteName(GetName()) + u" ON " + QuoteName(tabledefinition::OwnerName(OwnerTable())) + u" (" +
         FIndexColumns->GetCreateSQL() + u")";
  // Leaves before the text index clauses too, not just the description. BuildAlterSQL relies on
  // this: it takes the bare definition and appends the clauses that changed, while GetCreateSQL
  // takes them all.
  if (!IncludeDescription) return sql;
  // A description that is blank once trimmed gets no clause.
  if (!TrimSQLText(Description()).empty()) sql += u"\r\nDESCRIPTION " + QuoteString(Description());
  if (text) {
    sql += u"\r\nINDEXED WORD LENGTH " + IntegerToString(FTextWordLength);
    if (FTextFilterTypeColumnID != 0) sql += u"\r\nFILTER TYPE COLUMN " + QuoteName(FilterTypeColumnName());
    sql += u"\r\nWORD GENERATOR " + QuoteName(WordGeneratorSQLName());
  }
  return sql;
}

std::u16string TWYVIndex::GetCreateSQL(bool, bool, bool) {
  if (FIndexType != WYV_INDEX_PLAIN && FIndexType != WYV_INDEX_TEXT) return {};
  return u"CREATE " + GetDefinitionSQL(true);
}

std::u16string TWYVIndex::GetDropSQL(bool, bool) {
  return u"DROP INDEX " + QuoteName(GetName()) + u" FROM " + QuoteName(tabledefinition::OwnerName(OwnerTable()));
}

// This index is the old state and NewIndex the wanted one. Going from word length 30 to 50 adds a
// single line, INDEXED WORD LENGTH 50; settings that are equal add nothing.
std::u16string TWYVIndex::GetAlterClausesSQL(TWYVIndex& NewIndex) {
  std::u16string sql;
  if (Description() != NewIndex.Description()) sql += u"\r\nDESCRIPTION " + QuoteString(NewIndex.Description());
  if (NewIndex.FIndexType != WYV_INDEX_TEXT) return sql;
  if (FTextWordLength != NewIndex.FTextWordLength)
    sql += u"\r\nINDEXED WORD LENGTH " + IntegerToString(NewIndex.FTextWordLength);
  // Filter type column and generator are compared by name, as the text names them; an ID can
  // differ between two databases for the same object.
  if (!SameTextCaseInsensitive(FilterTypeColumnName(), NewIndex.FilterTypeColumnName()))
    sql += u"\r\nFILTER TYPE COLUMN " + QuoteName(NewIndex.FilterTypeColumnName());
  if (!SameTextCaseInsensitive(WordGeneratorSQLName(), NewIndex.WordGeneratorSQLName()))
    sql += u"\r\nWORD GENERATOR " + QuoteName(NewIndex.WordGeneratorSQLName());
  return sql;
}

void TWYVIndex::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t) {
  // Cleared first, so that an unknown difference type or an unchanged index leaves an empty text
  // and not that of an earlier call.
  FAlterSQL.clear();
  switch (DifferenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL();
      break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVIndex*>(OtherObject);
      // Compared without IDs: two indexes that differ in nothing but their IDs need no ALTER.
      if (other == nullptr || Compare(other, false)) break;
      // The definition comes from the other index, the state to reach, so the statement carries
      // its columns; the clauses are the differences from this index to that one.
      FAlterSQL = u"ALTER " + other->GetDefinitionSQL(false) + GetAlterClausesSQL(*other);
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL();
      break;
    default:
      break;
  }
}

// --- Errors -------------------------------------------------------------------------------------

void TWYVIndex::MinWordLengthError() {
  MetadataError(FormatPlaceholders(SIndexMinWordLength, {IntegerToString(WYV_TEXT_WORD_LENGTH_MIN)}));
  // MetadataError raises, so control doesn't get here; the marker lets the function keep its
  // noreturn promise. An override must not return either, since Validate goes on as if the length
  // were in range.
  __builtin_unreachable();
}

void TWYVIndex::MaxWordLengthError() {
  MetadataError(FormatPlaceholders(SIndexMaxWordLength, {IntegerToString(WYV_TEXT_WORD_LENGTH_MAX)}));
  __builtin_unreachable();
}

void TWYVIndex::FilterTypeColumnError() {
  MetadataError(SIndexFilterTypeColumn);
  __builtin_unreachable();
}

void TWYVIndex::CheckSystemObject() {
  TWYVCatalogObject::CheckSystemObject();
  // An index made by a constraint is refused in the same way as a system object, as it is to be
  // changed through its constraint.
  if (FOwnerConstraintID != 0) SystemObjectError();
}

// --- Flags, references and dependencies --------------------------------------------------------

void TWYVIndex::SetHidden(bool Value) {
  if (Value == FHidden) return;
  FHidden = Value;
  MarkModified();
}

void TWYVIndex::SetSystemObject(bool Value) {
  TWYVCatalogObject::SetSystemObject(Value);
  // The flag is passed on so that the columns keep the same state as their index; the two
  // temporary flags below do likewise.
  FIndexColumns->SetSystemObject(Value);
}

void TWYVIndex::SetTemporary(bool Value) {
  TWYVCatalogObject::SetTemporary(Value);
  FIndexColumns->SetTemporary(Value);
}

void TWYVIndex::SetTemporaryForSession(bool Value) {
  TWYVCatalogObject::SetTemporaryForSession(Value);
  FIndexColumns->SetTemporaryForSession(Value);
}

// Drops the cached pointers but keeps the IDs and the name, so the next getter searches again.
// Needed whenever the objects behind the pointers may have been replaced or freed.
void TWYVIndex::ResetReferences() {
  TWYVCatalogObject::ResetReferences();
  FOwnerConstraint = nullptr;
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
}

void TWYVIndex::Reset() {
  TWYVCatalogObject::Reset();
  FIndexColumns->Reset();
}

void TWYVIndex::FindDependencies() {
  if (FCatalog == nullptr) return;
  for (TWYVConfigObject* table : FCatalog->GetDefaultSchemaVirtualTables()) table->AddDependency(this);
}

TWYVConfigObject* TWYVIndex::GetDependencyParentObject() {
  TWYVTableDefinitionOwner* table = OwnerTable();
  return table != nullptr ? table->DefinitionObject() : nullptr;
}

void TWYVIndex::AddDependency(TWYVConfigObject* SourceObject) {
  // Indexes of types 1 to 3 register nothing here, as they belong to their constraint.
  if (SourceObject == nullptr || (FIndexType != WYV_INDEX_PLAIN && FIndexType != WYV_INDEX_TEXT)) return;
  FIndexColumns->AddDependency(SourceObject);
  if (FIndexType != WYV_INDEX_TEXT) return;
  if (dynamic_cast<TWYVColumn*>(SourceObject) != nullptr) {
    // A column is matched by ID and a word generator by name, the forms in which the index stores
    // them. The column list has already registered its own use of the source above.
    if (FTextFilterTypeColumnID != 0 && SourceObject->ID() == FTextFilterTypeColumnID)
      SourceObject->RegisterDependent(this);
  } else if (dynamic_cast<TWYVWordGenerator*>(SourceObject) != nullptr) {
    if (!FWordGeneratorName.empty() && SameTextCaseInsensitive(SourceObject->GetName(), FWordGeneratorName))
      SourceObject->RegisterDependent(this);
  }
}

void TWYVIndex::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  if (SourceObject == nullptr) return;
  // The key columns are renumbered for all index types; the filter type column below matters to a
  // text index alone.
  FIndexColumns->AlterReferenceID(SourceObject, NewID);
  // The comparison needs the source's old ID, so this has to run before the source itself takes
  // NewID.
  if (FIndexType == WYV_INDEX_TEXT && dynamic_cast<TWYVColumn*>(SourceObject) != nullptr &&
      FTextFilterTypeColumnID != 0 && SourceObject->ID() == FTextFilterTypeColumnID) {
    FTextFilterTypeColumnID = NewID;
    // The next use looks the column up under its new ID.
    FTextFilterTypeColumn = nullptr;
    MarkModified();
  }
}

void TWYVIndex::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  if (FIndexType != WYV_INDEX_TEXT || dynamic_cast<TWYVWordGenerator*>(SourceObject) == nullptr) return;
  // Compares with the generator's present name, so the call has to come before the generator is
  // renamed. The cached pointer can stay, since it is the same object under a new name.
  if (FWordGeneratorName.empty() || !SameTextCaseInsensitive(SourceObject->GetName(), FWordGeneratorName)) return;
  FWordGeneratorName = NewName;
  MarkModified();
}

void TWYVIndex::DropReference(TWYVConfigObject* SourceObject) {
  if (FIndexType != WYV_INDEX_TEXT || dynamic_cast<TWYVWordGenerator*>(SourceObject) == nullptr) return;
  if (FWordGeneratorName.empty() || !SameTextCaseInsensitive(SourceObject->GetName(), FWordGeneratorName)) return;
  FWordGeneratorName.clear();
  // Without this the cache would still point at the dropped generator. With the name empty,
  // GetWordGenerator then falls back to the configuration's default.
  FWordGenerator = nullptr;
  MarkModified();
}

void TWYVIndex::AddToSelection(TWYVSelectionTarget& Selection) {
  if (FOwnerConstraintID == 0) TWYVCatalogObject::AddToSelection(Selection);
}

int64_t TWYVIndex::GetMemorySize() {
  // The base size already covers the base part of the object, so just the difference is added.
  // Text counts two bytes a character: a generator name of 7 characters adds 14. The column list
  // reports its own size.
  return TWYVCatalogObject::GetMemorySize() + int64_t(sizeof(TWYVIndex) - sizeof(TWYVCatalogObject)) +
         2 * int64_t(FWordGeneratorName.size() + FAlterSQL.size()) + FIndexColumns->GetMemorySize();
}

int64_t TWYVIndex::GetMemoryCount() { return 1 + FIndexColumns->GetMemoryCount(); }

// --- Assign, Compare, stored form, validation -----------------------------------------------------

void TWYVIndex::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVIndex*>(FromObject);
  // The base part is copied before this test, so a source of another type gives that part and
  // nothing more. Assigning an index to itself stops here.
  if (from == nullptr || from == this) return;
  FIndexType = from->FIndexType;
  FOwnerConstraintID = from->FOwnerConstraintID;
  FTextWordLength = from->FTextWordLength;
  FTextFilterTypeColumnID = from->FTextFilterTypeColumnID;
  FWordGeneratorID = from->FWordGeneratorID;
  FWordGeneratorName = from->FWordGeneratorName;
  FIndexColumns->Assign(from->FIndexColumns.get(), CopyReferences);
  // The source may belong to another catalog, so its cached pointers are not taken over; the
  // copied IDs and name are resolved again on this side.
  ResetReferences();
}

bool TWYVIndex::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVIndex*>(ObjectToCompare);
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  if (FIndexType != other->FIndexType || !FIndexColumns->Compare(other->FIndexColumns.get(), CompareID)) return false;
  // The constraint's ID counts in an exact comparison alone; otherwise a constraint numbered
  // differently in another database would make equal indexes differ.
  if (CompareID && FOwnerConstraintID != other->FOwnerConstraintID) return false;
  if (FTextWordLength != other->FTextWordLength || FTextFilterTypeColumnID != other->FTextFilterTypeColumnID)
    return false;
  // The same ID can stand for differently named columns in two tables, so a comparison without IDs
  // checks the names too. By now both IDs are known to be equal.
  if (!CompareID && FTextFilterTypeColumnID != 0 && other->FTextFilterTypeColumnID != 0 &&
      !SameTextCaseInsensitive(FilterTypeColumnName(), other->FilterTypeColumnName()))
    return false;
  if (CompareID && FWordGeneratorID != other->FWordGeneratorID) return false;
  return SameTextCaseInsensitive(FWordGeneratorName, other->FWordGeneratorName);
}

// The field order is the stored format and must match Load step by step. The CRC form leaves out
// the constraint ID, filter type column and generator, so a change in these doesn't alter the
// checksum, and that form can't be read back by Load.
void TWYVIndex::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FIndexType);
  FIndexColumns->Save(Stream, CRCOnly);
  if (FIndexType >= WYV_INDEX_PRIMARY_KEY && FIndexType <= WYV_INDEX_UNIQUE && !CRCOnly)
    Stream.WriteInteger(FOwnerConstraintID);
  if (FIndexType != WYV_INDEX_TEXT) return;
  Stream.WriteInteger(FTextWordLength);
  if (CRCOnly) return;
  Stream.WriteInteger(FTextFilterTypeColumnID);
  if (NamesGeneratorByName())
    Stream.WriteString(FWordGeneratorName);
  else
    Stream.WriteInteger(FWordGeneratorID);
}

void TWYVIndex::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  FIndexType = Stream.ReadInteger();
  FIndexColumns->Load(Stream);
  // Fields that the record of this type does not hold are put back to their defaults, so an object
  // loaded a second time keeps nothing of its earlier content.
  FOwnerConstraintID = 0;
  if (FIndexType >= WYV_INDEX_PRIMARY_KEY && FIndexType <= WYV_INDEX_UNIQUE) FOwnerConstraintID = Stream.ReadInteger();
  FTextWordLength = WYV_TEXT_WORD_LENGTH_DEFAULT;
  FTextFilterTypeColumnID = 0;
  FWordGeneratorID = 0;
  FWordGeneratorName.clear();
  if (FIndexType == WYV_INDEX_TEXT) {
    FTextWordLength = Stream.ReadInteger();
    FTextFilterTypeColumnID = Stream.ReadInteger();
    if (NamesGeneratorByName())
      Stream.ReadString(FWordGeneratorName);
    else
      FWordGeneratorID = Stream.ReadInteger();
  }
  // Not part of the record but derived from the type: true for type 1, false for the unique type 3
  // as well. Validate derives it in the same way.
  FUniqueKeys = FIndexType == WYV_INDEX_PRIMARY_KEY;
  ResetReferences();
  // The fields above were written without their setters, so the sizes are brought up to date here,
  // after the type, columns and word length are all known.
  FIndexColumns->CalculateSizes();
}

void TWYVIndex::Validate() {
  TWYVCatalogObject::Validate();
  FIndexColumns->Validate();
  TWYVTableDefinitionOwner* table = OwnerTable();
  // The page must hold what the index columns ask for: a table with 4096-byte index pages refuses
  // an index that needs 8192. A view has no index pages of its own to check.
  if (table != nullptr && table->IsBaseTable() && table->IndexPageSize() < FIndexColumns->RequiredPageSize())
    MetadataError(FormatPlaceholders(SIndexPageSize, {IntegerToString(FIndexColumns->RequiredPageSize())}));
  FUniqueKeys = FIndexType == WYV_INDEX_PRIMARY_KEY;
  if (FIndexType != WYV_INDEX_TEXT) return;
  // Both limits are accepted: 1 and 1024 pass, 0 and 1025 raise an error.
  if (FTextWordLength < WYV_TEXT_WORD_LENGTH_MIN) MinWordLengthError();
  if (FTextWordLength > WYV_TEXT_WORD_LENGTH_MAX) MaxWordLengthError();
  if (TWYVColumn* column = GetTextFilterTypeColumn(); column != nullptr && column->DataType() != tcCharacter)
    FilterTypeColumnError();
  // Looks at the field that this catalog version stores, because the other one is normally empty
  // or 0.
  const bool unset = NamesGeneratorByName() ? FWordGeneratorName.empty() : FWordGeneratorID == 0;
  if (unset) {
    TWYVConfig* config = Config();
    if (config != nullptr && config->DefaultWordGenerator() != nullptr)
      SetWordGenerator(config->DefaultWordGenerator());
  }
}

// --- TWYVIndexes ---------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVIndexes::CreateObject() { return std::make_unique<TWYVIndex>(FConfig, FCatalog); }

// The table has static storage, so the pointer stays good after the call.
const TWYVInfoTable* TWYVIndexes::GetInfoTable() { return &IndexesTable; }

TWYVColumns* TWYVIndexes::GetColumns() {
  TWYVTableDefinitionOwner* owner = tabledefinition::OwnerOf(this);
  return owner != nullptr ? owner->DefinitionColumns() : nullptr;
}

namespace {

// The name a reference goes by in an index look-up: its origin name when
// it has one.
const std::u16string& ReferenceName(TWYVExprToken& Reference) {
  return Reference.OriginName().empty() ? Reference.Name() : Reference.OriginName();
}

// Key column Column of an index serves Reference: the same source column
// name, and the collation equal unless the source is not a character
// column.
bool ServesReference(TWYVIndexColumn& Column, TWYVExprToken& Reference) {
  TWYVColumn* source = Column.FindSourceColumn();
  if (source == nullptr || !SameTextCaseInsensitive(source->GetName(), ReferenceName(Reference))) return false;
  return Column.Collation() == Reference.Collation() || source->DataType() != tcCharacter;
}

// Stricter than ServesReference in one way and looser in another. A source that is not a character
// column gets no exemption, but a key column with its default collation may ignore case where the
// reference does not: the ignore-case bit is removed before comparing. A collation set explicitly
// on the column has to match exactly, and a reference that ignores case is not served by a column
// that doesn't.
bool ServesTextReference(TWYVIndexColumn& Column, TWYVExprToken& Reference) {
  TWYVColumn* source = Column.FindSourceColumn();
  if (source == nullptr || !SameTextCaseInsensitive(source->GetName(), Reference.Name())) return false;
  int32_t collation = Column.Collation();
  if (Column.DefaultCollation() && collation != Reference.Collation())
    ExcludeBit(collation, WYV_COLLATION_IGNORE_CASE_BIT);
  return collation == Reference.Collation();
}

}  // namespace

int32_t TWYVIndexes::GetIndexNumberForToken(TWYVExprToken* Token) {
  if (Token == nullptr) return -1;
  const bool rowValue = Token->TokenType() == ttROWVALUE;
  // A single reference is treated as a row value of one, so one loop serves both forms.
  const int32_t n = rowValue ? Token->NumArguments() : 1;
  if (n < 1) return -1;
  int32_t best = -1;
  int32_t bestKeySize = std::numeric_limits<int32_t>::max();
  for (int32_t i = 0; i < Count(); ++i) {
    TWYVIndex* index = GetIndex(i);
    TWYVIndexColumns* columns = index->IndexColumns();
    // An index may have more columns than are asked for, but not fewer: the row value (A, B) can
    // use an index on A, B, C.
    if (index->IndexType() == WYV_INDEX_TEXT || columns->Count() < n) continue;
    bool qualifies = true;
    for (int32_t k = 0; k < n && qualifies; ++k) {
      TWYVExprToken* reference = rowValue ? Token->Argument(k) : Token;
      TWYVIndexColumn* column = columns->GetIndexColumn(k);
      // Argument k must match key column k, so an index on B, A doesn't serve (A, B). All the
      // columns used must also run in the direction of the first, since one scan can't follow A
      // ascending and B descending as a single row order.
      qualifies = reference != nullptr && ServesReference(*column, *reference) &&
                  column->Descending() == columns->GetIndexColumn(0)->Descending();
    }
    // The strict comparison keeps the earlier index on a tie. With key sizes 24, 12 and 12 the
    // second one wins. Testing best as well lets the first match in, whatever its size.
    if (qualifies && (best < 0 || columns->KeySize() < bestKeySize)) {
      best = i;
      bestKeySize = columns->KeySize();
    }
  }
  return best;
}

// Takes the first match and stops: neither key size nor column direction plays a part, so the
// order of the list decides between two text indexes that fit.
int32_t TWYVIndexes::GetTextIndexNumberForToken(TWYVExprToken* Token) {
  if (Token == nullptr) return -1;
  const bool rowValue = Token->TokenType() == ttROWVALUE;
  const int32_t n = rowValue ? Token->NumArguments() : 1;
  if (n < 1) return -1;
  for (int32_t i = 0; i < Count(); ++i) {
    TWYVIndex* index = GetIndex(i);
    TWYVIndexColumns* columns = index->IndexColumns();
    if (index->IndexType() != WYV_INDEX_TEXT || columns->Count() < n) continue;
    bool qualifies = true;
    for (int32_t k = 0; k < n && qualifies; ++k) {
      TWYVExprToken* reference = rowValue ? Token->Argument(k) : Token;
      qualifies = reference != nullptr && ServesTextReference(*columns->GetIndexColumn(k), *reference);
    }
    if (qualifies) return i;
  }
  return -1;
}

int32_t TWYVIndexes::GetIndexNumberForType(int32_t IndexType) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetIndex(i)->IndexType() == IndexType) return i;
  return -1;
}

}  // namespace wyv
