// Indexes of a table or view and the list that holds them. An index fixes
// what its B-tree stores (key size, smallest page, unique keys only for a
// primary key); indexes of types 1 to 3 belong to a constraint and are made
// and dropped with it, plain (0) and text (4) indexes have their own SQL
// text. A text index also names the word length it keeps, the column that
// names each row's text filter and the word generator that cuts its words.
// The list also answers which index best serves a column reference or a
// row value in a query.
//
// Stored record of an index (after the base record):
//   #  field                                            written when
//   1  Int32 IndexType                                  always
//   2  index columns (list record, wyvindexcolumn.h)    always
//   3  Int32 OwnerConstraintID                          types 1 to 3, not CRC
//   4  Int32 TextWordLength                             type 4
//   5  Int32 TextFilterTypeColumnID                     type 4, not CRC
//   6  string WordGeneratorName (version 2.03 and later)
//      or Int32 WordGeneratorID (earlier)               type 4, not CRC
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/schema/wyvalterstate.h"
#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumnhooks.h"
#include "engine/catalog/schema/wyvindexcolumn.h"

namespace wyv {

class TWYVColumns;
class TWYVConstraint;
class TWYVExprToken;
class TWYVIndexes;
class TWYVTableDefinitionOwner;
class TWYVWordGenerator;
class TWYVWordList;

// Index types.
inline constexpr int32_t WYV_INDEX_PLAIN = 0;
inline constexpr int32_t WYV_INDEX_PRIMARY_KEY = 1;
inline constexpr int32_t WYV_INDEX_FOREIGN_KEY = 2;
inline constexpr int32_t WYV_INDEX_UNIQUE = 3;
inline constexpr int32_t WYV_INDEX_TEXT = 4;
// INDEXED WORD LENGTH: a new text index's, and the accepted range.
inline constexpr int32_t WYV_TEXT_WORD_LENGTH_DEFAULT = 30;
inline constexpr int32_t WYV_TEXT_WORD_LENGTH_MIN = 1;
inline constexpr int32_t WYV_TEXT_WORD_LENGTH_MAX = 1024;
// Indexes of one table or view.
inline constexpr int32_t WYV_MAX_INDEXES = 512;
// The first catalog version that names a text index's word generator.
inline constexpr int64_t WYV_INDEX_GENERATOR_NAME_VERSION_RAW = 20300;

class TWYVIndex : public TWYVCatalogObject, public TWYVColumnDependent {
 public:
  // An empty column list and word length 30.
  TWYVIndex(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);
  ~TWYVIndex() override;

  TWYVIndexColumns* IndexColumns() const noexcept { return FIndexColumns.get(); }
  TWYVIndexes* OwnerList() const;
  // The table or view of the owning list; null without one.
  TWYVTableDefinitionOwner* OwnerTable() const;

  // Setters store a changed value and mark the index modified.
  int32_t IndexType() const noexcept { return FIndexType; }
  void SetIndexType(int32_t Value);
  bool UniqueKeys() const noexcept { return FUniqueKeys; }
  int32_t TextWordLength() const noexcept { return FTextWordLength; }
  void SetTextWordLength(int32_t Value);
  int32_t OwnerConstraintID() const noexcept { return FOwnerConstraintID; }
  // Among the constraints of a base table owner (401 when absent, except
  // while the table is in maintenance: null); null for other owners.
  TWYVConstraint* GetOwnerConstraint();
  void SetOwnerConstraint(TWYVConstraint* Value);
  int32_t TextFilterTypeColumnID() const noexcept { return FTextFilterTypeColumnID; }
  // Null for ID 0; else among the owning list's columns (401 when absent).
  TWYVColumn* GetTextFilterTypeColumn();
  void SetTextFilterTypeColumn(TWYVColumn* Value);
  int32_t WordGeneratorID() const noexcept { return FWordGeneratorID; }
  const std::u16string& WordGeneratorName() const noexcept { return FWordGeneratorName; }
  // The cached generator; else by name (catalog 2.03 and later) or by ID
  // (earlier) among the configuration's generators, else the
  // configuration's default one; null when there is none at all.
  TWYVWordGenerator* GetWordGenerator();
  // Null clears the name; else the name (2.03 and later, compared without
  // case) or the ID (earlier) is stored when it differs.
  void SetWordGenerator(TWYVWordGenerator* Value);
  // Named "__OrderBy", "__Distinct" or "__GroupBy" (without case) and hidden.
  bool ResultSetIndex();
  bool Altered() const noexcept { return FAltered; }
  bool RequiresRebuild() const noexcept { return FRequiresRebuild; }
  void SetRequiresRebuild(bool Value) noexcept { FRequiresRebuild = Value; }

