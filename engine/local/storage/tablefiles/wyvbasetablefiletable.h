// A catalog base table as its table files see it: names, flags, object
// states and the sizes of the four files, read from the table at every
// call (an ALTER or a repair changes them while the files are open).
#pragma once

#include <cstdint>
#include <string>

#include "engine/local/storage/tablefiles/wyvtablefiletable.h"

namespace wyv {

class TWYVBaseTable;

class TWYVBaseTableFileTable : public TWYVTableFileTable {
 public:
  // Table is not owned.
  explicit TWYVBaseTableFileTable(TWYVBaseTable& Table) : FTable(Table) {}

  TWYVBaseTable& BaseTable() const noexcept { return FTable; }

  std::u16string Name() const override;
  std::u16string TypeName() const override;
  std::u16string InternalName() const override;
  uint32_t CheckSum() const override;
  bool Encrypted() const override;
  bool Temporary() const override;
  bool TemporaryForSession() const override;
  bool TemporaryMaintenance() const override;
  bool Maintenance() const override;
  bool SystemObject() const override;
  // The table's schema is named "Information".
  bool InInformationSchema() const override;
  bool ReadOnly() const override;
  void SetReadOnly(bool Value) override;
  bool SuppressCreateWarning() const override;
  bool InRepair() const override;
  bool UpdatingCheckSum() const override;
  int32_t RowsetRowSize() const override;
  int32_t IndexPageSize() const override;
  int32_t BlobBlockSize() const override;
  int32_t PublishBlockSize() const override;
  int32_t MaxRowBufferSize() const override;
  int32_t MaxIndexBufferSize() const override;
  int32_t MaxBlobBufferSize() const override;
  int32_t MaxPublishBufferSize() const override;
  const int32_t* RowsetRowSizeField() const override;
  const bool* EncryptedField() const override;
  TWYVColumns* TableColumns() const override;

  // The name of the table's schema (empty outside a schema).
  std::u16string SchemaName() const;

 private:
  TWYVBaseTable& FTable;
};

}  // namespace wyv
