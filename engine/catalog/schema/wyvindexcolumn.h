// The columns of an index: which table column each key column takes, under
// which collation and in which direction, and the sizes that follow for
// the B-tree (bytes of one key, the smallest page that holds a node).
//
// The accessors under "Key definition" are what the storage engine's index
// key descriptor is filled from (type, subtype, length, scale, collation,
// always-ignore-case flag, direction per column); the catalog cannot name
// that descriptor itself, so it answers plain values.
//
// Stored record of an index column (after the base record, which holds no
// name: an index column is named by its source column):
//   Int32 SourceColumnID, Int32 Collation, Boolean DefaultCollation,
//   Boolean Descending
// CRC mode: string source column name, Int32 Collation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvcatalogobject.h"

namespace wyv {

class TWYVColumn;
class TWYVColumns;
class TWYVIndex;

// The ignore-case bit of a collation; a text index keeps it set in its
// default collations.
inline constexpr int32_t WYV_COLLATION_IGNORE_CASE_BIT = 20;

class TWYVIndexColumn : public TWYVCatalogObject {
 public:
  using TWYVCatalogObject::TWYVCatalogObject;

  // The index the column belongs to (the list's parent); null outside one.
  TWYVIndex* Index() const;
  // The table column, resolved by ID among the owner's columns (401 when
  // absent, 100 when the index has no owner with columns).
  TWYVColumn* GetSourceColumn();
  // As GetSourceColumn, null instead of raising.
  TWYVColumn* FindSourceColumn();
  int32_t SourceColumnID() const noexcept { return FSourceColumnID; }
  // Keeps Value; a different ID is stored, a character or CLOB column's
  // collation taken (ignore-case bit added in a text index, 0 for other
  // types), DefaultCollation set and the column marked modified.
  void SetSourceColumn(TWYVColumn* Value);
  int32_t Collation() const noexcept { return FCollation; }
  // Only for a character or CLOB source column; clears DefaultCollation.
  void SetCollation(int32_t Value);
  bool DefaultCollation() const noexcept { return FDefaultCollation; }
  bool Descending() const noexcept { return FDescending; }
  // Stores a change and marks the column modified.
  void SetDescending(bool Value);
  // For an index column on Column: a non-character source gets collation
  // 0 with DefaultCollation; a character one with DefaultCollation gets
  // the column's collation again (ignore-case bit in a text index).
  void ResetCollation(TWYVColumn& Column);

  // --- Key definition (from the source column; 0 without one) -------------
  int32_t KeyDataType();
  int32_t KeySubType();
  int32_t KeyLength();
  int32_t KeyScale();
  // The collation's ignore-case bit is set.
  bool KeyCaseInsensitive() const;

  [[noreturn]] virtual void BlobIndexColumnError();
  [[noreturn]] virtual void TextIndexColumnError();

  // --- TWYVConfigObject -----------------------------------------------------
  // The source column's name; empty when there is none.
  std::u16string GetName() override;
  bool GetNameRequired() override { return false; }
  std::u16string GetTypeName() override { return u"index column"; }
  void ResetReferences() override;
  TWYVConfigObject* GetDependencyParentObject() override;
  // Registers the index with its source column when Source is that column
  // and the index is a visible plain or text index.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Source column by ID (CompareID) or by name, and equal Collation,
  // DefaultCollation and Descending.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // A text index takes only character and CLOB columns, another index no
  // BLOB or CLOB column (100).
  void Validate() override;
  // "name" [COLLATE "collation"] [DESC].
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;

 protected:
  // The list the source column is looked up in by ID: the columns of the
  // owning index list (null outside one).
  virtual TWYVColumns* SourceColumnList();
  // Caches Value as the source column without touching the ID.
  void CacheSourceColumn(TWYVColumn* Value) noexcept { FSourceColumn = Value; }

 private:
  bool InTextIndex() const;
  // The column's collation as this index column keeps it by default.
  int32_t DefaultCollationOf(TWYVColumn& Column) const;

  TWYVColumn* FSourceColumn = nullptr;
  int32_t FSourceColumnID = 0;
  int32_t FCollation = 0;
  bool FDefaultCollation = false;
  bool FDescending = false;
};

class TWYVIndexColumns : public TWYVCatalogObjects {
 public:
  TWYVIndexColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}

  TWYVIndexColumn* GetIndexColumn(int32_t Index) const { return static_cast<TWYVIndexColumn*>(Objects(Index)); }
  // Bytes of one key: character size x word length + 3 for a text index,
  // else the sum of the source columns' IndexSize.
  int32_t KeySize() const noexcept { return FKeySize; }
  // A different value is stored and RequiredPageSize recomputed.
  void SetKeySize(int32_t Value);
  // (KeySize + 10) x 4 + 11, up to a multiple of 8.
  int32_t RequiredPageSize() const noexcept { return FRequiredPageSize; }
  // Both sizes from the columns as they are (columns that do not resolve
  // count nothing).
  void CalculateSizes();
  // The page size a key of KeySize bytes needs.
  static int32_t RequiredPageSizeFor(int32_t KeySize);

  // --- TWYVConfigObjects ----------------------------------------------------
  std::u16string GetTypeName() override { return u"index column"; }
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  bool IsDuplicate(TWYVConfigObject*, TWYVConfigObject*) override { return false; }
  void ObjectsChanged() override { CalculateSizes(); }
  std::u16string GetCreateSQLSeparator() override { return u", "; }
  const TWYVInfoTable* GetInfoTable() override;

 private:
  int32_t FKeySize = 0;
  int32_t FRequiredPageSize = 0;
};

}  // namespace wyv
