// The column list of a table, a view or a result set. Besides owning its
// columns it lays out the stored row: after Validate, Assign or Load every
// column knows its offset in the row buffer (a 17-byte header, then per
// stored column a not-null byte and the value; computed columns take no
// room) and the list knows the row size, which the row buffer and the rows
// file use as they stand. It also keeps the selections through which the
// table manager fills and checks rows: BLOB, required, generated, identity,
// computed and default columns. At most 2,048 columns.
//
// A list without a catalog (the columns of a cursor) answers the version and
// character set its owner sets, and may be given the parser, validater and
// SQL builder its columns' expressions use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumn.h"

namespace wyv {

class TWYVExprParser;
class TWYVExprValidater;
class TWYVExprBuilder;

class TWYVColumns : public TWYVCatalogObjects {
 public:
  TWYVColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);
  ~TWYVColumns() override;

  TWYVColumn* GetColumn(int32_t Index) const { return static_cast<TWYVColumn*>(Objects(Index)); }

  // The selections, each made on first use; a Has... is true when the
  // selection exists and is not empty. Valid after Validate, Assign, Load.
  TWYVSelectedColumns* BlobColumns();
  TWYVSelectedColumns* RequiredColumns();
  TWYVSelectedColumns* GeneratedColumns();
  TWYVSelectedColumns* IdentityColumns();
  TWYVSelectedColumns* ComputedColumns();
  TWYVSelectedColumns* DefaultColumns();
  bool HasBlobColumns() const noexcept { return NotEmpty(FBlobColumns); }
  bool HasRequiredColumns() const noexcept { return NotEmpty(FRequiredColumns); }
  bool HasGeneratedColumns() const noexcept { return NotEmpty(FGeneratedColumns); }
  bool HasIdentityColumns() const noexcept { return NotEmpty(FIdentityColumns); }
  bool HasComputedColumns() const noexcept { return NotEmpty(FComputedColumns); }
  bool HasDefaultColumns() const noexcept { return NotEmpty(FDefaultColumns); }
  // Bytes of one row: the header and every stored column.
  int32_t RowsetRowSize() const noexcept { return FRowsetRowSize; }

  // Offsets, row size and selections from the columns as they are. A row
  // that would not fit in 2,147,483,647 bytes: 100 (a validated or loaded
  // column cannot get there).
  void SetupColumnInformation();
  // Every generated or computed column joins the ReferencingColumns of the
  // columns it reads; each such selection is sorted by ID without
  // duplicates.
  void SetupReferencingColumns();

  // Used by the expressions of a list without a catalog; never owned.
  TWYVExprParser* Parser() const noexcept { return FParser; }
  void SetParser(TWYVExprParser* Value) noexcept { FParser = Value; }
  TWYVExprValidater* Validater() const noexcept { return FValidater; }
  void SetValidater(TWYVExprValidater* Value) noexcept { FValidater = Value; }
  TWYVExprBuilder* Builder() const noexcept { return FBuilder; }
  void SetBuilder(TWYVExprBuilder* Value) noexcept { FBuilder = Value; }

  // --- TWYVConfigObjects ---------------------------------------------------
  std::u16string GetTypeName() override { return u"column"; }
  // A temporary view's internal name, else the owner's name.
  std::u16string GetParentName() override;
  int64_t GetMemorySize() override;
  // The columns are copied; their references are then taken to this list's
  // own columns (by ID), and the row is laid out. A reference list only
  // takes the other list's members (here and in Load, Validate, Compile it
  // never changes columns it does not own).
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  int32_t GetMaxCount() override;
  const TWYVInfoTable* GetInfoTable() override;

 protected:
  // A list that only refers to columns owned elsewhere when !OwnsObjects
  // (their positions and offsets stay those of their own list).
  TWYVColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, bool OwnsObjects);

 private:
  static bool NotEmpty(const std::unique_ptr<TWYVSelectedColumns>& Selection) noexcept {
    return Selection != nullptr && Selection->Count() > 0;
  }
  TWYVSelectedColumns* Selection(std::unique_ptr<TWYVSelectedColumns>& Slot);
  // Replaces every member of Selection by this list's column of the same
  // ID; members without one are dropped.
  void RemapToOwnColumns(TWYVSelectedColumns* Selection);

  std::unique_ptr<TWYVSelectedColumns> FBlobColumns;
  std::unique_ptr<TWYVSelectedColumns> FRequiredColumns;
  std::unique_ptr<TWYVSelectedColumns> FGeneratedColumns;
  std::unique_ptr<TWYVSelectedColumns> FIdentityColumns;
  std::unique_ptr<TWYVSelectedColumns> FComputedColumns;
  std::unique_ptr<TWYVSelectedColumns> FDefaultColumns;
  int32_t FRowsetRowSize = 0;
  TWYVExprParser* FParser = nullptr;
  TWYVExprValidater* FValidater = nullptr;
  TWYVExprBuilder* FBuilder = nullptr;
};

}  // namespace wyv
