// TWYVRowsetRowValues: row values bound to a rows-file row, whose BLOB
// columns and computed columns reach the table manager through the rows
// manager's values owner.
#pragma once

#include <cstdint>

#include "engine/local/storage/rows/wyvrowvalues.h"

namespace wyv {

class TWYVRowsetManager;
class TWYVRowsetRow;

class TWYVRowsetRowValues : public TWYVRowValues {
 public:
  // Values over the manager's table columns in the manager's character set,
  // computed columns included; not yet bound to a row.
  TWYVRowsetRowValues(TWYVRowsetManager& Manager, TWYVColumns& ColumnsToUse);

  TWYVRowsetRow* Row() const noexcept { return FRow; }
  // Stores Value and binds the values to its image (nullptr unbinds).
  void SetRow(TWYVRowsetRow* Value);

  // The owner's BLOB I/O with the row's Version.
  void ReadBlobStream(int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t Compression,
                       TWYVMemoryStream& Stream) override;
  void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVValue& ResultValue) override;

 private:
  TWYVRowsetManager& FManager;
  TWYVRowsetRow* FRow = nullptr;
};

}  // namespace wyv