  // --- Key definition (what the storage engine's key descriptor takes) ----
  // The character set of the catalog the keys are stored in (0 ANSI, 1
  // Unicode); with IndexType, GetName, TextWordLength and the index
  // columns' key accessors it fills one descriptor.
  int32_t KeyCharacterSet();
  int32_t KeySize() const noexcept { return FIndexColumns->KeySize(); }
  int32_t RequiredPageSize() const noexcept { return FIndexColumns->RequiredPageSize(); }

  // --- Text ------------------------------------------------------------------
  // The configuration's text filter for FilterType filters the text under
  // the first index column's collation; without one the text is returned.
  std::u16string FilterText(std::u16string_view FilterType, std::u16string_view TextToFilter);
  // The words of Value under the first index column's collation, each cut
  // to TextWordLength characters: from the built-in rules when the index
  // has no generator or the built-in one, else from its generator.
  std::unique_ptr<TWYVWordList> BuildWordList(std::u16string_view Value, bool SearchWords);

  // --- ALTER -------------------------------------------------------------------
  // Marks the index Altered: {asIndexAltered}, plus asRebuildIndex when the
  // columns differ (by ID) or a text index's word length, filter type
  // column or word generator changed.
  TWYVAlterStates GetAlterState(TWYVIndex* OldIndex);
  // Every index column on Column takes its default collation again.
  void ResetCollation(TWYVColumn& Column) override;
  // INDEX / TEXT INDEX "name" ON "table" (columns) and, when asked, the
  // DESCRIPTION and text-index clauses.
  std::u16string GetDefinitionSQL(bool IncludeDescription);
  std::u16string GetAlterSQL() override { return FAlterSQL; }

  [[noreturn]] virtual void MinWordLengthError();
  [[noreturn]] virtual void MaxWordLengthError();
  [[noreturn]] virtual void FilterTypeColumnError();

  // --- TWYVColumnDependent -------------------------------------------------------
  bool IsColumnConstraint() override { return false; }
  int32_t ColumnDependentType() override { return FIndexType; }
  void SetAltered(bool Value) override { FAltered = Value; }

  // --- TWYVConfigObject -------------------------------------------------------------
  int32_t GetConfigCharacterSet() override;
  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"index"; }
  void ResetReferences() override;
  // The Default schema's tables and views register with the index.
  void FindDependencies() override;
  TWYVConfigObject* GetDependencyParentObject() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  // A text index's word generator: its new name (or cleared when dropped).
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  // Only an index without an owning constraint joins a selection.
  void AddToSelection(TWYVSelectionTarget& Selection) override;
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  // 200 also for an index owned by a constraint.
  void CheckSystemObject() override;
  // CREATE and the definition for types 0 and 4; empty for the others.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 private:
  Currency RecordVersion();
  bool NamesGeneratorByName();
  void MarkModified() { SetModified(true); }
  int32_t FirstColumnCollation();
  // The clauses of an ALTER that differ from NewIndex, each on a new line.
  std::u16string GetAlterClausesSQL(TWYVIndex& NewIndex);
  std::u16string FilterTypeColumnName();
  std::u16string WordGeneratorSQLName();

  int32_t FIndexType = WYV_INDEX_PLAIN;
  bool FUniqueKeys = false;
  std::unique_ptr<TWYVIndexColumns> FIndexColumns;
  TWYVConstraint* FOwnerConstraint = nullptr;
  int32_t FOwnerConstraintID = 0;
  int32_t FTextWordLength = WYV_TEXT_WORD_LENGTH_DEFAULT;
  int32_t FTextFilterTypeColumnID = 0;
  TWYVColumn* FTextFilterTypeColumn = nullptr;
  int32_t FWordGeneratorID = 0;
  std::u16string FWordGeneratorName;
  TWYVWordGenerator* FWordGenerator = nullptr;
  bool FAltered = false;
  bool FRequiresRebuild = false;
  std::u16string FAlterSQL;
};

class TWYVIndexes : public TWYVCatalogObjects {
 public:
  TWYVIndexes(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}

  TWYVIndex* GetIndex(int32_t Index) const { return static_cast<TWYVIndex*>(Objects(Index)); }
  // The columns the index columns take their source columns from: those of
  // the owning table or view here (null without one); a cursor's index list
  // answers the cursor's columns.
  virtual TWYVColumns* GetColumns();
  // The best index for a column reference or a row value of references
  // (never a text index): the smallest key, the first on a tie; -1 when
  // none qualifies.
  int32_t GetIndexNumberForToken(TWYVExprToken* Token);
  // The first text index whose leading columns match the reference or row
  // value; -1 when none.
  int32_t GetTextIndexNumberForToken(TWYVExprToken* Token);
  // The first index of IndexType; -1 when none.
  int32_t GetIndexNumberForType(int32_t IndexType);

  std::u16string GetTypeName() override { return u"index"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  int32_t GetMaxCount() override { return WYV_MAX_INDEXES; }
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
