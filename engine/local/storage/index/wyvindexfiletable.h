// What the index file needs of its table's indexes beyond the table file's
// own needs: their number and key definitions, their names for messages,
// the rebuild marks that a failed verification sets, the last row number
// of the rows file (row pointers are checked against it) and the session's
// verification status line. The table manager implements it over the
// catalog's indexes; tests use a small fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

class TWYVIndexKeyDef;

class TWYVIndexFileTable {
 public:
  virtual ~TWYVIndexFileTable() = default;
  // The table's indexes, in index order (their position is the index number).
  virtual int32_t IndexCount() = 0;
  virtual const TWYVIndexKeyDef& IndexDef(int32_t Index) = 0;
  // The index's type name for messages ("index", "primary key", ...).
  virtual std::u16string IndexTypeName(int32_t Index) = 0;
  // The table manager rebuilds the indexes so marked when it repairs.
  virtual bool RequiresRebuild(int32_t Index) = 0;
  virtual void SetRequiresRebuild(int32_t Index, bool Value) = 0;
  // The last row number of the table's rows file.
  virtual int32_t LastRowNumber() = 0;
  // The session's verification status line.
  virtual void ReportVerification(std::u16string_view Msg) = 0;
};

}  // namespace wyv
