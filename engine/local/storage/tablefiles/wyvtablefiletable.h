// What a table file needs of its table's catalog object: names, flags,
// object states and the buffer sizes of its four files. The catalog's base
// table implements it; the storage layer never includes the catalog.
#pragma once

#include <cstdint>
#include <string>

namespace wyv {

class TWYVColumns;

class TWYVTableFileTable {
 public:
  virtual ~TWYVTableFileTable() = default;

  // The table's name and its type name ("table") for messages.
  virtual std::u16string Name() const = 0;
  virtual std::u16string TypeName() const = 0;
  // The name of its files, without extension.
  virtual std::u16string InternalName() const = 0;
  // The structure checksum that every header carries.
  virtual uint32_t CheckSum() const = 0;
  // The files are enciphered (decides deciphering, not the header's byte).
  virtual bool Encrypted() const = 0;
  // Temporary: private to one session, never written with the Writing flag.
  virtual bool Temporary() const = 0;
  virtual bool TemporaryForSession() const = 0;
  virtual bool TemporaryMaintenance() const = 0;
  virtual bool Maintenance() const = 0;
  // A table of the system (header area sizes) and of the Information schema.
  virtual bool SystemObject() const = 0;
  virtual bool InInformationSchema() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  // No warning when a missing file is created.
  virtual bool SuppressCreateWarning() const = 0;
  // Object states: under repair (an interrupted write may be read), and
  // updating its checksum (the header's checksum is not compared).
  virtual bool InRepair() const = 0;
  virtual bool UpdatingCheckSum() const = 0;

  // Buffer sizes of the four files and the cache budgets in bytes.
  virtual int32_t RowsetRowSize() const = 0;
  virtual int32_t IndexPageSize() const = 0;
  virtual int32_t BlobBlockSize() const = 0;
  virtual int32_t PublishBlockSize() const = 0;
  virtual int32_t MaxRowBufferSize() const = 0;
  virtual int32_t MaxIndexBufferSize() const = 0;
  virtual int32_t MaxBlobBufferSize() const = 0;
  virtual int32_t MaxPublishBufferSize() const = 0;
  // Where the table keeps RowsetRowSize and Encrypted, for the rows file's
  // runs, which ask both on every row read and so read them without a
  // virtual call: the fields themselves (an ALTER changes them in place),
  // valid as long as the table; nullptr when the table keeps no such field.
  virtual const int32_t* RowsetRowSizeField() const { return nullptr; }
  virtual const bool* EncryptedField() const { return nullptr; }
  // The table's columns (hidden row ID first), for the rows file's identity
  // values and row values; nullptr for a table without a column list.
  virtual TWYVColumns* TableColumns() const { return nullptr; }
};

}  // namespace wyv
