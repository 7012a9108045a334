/*
 * Replays a constant table descriptor into a builder: buffer sizes first, then columns, then
 * indexes, so that an index is requested only after its column was added.
 */
#include "engine/catalog/sql/wyvinfotable.h"

#include "engine/catalog/schema/wyvstoragesizes.h"

namespace wyv {

void ApplyInfoTable(const TWYVInfoTable& Table, int32_t CharacterSet, TWYVInfoTableBuilder& Builder) {
  Builder.SetBufferSizes(GetMinBlobBlockSize(CharacterSet), InfoTableMaxRowBufferSize, InfoTableIndexBufferSize,
                         InfoTableBlobBufferSize);
  for (const TWYVInfoColumn& column : Table.Columns) Builder.AddColumn(column);
  for (std::u16string_view column : Table.IndexedColumns) Builder.AddIndex(column, column);
}

}  // namespace wyv
