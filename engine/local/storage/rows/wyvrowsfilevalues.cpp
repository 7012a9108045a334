// Row values of a rows-file row.
#include "engine/local/storage/rows/wyvrowsfilevalues.h"

#include "engine/foundation/wyverror.h"
#include "engine/local/storage/rows/wyvrowsfile.h"

namespace wyv {

namespace {
// Connects one set of row values to the rows-file row it is bound to, and hands the work that
// needs the table manager to the values owner. SetRow switches the set to another row's buffer.
// BLOB reads and writes and computed columns then pass through this lookup, made anew at each
// call, which aborts when no owner is set.
TWYVRowsetValuesOwner& RowsetOwnerOf(TWYVRowsetManager& Manager) {
  TWYVRowsetValuesOwner* owner = Manager.ValuesOwner();
  if (owner == nullptr) RaiseAbort(u"The rows file has no table manager for BLOB and computed columns");
  return *owner;
}
}  // namespace

TWYVRowsetRowValues::TWYVRowsetRowValues(TWYVRowsetManager& Manager, TWYVColumns& ColumnsToUse)
    : TWYVRowValues(Manager.CharacterSet(), ColumnsToUse, true), FManager(Manager) {
  CreateValues();
}

void TWYVRowsetRowValues::SetRow(TWYVRowsetRow* Value) {
  FRow = Value;
  SetBufferStream(Value == nullptr ? nullptr : &Value->BufferStream());
}

// With no row bound the read goes out as version 0, while a write takes its version from the
// caller.
void TWYVRowsetRowValues::ReadBlobStream(int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) {
  RowsetOwnerOf(FManager).ReadBlobStream(FRow == nullptr ? 0 : FRow->Version(), BlockNumber, Stream, Decompress);
}

void TWYVRowsetRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize,
                                          int32_t Compression, TWYVMemoryStream& Stream) {
  RowsetOwnerOf(FManager).WriteBlobStream(RowVersion, BlockNumber, StoredSize, Compression, Stream);
}

void TWYVRowsetRowValues::EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVValue& ResultValue) {
  RowsetOwnerOf(FManager).EvaluateComputedColumn(Tokens, *this, ResultValue);
}

}  // namespace wyv
