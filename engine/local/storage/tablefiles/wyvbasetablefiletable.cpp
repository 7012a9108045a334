/*
 * Presents a catalog base table through the interface of TWYVTableFileTable. Most methods forward
 * straight to FTable and keep no copy, so an answer is only as current as the call that fetched
 * it. The schema name, the Information schema test and the two object state tests are worked out
 * here from what the table returns. SetReadOnly is the one method that writes, and it changes the
 * catalog table itself. The table is held by reference and must outlive this object.
 */
#include "engine/local/storage/tablefiles/wyvbasetablefiletable.h"

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {
constexpr char16_t kInformationSchema[] = u"Information";
}  // namespace

std::u16string TWYVBaseTableFileTable::Name() const { return FTable.GetName(); }
std::u16string TWYVBaseTableFileTable::TypeName() const { return FTable.GetTypeName(); }
std::u16string TWYVBaseTableFileTable::InternalName() const { return FTable.InternalName(); }
uint32_t TWYVBaseTableFileTable::CheckSum() const { return FTable.CheckSum(); }
bool TWYVBaseTableFileTable::Encrypted() const { return FTable.Encrypted(); }
bool TWYVBaseTableFileTable::Temporary() const { return FTable.Temporary(); }
bool TWYVBaseTableFileTable::TemporaryForSession() const { return FTable.TemporaryForSession(); }
bool TWYVBaseTableFileTable::TemporaryMaintenance() const { return FTable.TemporaryMaintenance(); }
bool TWYVBaseTableFileTable::Maintenance() const { return FTable.Maintenance(); }
bool TWYVBaseTableFileTable::SystemObject() const { return FTable.SystemObject(); }
bool TWYVBaseTableFileTable::InInformationSchema() const {
  // Letter case is ignored, so a schema named "INFORMATION" also matches. A table without a schema
  // gives an empty name and the answer is false.
  return SameTextCaseInsensitive(SchemaName(), kInformationSchema);
}
bool TWYVBaseTableFileTable::ReadOnly() const { return FTable.ReadOnly(); }
void TWYVBaseTableFileTable::SetReadOnly(bool Value) { FTable.SetReadOnly(Value); }
bool TWYVBaseTableFileTable::SuppressCreateWarning() const { return FTable.SuppressCreateWarning(); }
// This and UpdatingCheckSum each test one member of the table's state set, so neither answer
// implies the other.
bool TWYVBaseTableFileTable::InRepair() const { return FTable.ObjectState().Contains(osInRepair); }
bool TWYVBaseTableFileTable::UpdatingCheckSum() const { return FTable.ObjectState().Contains(osUpdatingCheckSum); }
int32_t TWYVBaseTableFileTable::RowsetRowSize() const { return FTable.RowsetRowSize(); }
// Hands on the table's own pointer, as EncryptedField does, so it must not be used after the table
// is gone.
const int32_t* TWYVBaseTableFileTable::RowsetRowSizeField() const { return FTable.RowsetRowSizeField(); }
const bool* TWYVBaseTableFileTable::EncryptedField() const { return FTable.EncryptedField(); }
int32_t TWYVBaseTableFileTable::IndexPageSize() const { return FTable.IndexPageSize(); }
int32_t TWYVBaseTableFileTable::BlobBlockSize() const { return FTable.BlobBlockSize(); }
int32_t TWYVBaseTableFileTable::PublishBlockSize() const { return FTable.PublishBlockSize(); }
int32_t TWYVBaseTableFileTable::MaxRowBufferSize() const { return FTable.MaxRowBufferSize(); }
int32_t TWYVBaseTableFileTable::MaxIndexBufferSize() const { return FTable.MaxIndexBufferSize(); }
int32_t TWYVBaseTableFileTable::MaxBlobBufferSize() const { return FTable.MaxBlobBufferSize(); }
int32_t TWYVBaseTableFileTable::MaxPublishBufferSize() const { return FTable.MaxPublishBufferSize(); }
TWYVColumns* TWYVBaseTableFileTable::TableColumns() const { return FTable.Columns(); }

std::u16string TWYVBaseTableFileTable::SchemaName() const {
  // The schema may be null, so it is checked before its name is read; InInformationSchema relies
  // on this.
  TWYVConfigObject* schema = FTable.Schema();
  return schema != nullptr ? schema->GetName() : std::u16string();
}

}  // namespace wyv
