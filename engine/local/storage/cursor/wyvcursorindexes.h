// The indexes of a cursor and the columns that form a row's bookmark. A
// cursor holds copies of the catalog indexes usable for ordering its rows;
// their index columns find their source columns by ID among the cursor's
// Columns (the row buffer layout), so a position in a cursor row is the
// source column's Position. The bookmark columns are a copy of the active
// index's columns, kept apart so that a row's bookmark survives while the
// index list changes.
#pragma once

#include <memory>
#include <string>

#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"

namespace wyv {

class TWYVColumns;
class TWYVCursor;

// Indexes usable for ordering a cursor's rows; their columns are the
// cursor's Columns. New indexes keep their keys in the list's character set.
class TWYVCursorIndexes : public TWYVIndexes {
 public:
  explicit TWYVCursorIndexes(TWYVCursor& OwnerCursor);
  TWYVCursor& Cursor() const noexcept { return *FCursor; }
  // The list now belongs to OwnerCursor, which took it over with the
  // columns it was made over.
  void Rebind(TWYVCursor& OwnerCursor) noexcept { FCursor = &OwnerCursor; }
  // The cursor's Columns.
  TWYVColumns* GetColumns() override;
  // An index whose column list answers this list's character set.
  std::unique_ptr<TWYVConfigObject> CreateObject() override;

 private:
  TWYVCursor* FCursor;
};

// One column of a cursor's bookmark.
class TWYVBookmarkColumn : public TWYVIndexColumn {
 public:
  using TWYVIndexColumn::TWYVIndexColumn;
  std::u16string GetTypeName() override { return u"bookmark column"; }
  // As an index column's, and the source column already resolved by an
  // index column is taken over.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;

 protected:
  // The owning bookmark list's columns (null outside one).
  TWYVColumns* SourceColumnList() override;
};

// The columns of a cursor's active index, over the cursor's Columns.
class TWYVBookmarkColumns : public TWYVIndexColumns {
 public:
  explicit TWYVBookmarkColumns(TWYVColumns& ColumnsToUse);
  // The columns the bookmark columns' sources are looked up in.
  TWYVColumns& Columns() const noexcept { return FColumns; }
  std::u16string GetTypeName() override { return u"bookmark column"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;

 private:
  TWYVColumns& FColumns;
};

}  // namespace wyv
