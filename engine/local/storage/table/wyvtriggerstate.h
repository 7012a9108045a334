// The snapshot of the old row of one update or delete, as the table's
// triggers read it through OLDROW: only the columns that some trigger reads
// from the old row are copied (a computed column through the columns it is
// computed from); every other column stays NULL. A trigger body that changes
// its own table nests another row operation with its own snapshot, so the
// manager keeps the snapshots of the enclosing operations on a stack.
#pragma once

#include <cstdint>
#include <memory>

namespace wyv {

class TWYVColumn;
class TWYVMemoryStream;
class TWYVRowValues;
class TWYVVirtualTableManager;

class TWYVTriggerState {
 public:
  // A new row of the table (CreateNewRow) with values over it, and values
  // for the table's current row, not yet bound.
  explicit TWYVTriggerState(TWYVVirtualTableManager& Owner);
  ~TWYVTriggerState();
  TWYVTriggerState(const TWYVTriggerState&) = delete;
  TWYVTriggerState& operator=(const TWYVTriggerState&) = delete;

  TWYVVirtualTableManager& VirtualTableManager() const noexcept { return FVirtualTableManager; }
  TWYVRowValues& OldRowValues() const noexcept { return *FOldRowValues; }

  // Fetches row ExistingRowNumber (GetRow without read-ahead), clears the
  // snapshot and copies into it every column that a trigger of the table
  // reads from the old row; the fetched row is given back (PutRow) on
  // every way out.
  void Initialize(int32_t ExistingRowNumber);

 private:
  // Column's value, or for a computed column the values of the columns it
  // refers to, recursively (bounded by the column count).
  void CopyOldColumnValue(TWYVColumn* Column, int32_t Depth);

  TWYVVirtualTableManager& FVirtualTableManager;
  std::unique_ptr<TWYVMemoryStream> FOldRow;
  std::unique_ptr<TWYVRowValues> FOldRowValues;
  TWYVMemoryStream* FTriggerRow = nullptr;
  std::unique_ptr<TWYVRowValues> FTriggerRowValues;
};

}  // namespace wyv
