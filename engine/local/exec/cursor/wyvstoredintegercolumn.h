// TWYVStoredIntegerColumn: a stored Integer column of a rows file read
// straight from a row's stored image (a run's bytes or a row object's
// buffer), without binding the row's values. The filters' scans test it
// there; the cursor's walk in index order reads its keys from it.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"

namespace wyv {

class TWYVStoredIntegerColumn {
 public:
  // False unless Value is the row's own stored Integer value.
  bool Prepare(TWYVRowValue* Value) {
    auto* value = dynamic_cast<TWYVStaticRowValue*>(Value);
    if (value == nullptr || value->DataType() != tcInteger || value->Column().Computed()) return false;
    FOffset = value->Column().RowOffset();
    if (FOffset < RowHeaderSize) return false;
    FEnd = int64_t(FOffset) + RowAreaDataOffset + int64_t(sizeof(int32_t));
    return true;
  }
  // True with the column's value in Out; false for a NULL column or an
  // image too short for the column (the row's values decide those).
  bool Read(const uint8_t* Image, int64_t Size, int32_t& Out) const noexcept {
    if (Size < FEnd) return false;
    const uint8_t* area = Image + FOffset;
    if (area[RowAreaNotNullOffset] == 0) return false;
    std::memcpy(&Out, area + RowAreaDataOffset, sizeof Out);
    return true;
  }

 private:
  int32_t FOffset = 0;
  int64_t FEnd = 0;
};

}  // namespace wyv
