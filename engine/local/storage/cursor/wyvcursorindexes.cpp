// Cursor indexes and bookmark columns: source columns resolved among the
// cursor's columns.
#include "engine/local/storage/cursor/wyvcursorindexes.h"

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

// Index and bookmark column lists are tied here to a cursor's own columns, so source columns are
// looked up in the row layout. Indexes reach them through the cursor on each call, while bookmark
// columns go through their parent list.
TWYVCursorIndexes::TWYVCursorIndexes(TWYVCursor& OwnerCursor) : TWYVIndexes(nullptr, nullptr), FCursor(&OwnerCursor) {
  SetCatalogCharacterSet(OwnerCursor.CharacterSet());
}

TWYVColumns* TWYVCursorIndexes::GetColumns() { return &FCursor->Columns(); }

std::unique_ptr<TWYVConfigObject> TWYVCursorIndexes::CreateObject() {
  auto index = std::make_unique<TWYVIndex>(FConfig, FCatalog);
  // The new index's column list gets the character set by hand, since it is a list of its own.
  index->IndexColumns()->SetCatalogCharacterSet(CatalogCharacterSet());
  return index;
}

void TWYVBookmarkColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVIndexColumn::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVIndexColumn*>(FromObject);
  // Self-assignment is skipped, as there is no other column to take a source from.
  if (from != nullptr && from != this) CacheSourceColumn(from->FindSourceColumn());
}

TWYVColumns* TWYVBookmarkColumn::SourceColumnList() {
  auto* list = dynamic_cast<TWYVBookmarkColumns*>(Parent());
  return list != nullptr ? &list->Columns() : nullptr;
}

TWYVBookmarkColumns::TWYVBookmarkColumns(TWYVColumns& ColumnsToUse)
    : TWYVIndexColumns(nullptr, nullptr), FColumns(ColumnsToUse) {}

std::unique_ptr<TWYVConfigObject> TWYVBookmarkColumns::CreateObject() {
  return std::make_unique<TWYVBookmarkColumn>(FConfig, FCatalog);
}

}  // namespace wyv
