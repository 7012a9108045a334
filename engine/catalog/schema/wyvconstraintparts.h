// The member lists of a constraint: the columns of a key or foreign key,
// the referenced columns of a foreign key, and the foreign keys of other
// tables that reference a key (its source constraints). Each member names
// what it refers to by ID and resolves it on use through the table that
// owns the constraint (wyvtablehooks.h).
//
// Stored records (after the base record of each member, no name):
//   constraint column     Int32 ColumnID
//   target table column   Int32 TargetColumnID
//   source constraint     Int32 SourceTableID, Int32 SourceTableConstraintID
// The CRC form is the same after the base record's CRC form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvcatalogobject.h"

namespace wyv {

class TWYVColumn;
class TWYVConstraint;
class TWYVTableDefinitionOwner;

// Members of the three lists: their constraint is the list's parent.
class TWYVConstraintMember : public TWYVCatalogObject {
 public:
  using TWYVCatalogObject::TWYVCatalogObject;
  // The constraint that holds the member's list; null outside one.
  TWYVConstraint* Constraint() const;
  bool GetNameRequired() override { return false; }
  TWYVConfigObject* GetDependencyParentObject() override;
};

class TWYVConstraintColumn : public TWYVConstraintMember {
 public:
  using TWYVConstraintMember::TWYVConstraintMember;

  int32_t ColumnID() const noexcept { return FColumnID; }
  // Among the columns of the constraint's table (401 when absent).
  TWYVColumn* GetColumn();
  // Keeps Value and stores its ID (modified when it changed).
  void SetColumn(TWYVColumn* Value);
  // "The BLOB column %s cannot be used in a constraint" (100).
  [[noreturn]] virtual void BlobColumnError();

  // The column's name (empty when it does not resolve).
  std::u16string GetName() override;
  std::u16string GetTypeName() override { return u"constraint column"; }
  void ResetReferences() override;
  // Registers the constraint as dependent of its column.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // By column ID with CompareID, else by column name without case.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // A BLOB or CLOB column: BlobColumnError.
  void Validate() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;

 private:
  TWYVColumn* FindColumn();
  TWYVColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

class TWYVTargetTableColumn : public TWYVConstraintMember {
 public:
  using TWYVConstraintMember::TWYVConstraintMember;

  int32_t TargetColumnID() const noexcept { return FTargetColumnID; }
  // Among the columns of the foreign key's target table (401 when absent).
  TWYVColumn* GetTargetColumn();
  void SetTargetColumn(TWYVColumn* Value);

  std::u16string GetTypeName() override { return u"constraint column"; }
  void ResetReferences() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;

 private:
  std::u16string TargetColumnName();
  TWYVColumn* FTargetColumn = nullptr;
  int32_t FTargetColumnID = 0;
};

class TWYVSourceConstraint : public TWYVConstraintMember {
 public:
  using TWYVConstraintMember::TWYVConstraintMember;

  int32_t SourceTableID() const noexcept { return FSourceTableID; }
  int32_t SourceTableConstraintID() const noexcept { return FSourceTableConstraintID; }
  // Among the tables of the key's schema (the schema's temporary table of
  // the same ID while that table is maintained); 401 when absent.
  TWYVTableDefinitionOwner* GetSourceTable();
  // Among the source table's constraints (401 when absent).
  TWYVConstraint* GetSourceTableConstraint();
  void SetSourceTable(TWYVTableDefinitionOwner* Value);
  void SetSourceTableConstraint(TWYVConstraint* Value);
  // Sets the table ID only while it is 0.
  void SetSourceTableIDIfUnset(int32_t Value);

  std::u16string GetTypeName() override { return u"source constraint"; }
  void ResetReferences() override;
  // Registers the key constraint as dependent of its source table.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // The source table's ID.
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Both IDs with CompareID, else the names of the source table and of its
  // constraint without case.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;

 private:
  std::u16string SourceTableName();
  std::u16string SourceConstraintName();
  TWYVTableDefinitionOwner* FSourceTable = nullptr;
  int32_t FSourceTableID = 0;
  TWYVConstraint* FSourceTableConstraint = nullptr;
  int32_t FSourceTableConstraintID = 0;
};

class TWYVConstraintColumns : public TWYVCatalogObjects {
 public:
  TWYVConstraintColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVConstraintColumn* GetConstraintColumn(int32_t Index) const {
    return static_cast<TWYVConstraintColumn*>(Objects(Index));
  }
  std::u16string GetTypeName() override { return u"constraint column"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  bool IsDuplicate(TWYVConfigObject*, TWYVConfigObject*) override { return false; }
  std::u16string GetCreateSQLSeparator() override { return u", "; }
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVTargetTableColumns : public TWYVCatalogObjects {
 public:
  TWYVTargetTableColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVTargetTableColumn* GetTargetTableColumn(int32_t Index) const {
    return static_cast<TWYVTargetTableColumn*>(Objects(Index));
  }
  std::u16string GetTypeName() override { return u"constraint column"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  bool IsDuplicate(TWYVConfigObject*, TWYVConfigObject*) override { return false; }
  std::u16string GetCreateSQLSeparator() override { return u", "; }
};

class TWYVSourceConstraints : public TWYVCatalogObjects {
 public:
  TWYVSourceConstraints(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVSourceConstraint* GetSourceConstraint(int32_t Index) const {
    return static_cast<TWYVSourceConstraint*>(Objects(Index));
  }
  std::u16string GetTypeName() override { return u"source constraint"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  bool IsDuplicate(TWYVConfigObject*, TWYVConfigObject*) override { return false; }
  // After the members' validation, unless the list was loaded: every entry
  // (last to first) whose foreign key is gone from its table, whose table
  // is gone, or whose foreign key references another key is removed and
  // freed, and the catalog is marked modified (never cleared), so that the
  // repaired catalog is saved.
  void Validate() override;

 private:
  // The entry's foreign key still exists and references the key.
  bool EntryIsCurrent(TWYVSourceConstraint& Entry);
};

}  // namespace wyv
