// The columns a cursor shows: each maps to a source column of the cursor's
// Columns (the row buffer layout) by ID, resolved on first use. A mapped
// list is a selection of a cursor's columns that does not own them, with a
// stream form of positions in the cursor's CursorColumns.
//
// Stream form of a cursor column: the catalog object's record, then Int32
// SourceColumnID. Of a mapped list: Int32 count, then per column its Int32
// position in the cursor's CursorColumns.
//
// Also here: the non-owning list of the source columns of a mapped selection
// (what a row comparison by columns takes), and the contained values typed
// like a list of cursor columns (Locate's search values).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvvalues.h"

namespace wyv {


class TWYVCursorColumn : public TWYVCatalogObject {
 public:
  TWYVCursorColumn() : TWYVCatalogObject(nullptr, nullptr) {}

  int32_t SourceColumnID() const noexcept { return FSourceColumnID; }
  void SetSourceColumnID(int32_t Value) noexcept {
    FSourceColumnID = Value;
    FSourceColumn = nullptr;
  }
  // The cached column or, on first use, the column with SourceColumnID among
  // the owning list's source columns (error 401 when absent).
  TWYVColumn* SourceColumn();
  // Stores the column and its ID.
  void SetSourceColumn(TWYVColumn* Value);

  std::u16string GetTypeName() override { return u"column"; }
  // Also SourceColumnID from another cursor column.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also an equal SourceColumnID when the other is a cursor column.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void ResetReferences() override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // A record cut short raises error 600.
  void Load(TWYVMemoryStream& Stream) override;

 private:
  int32_t FSourceColumnID = 0;
  TWYVColumn* FSourceColumn = nullptr;
};

// A cursor's own columns (owning) over SourceColumns (the cursor's Columns).
class TWYVCursorColumns : public TWYVCatalogObjects {
 public:
  TWYVCursorColumns(TWYVColumns& SourceColumns, bool OwnsObjects = true);
  TWYVColumns& SourceColumns() const noexcept { return FSourceColumns; }
  TWYVCursorColumn* GetCursorColumn(int32_t Index) const { return static_cast<TWYVCursorColumn*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"column"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVCursorColumn>(); }

 private:
  TWYVColumns& FSourceColumns;
};

// A selection of a cursor's columns (not owned).
class TWYVMappedCursorColumns : public TWYVCursorColumns {
 public:
  explicit TWYVMappedCursorColumns(TWYVCursorColumns& CursorColumns)
      : TWYVCursorColumns(CursorColumns.SourceColumns(), false), FCursorColumns(CursorColumns) {}
  TWYVCursorColumns& CursorColumns() const noexcept { return FCursorColumns; }
  // Int32 count, then each column's position in CursorColumns.
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Cleared, then the columns at the positions read; a count or position
  // that the stream or CursorColumns cannot hold raises error 600.
  void Load(TWYVMemoryStream& Stream) override;

 private:
  TWYVCursorColumns& FCursorColumns;
};

// A list of columns owned elsewhere.
class TWYVMappedColumns : public TWYVColumns {
 public:
  TWYVMappedColumns() : TWYVColumns(nullptr, nullptr, false) {}
  // From a TWYVMappedCursorColumns: cleared, then each cursor column's
  // source column in order; from anything else the base Assign.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
};

// One owned contained value per cursor column, typed from its source column
// (data type, subtype, length, scale, collation) and NULL, in the character
// set of the cursor's columns.
class TWYVContainedCursorColumnValues : public TWYVValues {
 public:
  explicit TWYVContainedCursorColumnValues(TWYVCursorColumns& OwnerCursorColumns);
  TWYVCursorColumns& CursorColumns() const noexcept { return FCursorColumns; }

 private:
  TWYVCursorColumns& FCursorColumns;
};

}  // namespace wyv
