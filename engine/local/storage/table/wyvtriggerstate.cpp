// The old-row snapshot of an update or delete (see wyvtriggerstate.h).
#include "engine/local/storage/table/wyvtriggerstate.h"

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"

namespace wyv {

// FOldRowValues stays bound to FOldRow for the object's whole life, whereas FTriggerRowValues has
// a row only while Initialize runs.
TWYVTriggerState::TWYVTriggerState(TWYVVirtualTableManager& Owner)
    : FVirtualTableManager(Owner),
      FOldRow(Owner.CreateNewRow()),
      FOldRowValues(Owner.CreateRowValues()),
      FTriggerRowValues(Owner.CreateRowValues()) {
  FOldRowValues->SetBufferStream(FOldRow.get());
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
TWYVTriggerState::~TWYVTriggerState() = default;

namespace {

// Matches by pointer identity, not by name; -1 means the column is not in this list.
int32_t ColumnIndex(TWYVColumns& Columns, TWYVColumn* Column) {
  for (int32_t i = 0; i < Columns.Count(); ++i)
    if (Columns.GetColumn(i) == Column) return i;
  return -1;
}

}  // namespace

void TWYVTriggerState::CopyOldColumnValue(TWYVColumn* Column, int32_t Depth) {
  TWYVColumns& columns = FOldRowValues->Columns();
  // A computed column cannot refer to more columns than the table has
  // without a cycle; stop rather than recurse without end.
  if (Column == nullptr || Depth > columns.Count()) return;
  // Only the inputs of a computed column are copied, never its own value. With three columns,
  // depths 0 to 3 are followed and depth 4 returns.
  if (Column->Computed()) {
    TWYVSelectedColumns* referenced = Column->ReferencedColumns();
    if (referenced == nullptr) return;
    for (int32_t i = 0; i < referenced->Count(); ++i) CopyOldColumnValue(referenced->GetColumn(i), Depth + 1);
    return;
  }
  // One index serves both sides, as both value sets come from the same manager's CreateRowValues.
  const int32_t index = ColumnIndex(columns, Column);
  if (index < 0) return;
  FOldRowValues->RowValue(index)->Assign(*FTriggerRowValues->RowValue(index));
}

void TWYVTriggerState::Initialize(int32_t ExistingRowNumber) {
  FTriggerRow = FVirtualTableManager.GetRow(ExistingRowNumber, false);
  // Declared after GetRow, so it runs on normal exit and when a copy throws. It unbinds the values
  // before PutRow so they never point at a returned row, and swallows PutRow's exceptions because
  // one leaving a destructor would end the process.
  struct TRelease {
    TWYVTriggerState& S;
    ~TRelease() {
      S.FTriggerRowValues->SetBufferStream(nullptr);
      if (S.FTriggerRow != nullptr) {
        try {
          S.FVirtualTableManager.PutRow(S.FTriggerRow);
        } catch (...) {
        }
        S.FTriggerRow = nullptr;
      }
    }
  } release{*this};
  FTriggerRowValues->SetBufferStream(FTriggerRow);
  // Removes values left by an earlier Initialize, since columns no trigger reads are not written
  // below.
  FOldRowValues->Clear();
  TWYVTriggers* triggers = FVirtualTableManager.VirtualTable()->Triggers();
  for (int32_t t = 0; t < triggers->Count(); ++t) {
    TWYVSelectedColumns* read = triggers->GetTrigger(t)->ReferencedOldRowColumns();
    if (read == nullptr) continue;
    for (int32_t c = 0; c < read->Count(); ++c) CopyOldColumnValue(read->GetColumn(c), 0);
  }
}

}  // namespace wyv
